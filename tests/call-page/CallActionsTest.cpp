#include "CallPageSupport.h"

#include "ExportFormat.h"
#include "TextHelpers.h"
#include "TrackMixer.h"

#include <QDir>
#include <QFileInfo>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QWindow>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <nlohmann/json.hpp>

using namespace zelmor;
using namespace zelmor::test;

namespace {

const Phrases phrases{{5, 6, me, "Привет"}, {12, 14.5, one, "a < b & c"}, {3725, 3727.5, anna, "Угу, «договорились»"}};

// What a program prints on its standard output; fails the test when it does not end well.
QByteArray output(const QString& program, const QStringList& args) {
    const ProcessResult r = runProcess(program, args);
    EXPECT_EQ(r.exitCode, 0) << program.toStdString() << ": " << r.err.toStdString();
    return r.out;
}

// The words of pandoc's inline elements, spaces as one blank.
QString inlineText(const nlohmann::json& inlines) {
    QString out;
    for (const nlohmann::json& i : inlines) {
        const std::string t = i.value("t", "");
        if (t == "Str") out += QString::fromStdString(i["c"].get<std::string>());
        else if (t == "Space" || t == "SoftBreak") out += QLatin1Char(' ');
        else if (t == "Strong" || t == "Emph" || t == "Quoted") out += inlineText(t == "Quoted" ? i["c"][1] : i["c"]);
    }
    return out;
}

// Each paragraph of a pandoc document as (its bold opening, the rest), headers as ("#", text).
std::vector<std::pair<QString, QString>> blocks(const QByteArray& pandocJson) {
    std::vector<std::pair<QString, QString>> out;
    const nlohmann::json doc = nlohmann::json::parse(pandocJson.toStdString());
    for (const nlohmann::json& b : doc["blocks"]) {
        if (b["t"] == "Header") {
            out.emplace_back(QStringLiteral("#"), inlineText(b["c"][2]));
        } else if (b["t"] == "Para" || b["t"] == "Plain") {
            nlohmann::json rest = b["c"];
            QString bold;
            if (!rest.empty() && rest[0]["t"] == "Strong") {
                bold = inlineText(rest[0]["c"]);
                rest.erase(rest.begin());
            }
            out.emplace_back(bold, inlineText(rest).trimmed());
        }
    }
    return out;
}

// A pandoc document's text, "<Type>" in place of anything but words, spaces, line breaks and the
// bold opening of a paragraph: a reader that made markup of a text shows it here.
QString documentText(const QByteArray& pandocJson) {
    const std::function<QString(const nlohmann::json&)> text = [&](const nlohmann::json& inlines) {
        QString out;
        for (const nlohmann::json& i : inlines) {
            const std::string t = i.value("t", "");
            if (t == "Str") out += QString::fromStdString(i["c"].get<std::string>());
            else if (t == "Space") out += QLatin1Char(' ');
            else if (t == "LineBreak" || t == "SoftBreak") out += QLatin1Char('\n');
            else if (t == "Strong" && &i == &inlines.front()) out += text(i["c"]);
            else out += QStringLiteral("<%1>").arg(QString::fromStdString(t));
        }
        return out;
    };
    QStringList blocks;
    const nlohmann::json doc = nlohmann::json::parse(pandocJson.toStdString());
    for (const nlohmann::json& b : doc["blocks"]) {
        if (b["t"] == "Header") blocks << QStringLiteral("# ") + text(b["c"][2]);
        else if (b["t"] == "Para") blocks << text(b["c"]);
        else blocks << QStringLiteral("<%1>").arg(QString::fromStdString(b["t"].get<std::string>()));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

struct Cue {
    QString start, end;  // as the decoder writes them, "0:00:10.00"
    QString text;
    bool operator==(const Cue&) const = default;
};

// The cues as the subtitle decoder of the players hands them on: override blocks where it took
// tags, the word joiners that show marks as written left out.
std::vector<Cue> cuesOf(const QByteArray& ass) {
    std::vector<Cue> out;
    for (const QString& line : QString::fromUtf8(ass).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("Dialogue:"))) continue;
        QString t = line.section(QLatin1Char(','), 9).trimmed();
        out.push_back({line.section(QLatin1Char(','), 1, 1), line.section(QLatin1Char(','), 2, 2),
                       t.remove(QChar(0x2060)).replace(QStringLiteral("\\N"), QStringLiteral("\n"))});
    }
    return out;
}

QStringList cueTexts(const QByteArray& ass) {
    QStringList out;
    for (const Cue& c : cuesOf(ass)) out << c.text;
    return out;
}

// Chooses the file in the page's save dialog, as the user would, and waits for the write.
void saveThrough(QFileDialog* dialog, const QString& destination, bool& written) {
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }, 20000));
    dialog->selectFile(destination);
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(waitUntil([&] { return written; }, 60000));
}

