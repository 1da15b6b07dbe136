// The Word form of an export: a minimal Office Open XML word-processing package, zipped with
// libzip in memory.

#include "CallRecord.h"
#include "ExportFormat.h"

#include "ErrorText.h"
#include "TextHelpers.h"
#include "ZelmorError.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>
#include <zip.h>

#include <cerrno>
#include <list>

namespace zelmor {

namespace {

// Turns a call and its turns into the bytes of a Word file. wordDocument lays the text out as a
// flat list of styled runs, paragraphs() cuts that list at the line feeds, documentXml() renders
// the result, and zipped() packs it with the styles and the fixed package parts. The font family
// is looked up once per export and handed to both the body and the styles, so the two agree.
// Nothing is kept between exports, and a packing failure leaves as a ZelmorError.
struct Run {
    QString text;
    bool bold = false;
    // Word counts font sizes in half points, so 24 is 12 pt and 36 is 18 pt.
    int halfPoints = 24;
};

struct Paragraph {
    std::vector<Run> runs;
    Run mark;  // the properties of the paragraph's own end
};

// QFontDatabase needs a QGuiApplication. With a plain QCoreApplication, or no application at all,
// the cast gives null and a generic family name is used.
QString systemFontFamily() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return QStringLiteral("Sans");
}

// Characters XML 1.0 cannot hold are dropped; a tab becomes a tab element.
QString textXml(const QString& text) {
    QString out;
    // Plain characters gather here until a tab or the end: "a\tb" becomes a text element, a tab
    // element and a second text element.
    QString pending;
    const auto flush = [&] {
        if (pending.isEmpty()) return;
        // Without xml:space="preserve" Word may trim the outer spaces of an element, such as the
        // one after a speaker's colon.
        out += QStringLiteral("<w:t xml:space=\"preserve\">") + pending.toHtmlEscaped() + QStringLiteral("</w:t>");
        pending.clear();
    };
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\t') {
            flush();
            out += QStringLiteral("<w:tab/>");
        } else if (u >= 0x20 && u != 0xFFFE && u != 0xFFFF) {
            // The loop sees UTF-16 units, so both halves of a surrogate pair pass and stay
            // adjacent. A carriage return is below 0x20 and is dropped, so CRLF leaves just the
            // break that paragraphs() took from the line feed.
            pending += c;
        }
    }
    flush();
    return out;
}

// Word picks a font by script, hence one family under four attributes; bCs and szCs repeat weight
// and size for complex scripts. The schema fixes the order of these elements: fonts, bold, size.
QString runProperties(const Run& run, const QString& font) {
    const QString f = font.toHtmlEscaped();
    const QString size = QString::number(run.halfPoints);
    return QStringLiteral("<w:rPr><w:rFonts w:ascii=\"") + f + QStringLiteral("\" w:hAnsi=\"") + f +
           QStringLiteral("\" w:eastAsia=\"") + f + QStringLiteral("\" w:cs=\"") + f + QStringLiteral("\"/>") +
           (run.bold ? QStringLiteral("<w:b/><w:bCs/>") : QString()) + QStringLiteral("<w:sz w:val=\"") + size +
           QStringLiteral("\"/><w:szCs w:val=\"") + size + QStringLiteral("\"/></w:rPr>");
}

// Every line feed ends a paragraph, as in the attributed text the document stands for.
std::vector<Paragraph> paragraphs(const std::vector<Run>& runs) {
    std::vector<Paragraph> out;
    // Lives across runs, so a bold speaker label and the plain text after it share a paragraph
    // until a line feed comes.
    Paragraph current;
    for (const Run& run : runs) {
        // Splitting gives one piece more than there are line feeds. "Hi\n\n" gives "Hi", "" and
        // "": a paragraph with "Hi", an empty paragraph, and a last piece that adds nothing.
        const QStringList pieces = run.text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (!pieces[i].isEmpty()) current.runs.push_back(Run{pieces[i], run.bold, run.halfPoints});
            if (i + 1 < pieces.size()) {
                // The mark takes the style of the run holding the line feed, so a blank line after
                // the title is as tall as the title.
                current.mark = Run{QString(), run.bold, run.halfPoints};
                out.push_back(std::move(current));
                current = Paragraph{};
            }
        }
    }
    // Text after the last line feed still needs its paragraph; when nothing is left, no empty one
    // is added.
    if (!current.runs.empty()) {
        current.mark = current.runs.back();
        out.push_back(std::move(current));
    }
    return out;
}

QByteArray documentXml(const std::vector<Paragraph>& body, const QString& font) {
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>");
    for (const Paragraph& p : body) {
        // The mark's properties belong inside pPr, ahead of the runs. For a paragraph without runs
        // they alone set the line height.
        xml += QStringLiteral("<w:p><w:pPr>") + runProperties(p.mark, font) + QStringLiteral("</w:pPr>");
        for (const Run& r : p.runs) xml += QStringLiteral("<w:r>") + runProperties(r, font) + textXml(r.text) + QStringLiteral("</w:r>");
        xml += QStringLiteral("</w:p>");
    }
    // The section properties must be the last child of the body. Lengths are twentieths of a
    // point: 11906 by 16838 is A4, and 1440 is one inch.
    xml += QStringLiteral(
        "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
        "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/>"
        "</w:sectPr></w:body></w:document>");
    return xml.toUtf8();
}