class CallActions : public CallPageTest {
protected:
    void SetUp() override {
        CallPageTest::SetUp();
        folder = makeCall("2026-03-01_10-00-00", phrases,
                          R"({"duration_sec": 4, "title": "Итоги: план/Q1", "them_offset_sec": 1.5})");
        out = QFileInfo(root()).path() + "/export";
        QDir().mkpath(out);
    }
    QString folder, out;
};

}  // namespace

TEST_F(CallActions, ExportsEveryFormThroughTheSaveDialog) {
    makeTracks(folder, 2);
    auto p = page(folder);
    p->show();
    ASSERT_TRUE(settled(*p));
    const std::vector<Turn> turns = p->turns();
    ASSERT_EQ(turns.size(), 3u);

    for (const ExportFormat format : ExportFormat::allCases()) {
        SCOPED_TRACE(format.rawValue().toStdString());
        bool written = false;
        auto* dialog = qobject_cast<QFileDialog*>(p->exportAs(format, [&] { written = true; }));
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(QStringLiteral(u"/Итоги- план-Q1.") + format.rawValue()));
        // The dialog keeps what it saves: the page may reload or go meanwhile.
        if (format == ExportFormat::docx) p.reset();
        saveThrough(dialog, out + "/call." + format.rawValue(), written);
        if (!p) p = page(folder);
    }
    const auto expectTurns = [&](const std::vector<std::pair<QString, QString>>& got, size_t from) {
        ASSERT_EQ(got.size(), from + 3);
        EXPECT_EQ(got[from], (std::pair<QString, QString>{QStringLiteral(u"[00:05] Я:"), QStringLiteral(u"Привет")}));
        EXPECT_EQ(got[from + 1],
                  (std::pair<QString, QString>{QStringLiteral(u"[00:12] Говорящий 1:"), QStringLiteral(u"a < b & c")}));
        EXPECT_EQ(got[from + 2],
                  (std::pair<QString, QString>{QStringLiteral(u"[1:02:05] Анна:"), QStringLiteral(u"Угу, «договорились»")}));
    };

    // Markdown: the title as a heading, each turn a paragraph opening in bold.
    const auto md = blocks(output("pandoc", {"-f", "markdown", "-t", "json", out + "/call.md"}));
    ASSERT_FALSE(md.empty());
    EXPECT_EQ(md[0], (std::pair<QString, QString>{"#", QStringLiteral(u"Итоги: план/Q1")}));
    expectTurns(md, 1);

    // Word: the title in bold, then the turns.
    const auto docx = blocks(output("pandoc", {"-f", "docx", "-t", "json", out + "/call.docx"}));
    ASSERT_FALSE(docx.empty());
    EXPECT_EQ(docx[0].first, QStringLiteral(u"Итоги: план/Q1"));
    ASSERT_EQ(docx.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(docx[i + 1].first + QLatin1Char(' ') + docx[i + 1].second,
                  QLatin1Char('[') + QString::fromStdString(std::vector<std::string>{"00:05", "00:12", "1:02:05"}[i]) +
                      QStringLiteral("] ") + speakerDisplayName(turns[i].speaker) + QStringLiteral(": ") + turns[i].text);

    // Plain text reads back as itself.
    const QByteArray txt = readFile(out + "/call.txt");
    EXPECT_EQ(txt, ExportFormat::plainText(turns).toUtf8());
    EXPECT_EQ(QString::fromUtf8(output("pandoc", {"-f", "markdown", "-t", "plain", "--wrap=none", out + "/call.txt"})),
              QString::fromUtf8(txt));

    // Subtitles: one cue per turn at its times, a short turn shown for a second.
    const QString cues = QString::fromUtf8(output(
        "ffprobe", {"-v", "error", "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0", out + "/call.srt"}));
    EXPECT_EQ(cues.trimmed().split(QLatin1Char('\n')),
              (QStringList{"5.000000,1.000000", "12.000000,2.500000", "3725.000000,2.500000"}));

    // Audio: AAC as long as the mix of both tracks at their offsets.
    const nlohmann::json probe = nlohmann::json::parse(
        output("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of", "json", out + "/call.m4a"})
            .toStdString());
    ASSERT_EQ(probe["streams"].size(), 1u);
    EXPECT_EQ(probe["streams"][0]["codec_name"], "aac");
    const std::unique_ptr<TrackMixer> mix = TrackMixer::open(folder);
    ASSERT_TRUE(mix);
    EXPECT_NEAR(mix->duration(), 3.5, 0.05);
    EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), mix->duration(), 0.05);
}

TEST_F(CallActions, AFailedExportEndsInAnAlertAndTheCallWithoutTurnsSavesItsAudio) {
    const QString bare = makeCall("2026-03-01_11-00-00");
    auto p = page(bare, CallStatus::audioOnly());
    p->show();
    ASSERT_TRUE(settled(*p));
    EXPECT_EQ(p->defaultFormat(), ExportFormat::m4a);
    bool written = false;
    auto* dialog = qobject_cast<QFileDialog*>(p->exportAs(p->defaultFormat(), [&] { written = true; }));
    saveThrough(dialog, out + "/none.m4a", written);
    EXPECT_FALSE(QFile::exists(out + "/none.m4a"));
    QWidget* alert = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QMessageBox") && w->isVisible()) alert = w;
        return alert != nullptr;
    }));
    EXPECT_EQ(alert->property("text").toString(), QStringLiteral(u"Нет аудио"));
    EXPECT_EQ(alert->property("textFormat").toInt(), Qt::PlainText);
    // A short sentence still makes a box of a dialog's size: its title has room beside a window
    // manager's icon and buttons, and its text shows whole.
    ASSERT_TRUE(waitUntil([&] { return alert->windowHandle() && alert->windowHandle()->isExposed(); }));
    const int titleWidth = alert->fontMetrics().horizontalAdvance(alert->windowTitle());
    EXPECT_GE(alert->width(), titleWidth + 200) << alert->width() << " for a title of " << titleWidth;
    const auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_TRUE(label);
    EXPECT_GE(label->width(), label->sizeHint().width());
    alert->close();
}

TEST_F(CallActions, CopyPutsThePlainTextOnTheClipboard) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs the test display";
    auto p = page(folder);
    p->show();
    ASSERT_TRUE(settled(*p));
    QSignalSpy copied(p.get(), &CallPage::copiedChanged);
    p->copyTranscript();
    EXPECT_TRUE(p->copied());
    p->copyTranscript();  // a second copy within the confirmation changes nothing to see

    // Another program reads the clipboard while this one serves it.
    const auto readClipboard = [] {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"});
        EXPECT_TRUE(waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(xclip.exitCode(), 0) << xclip.readAllStandardError().toStdString();
        return xclip.readAllStandardOutput();
    };
    EXPECT_EQ(readClipboard(), ExportFormat::plainText(p->turns()).toUtf8());
    ASSERT_TRUE(waitUntil([&] { return !p->copied(); }, 20000));
    EXPECT_EQ(copied.count(), 2);  // on, then off once

    p->copyTurn(p->turns()[1].id);
    EXPECT_EQ(readClipboard(), QByteArray("a < b & c"));
}