// These defaults reach each paragraph through the Normal style, as documentXml() names no style.
// Spacing before and after is zero, so the gaps between turns come from empty paragraphs alone.
QByteArray stylesXml(const QString& font) {
    const QString f = font.toHtmlEscaped();
    return (QStringLiteral(
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"") +
            f + QStringLiteral("\" w:hAnsi=\"") + f + QStringLiteral("\" w:eastAsia=\"") + f + QStringLiteral("\" w:cs=\"") + f +
            QStringLiteral(
                "\"/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:lang w:val=\"ru-RU\"/></w:rPr></w:rPrDefault>"
                "<w:pPrDefault><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault>"
                "</w:docDefaults>"
                "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/></w:style>"
                "</w:styles>"))
        .toUtf8();
}

// A part's type is found here by its name. The two overrides must match the entry names in
// wordDocument, with a leading slash added; otherwise the part counts as generic XML.
const char* const contentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "</Types>";

// The reader's way in: it leads from the package root to the main document.
const char* const packageRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>";

// Targets are relative to the folder of the document part, so this one means word/styles.xml. Ids
// are local to each relationships file, so rId1 may occur in both.
const char* const documentRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "</Relationships>";

// libzip's own texts are English. The package is made in memory: what fails there is memory, or
// the system below it.
ZelmorError packageError(zip_error_t* error) {
    // A system error number says more than libzip's code, so it is tried first. The error is
    // returned, not thrown, so that callers can free their handles before throwing.
    const int code = zip_error_code_zip(error);
    QString reason;
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
        reason = systemErrorText(zip_error_code_system(error));
    else if (code == ZIP_ER_MEMORY)
        reason = systemErrorText(ENOMEM);
    else
        reason = QStringLiteral(u"ошибка упаковки (код %1)").arg(code);
    return ZelmorError(QStringLiteral(u"Документ не собрался: ") + reason);
}

// The entries' bytes must stay alive until zip_close() returns, because the archive refers to them
// without copying.
QByteArray zipped(const std::vector<std::pair<const char*, QByteArray>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target) {
        const ZelmorError e = packageError(&error);
        zip_error_fini(&error);
        throw e;
    }
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (!archive) {
        // A failed open leaves the target with the caller; a successful one hands it to the
        // archive.
        zip_source_free(target);
        const ZelmorError e = packageError(&error);
        zip_error_fini(&error);
        throw e;
    }
    zip_error_fini(&error);
    // The archive holds the target only while open; keep it for reading the result.
    zip_source_keep(target);
    const auto fail = [&](zip_error_t* why) {
        // The message is built first, because `why` may belong to the archive that zip_discard()
        // frees. The target is then released once more, for the reference kept above. This always
        // throws, so callers need no return after it.
        const ZelmorError e = packageError(why);
        zip_discard(archive);
        zip_source_free(target);
        throw e;
    };
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        if (!source) fail(zip_get_error(archive));
        if (zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            // The archive takes over a source only when adding it succeeds.
            zip_source_free(source);
            fail(zip_get_error(archive));
        }
    }
    // The entries are read, compressed and written to the target only here. A failed close leaves
    // the archive open, so fail() may still discard it; after success it is gone, and later errors
    // are taken from the target.
    if (zip_close(archive) < 0) fail(zip_get_error(archive));

    QByteArray out;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(target, &st) < 0 || zip_source_open(target) < 0) {
        const ZelmorError e = packageError(zip_source_error(target));
        zip_source_free(target);
        throw e;
    }
    out.resize(qsizetype(st.size));
    const zip_int64_t n = zip_source_read(target, out.data(), st.size);
    zip_source_close(target);
    // A short read counts as a failure too, since a cut-off zip would not open.
    if (n < 0 || zip_uint64_t(n) != st.size) {
        const ZelmorError e = packageError(zip_source_error(target));
        zip_source_free(target);
        throw e;
    }
    zip_source_free(target);
    return out;
}

}  // namespace

QByteArray ExportFormat::wordDocument(const CallRecord& call, const std::vector<Turn>& turns) {
    // The two line feeds end the title's paragraph and add a blank one; each turn's text ends the
    // same way.
    std::vector<Run> runs{Run{call.title + QStringLiteral("\n\n"), true, 36}};
    for (const Turn& t : turns) {
        runs.push_back(Run{QLatin1Char('[') + clockText(t.start) + QStringLiteral("] ") + speakerDisplayName(t.speaker) +
                               QStringLiteral(": "),
                           true, 24});
        runs.push_back(Run{t.text + QStringLiteral("\n\n"), false, 24});
    }
    const QString font = systemFontFamily();
    // These names are the ones the content types and relationships refer to, so renaming or adding
    // a part means changing those texts as well.
    return zipped({
        {"[Content_Types].xml", QByteArray(contentTypes)},
        {"_rels/.rels", QByteArray(packageRels)},
        {"word/_rels/document.xml.rels", QByteArray(documentRels)},
        {"word/document.xml", documentXml(paragraphs(runs), font)},
        {"word/styles.xml", stylesXml(font)},
    });
}

}  // namespace zelmor