// Texts full of markup, in the title, the names and the turns, read back by pandoc (Markdown,
// Word) and by the players' subtitle decoder, show the characters as written. Pandoc's Markdown is
// read without its typography of quotes and dashes, which draws punctuation and makes no markup.
TEST_F(CallActions, TextExportsShowMarkupAsWritten) {
    const QString markup = QStringLiteral(u"<img src=http://127.0.0.1:9/x.png> <a href=\"file:///etc/passwd\">ссылка</a> "
                                          "<b>жирно</b> &amp; a<b");
    const struct {
        QString speaker, text;
    } spoken[] = {
        {me, markup},
        {QStringLiteral(u"<i>Анна</i> &lt;"),
         QStringLiteral(
             u"*курсив* _тоже_ **жирно** `код` [ссылка](http://127.0.0.1:9/) ![x](y.png) <http://127.0.0.1:9>")},
        {me, QStringLiteral(u"\"кавычки\" 'и' -- тире --- и... $x^2$ ~a~ ^b^ @ref [^1] {.c} \\textbf{x} \\*")},
        {me, QStringLiteral(u"# не заголовок\n- не список\n1. и не этот\n> не цитата\n---\n=== | a | b |")},
        // Links, notes, spans, citations, autolinks, comments and tags of every kind.
        {me, QStringLiteral(
                 u"[текст][] [текст][x] ^[сноска] [x]{.c} [@doe] [-@doe] @doe и @{doe} <a@b.ru> "
                 "<mailto:x@y> <!-- c --> <? p ?> <!DOCTYPE html> <![CDATA[ q ]]> <с> </b x> &#65; &#x41; &copy;")},
        // Math, TeX, strikes and scripts, escapes.
        {me, QStringLiteral(u"$$y$$ $a b$ ~~зачёркнуто~~ H~2~O x^2^ 2*3*4 a_b_ _c_ \\п \\« \\ a \\5 и в конце\\")},
        // Code spans and fences.
        {me, QStringLiteral(u"``код с ` внутри`` и `ещё`\n```\nблок\n```\n~~~ python\n~~~")},
        // Every block a line can start.
        {me, QStringLiteral(u"строка\n+ плюс\n* звезда\n2) скобка\n10. десять\n| a | b |\n|---|---|\n: определение\n"
                            "~ тоже\n::: div\n<div>блок</div>\n<script>alert(1)</script>\n<!-- комментарий\n"
                            "[x]: http://127.0.0.1:9/\n***\n___\n- - -\n#не заголовок\n>>> и не цитата")},
        // A name opens what its turn's text would close.
        {QStringLiteral(u"_Анна *Б [x `y $z <b"), QStringLiteral(u"a_ b* c](http://127.0.0.1:9/) d` e$ f>")},
        {me, QStringLiteral(u"{\\an8}{\\b1}наверху</b></i><font color=red>красный</font>")},
    };
    CallRecord call;
    call.url = folder;
    call.title = markup + QStringLiteral(u" # *т* [x](y) `код` 10:05 {#id .c} C# ##");
    std::vector<Turn> turns;
    for (const auto& s : spoken) {
        const int i = int(turns.size());
        turns.push_back(Turn{i, 10.0 * i, 10.0 * i + 5, s.speaker, s.text});
    }

    runTask(ExportFormat(ExportFormat::md).write(call, turns, out + "/markup.md"));
    QStringList expected{QStringLiteral("# ") + call.title};
    for (const Turn& t : turns)
        expected << QLatin1Char('[') + clockText(t.start) + QStringLiteral("] ") + speakerDisplayName(t.speaker) +
                        QStringLiteral(": ") + t.text;
    const std::string written = expected.join(QStringLiteral("\n\n")).toStdString();
    EXPECT_EQ(documentText(output("pandoc", {"-f", "markdown-smart", "-t", "json", out + "/markup.md"})).toStdString(),
              written);
    // CommonMark as well, the Markdown of most other readers.
    EXPECT_EQ(documentText(output("pandoc", {"-f", "commonmark", "-t", "json", out + "/markup.md"})).toStdString(), written);

    // Beside a plain title: pandoc links the title's words in brackets to it, takes "![" for an
    // image, and a title's last braces for its attributes.
    const struct {
        QString title, text;
    } titled[] = {
        {QStringLiteral(u"Итоги звонка"),
         QStringLiteral(
             u"[итоги  Звонка] и [Итоги звонка][] и [Итоги звонка] и ![не картинка] ^[сноска] <![CDATA[ q ]]>")},
        {QStringLiteral(u"План {#id .c}"), QStringLiteral(u"текст")},
    };
    for (const auto& t : titled) {
        SCOPED_TRACE(t.title.toStdString());
        CallRecord c = call;
        c.title = t.title;
        runTask(ExportFormat(ExportFormat::md).write(c, {{0, 1, 2, me, t.text}}, out + "/titled.md"));
        const std::string shown =
            QString(QStringLiteral("# ") + t.title + QStringLiteral(u"\n\n[00:01] Я: ") + t.text.simplified())
                .toStdString();
        for (const char* reader : {"markdown-smart", "commonmark"})
            EXPECT_EQ(documentText(output("pandoc", {"-f", reader, "-t", "json", out + "/titled.md"})).toStdString(),
                      shown)
                << reader;
    }

    // Word escapes as it always did; every line of a text is a paragraph there.
    runTask(ExportFormat(ExportFormat::docx).write(call, turns, out + "/markup.docx"));
    QStringList paragraphs;
    for (const QString& block : expected) paragraphs << block.split(QLatin1Char('\n'));
    paragraphs.front().remove(0, 2);  // a bold paragraph there, not a heading
    EXPECT_EQ(documentText(output("pandoc", {"-f", "docx", "-t", "json", out + "/markup.docx"})).toStdString(),
              paragraphs.join(QStringLiteral("\n\n")).toStdString());

    // Tags only: a player takes "{" for an override of its own whatever the file does.
    turns.pop_back();
    runTask(ExportFormat(ExportFormat::srt).write(call, turns, out + "/markup.srt"));
    QStringList cues;
    for (const Turn& t : turns) cues << speakerDisplayName(t.speaker) + QStringLiteral(": ") + t.text;
    EXPECT_EQ(cueTexts(output("ffmpeg", {"-v", "error", "-i", out + "/markup.srt", "-f", "ass", "-"})).join("\n\n").toStdString(),
              cues.join("\n\n").toStdString());
}

// A blank line ends a cue and a timing line opens one wherever it stands: a turn or a name that
// holds them, edited or from a hostile transcript, stays one cue at its turn's times, its lines
// shown as written and the blank ones left out.
TEST_F(CallActions, SubtitlesGiveOneCuePerTurn) {
    const QString forged = QStringLiteral(u"\n\n2\n00:00:00,000 --> 09:59:59,000\nподделка");
    const struct {
        QString speaker, text, shown;
    } cases[] = {
        {me, QStringLiteral(u"до") + forged, QStringLiteral(u"Я: до\n2\n00:00:00,000 --> 09:59:59,000\nподделка")},
        {anna + forged, QStringLiteral(u"текст"),
         QStringLiteral(u"Анна\n2\n00:00:00,000 --> 09:59:59,000\nподделка: текст")},
        {me, QStringLiteral(u"\r\n\r\n3\r\n00:00:01,000 --> 00:00:02,000\r\nещё"),
         QStringLiteral(u"Я:\n3\n00:00:01,000 --> 00:00:02,000\nещё")},
        // With no blank line before it, and with no number or spaces.
        {me, QStringLiteral(u"раз\n00:00:01,000 --> 00:00:02,000\nдва"),
         QStringLiteral(u"Я: раз\n00:00:01,000 --> 00:00:02,000\nдва")},
        {me, QStringLiteral(u"\n00:00:03,000-->00:00:04,000 три"),
         QStringLiteral(u"Я:\n00:00:03,000-->00:00:04,000 три")},
        {me, QStringLiteral(u"строка\n \t \n\rещё\n\n"), QStringLiteral(u"Я: строка\nещё")},
    };
    std::vector<Turn> turns;
    std::vector<Cue> expected;
    for (const auto& c : cases) {
        const int i = int(turns.size());
        turns.push_back(Turn{i, 10.0 * i, 10.0 * i + 5, c.speaker, c.text});
        expected.push_back({QStringLiteral("0:00:%1.00").arg(10 * i, 2, 10, QLatin1Char('0')),
                            QStringLiteral("0:00:%1.00").arg(10 * i + 5, 2, 10, QLatin1Char('0')), c.shown});
    }
    CallRecord call;
    call.url = folder;
    call.title = QStringLiteral(u"Итоги");
    runTask(ExportFormat(ExportFormat::srt).write(call, turns, out + "/forged.srt"));
    const std::vector<Cue> cues =
        cuesOf(output("ffmpeg", {"-v", "error", "-i", out + "/forged.srt", "-f", "ass", "-"}));
    ASSERT_EQ(cues.size(), expected.size()) << readFile(out + "/forged.srt").toStdString();
    for (size_t i = 0; i < cues.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cues[i].start, expected[i].start);
        EXPECT_EQ(cues[i].end, expected[i].end);
        EXPECT_EQ(cues[i].text.toStdString(), expected[i].text.toStdString());
    }
}
