/*
 * Exports one call as Markdown, plain text, subtitles, a Word document and mixed audio, and checks
 * each result. The text forms are compared as strings from static functions and then written
 * through the asynchronous write, which a helper runs to its end, turning a thrown error into a
 * message to compare. Several tests share one list of turns, so a change to it alters several
 * expected texts at once. Outside programs take part: pandoc renders the Markdown, unzip opens the
 * Word package and ffmpeg encodes the audio track, so they have to be installed for the tests to
 * pass.
 */
#include "CallRecord.h"
#include "ExportFormat.h"
#include "LibraryFixture.h"
#include "MediaDecoder.h"
#include "TextHelpers.h"
#include "ZelmorError.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QXmlStreamReader>

using namespace zelmor;
using zelmor::test::LibraryTest;
using zelmor::test::readFile;
using zelmor::test::writeFile;

namespace {

// The folder comes from the fixture, but the record is filled by hand, so just the folder and the
// title are set and the other fields keep their defaults. Tests that need an audio track put it
// into this folder themselves.
CallRecord call(const QString& title) {
    CallRecord r;
    r.url = LibraryTest::makeCall("2024-03-05_10-05-00");
    r.title = title;
    return r;
}

// The values probe the edges: ids are neither in order nor equal to positions, starts go back in
// time, one start is negative, and the last turn lasts 0.4 seconds. 3725 seconds is 1 hour, 2
// minutes and 5 seconds, which brings in the hour part of a clock.
const std::vector<Turn> turns{
    {7, 5, 6, QStringLiteral(u"Я"), QStringLiteral(u"Привет")},
    {3, 3725, 3727.5, QStringLiteral(u"Собеседник 2"), QStringLiteral(u"Угу")},
    {0, -3, 10.4, QStringLiteral(u"Собеседник ?"), QStringLiteral(u"…")},
    {1, 10.0, 10.4, QStringLiteral(u"Анна"), QStringLiteral(u"a < b & c")},
};

// Lets a test compare success and failure with one equality check. An exception of another type is
// not caught here and fails the test that called it.
QString messageOf(QCoro::Task<void> task) {
    try {
        test::runTask(std::move(task));
    } catch (const ZelmorError& e) {
        return e.message;
    }
    return QStringLiteral("<no error>");
}

class Export : public LibraryTest {};

// The list comparison fixes the order of the formats as well as their names, so adding or moving
// one has to be matched here.
TEST_F(Export, FormatsByExtension) {
    QStringList raw;
    for (const ExportFormat f : ExportFormat::allCases()) raw.append(f.rawValue());
    EXPECT_EQ(raw, (QStringList{"md", "txt", "srt", "docx", "m4a"}));
    for (const QString& r : raw) {
        // The assertion has to come before the next line, which dereferences the optional without
        // a check.
        ASSERT_TRUE(ExportFormat::fromRawValue(r));
        EXPECT_EQ(ExportFormat::fromRawValue(r)->id(), r);
    }
    // Matching is exact: upper case, a leading dot, a trailing blank, an empty text and the
    // beginning of "docx" all give no format.
    for (const char* other : {"MD", ".md", "md ", "", "doc"}) EXPECT_FALSE(ExportFormat::fromRawValue(other)) << other;
}

// Characters that file systems or shells treat specially become one hyphen each, while blanks,
// dots and tildes at the start are dropped. So "~/.hidden" first loses its tilde, then the slash
// turns into a hyphen, and the name starts with "-.hidden" instead of a dot.
TEST_F(Export, ProposedFileNames) {
    // The seven seconds must not show up: the fallback names end in "10-00", with a hyphen in
    // place of the clock's colon.
    const QDateTime date(QDate(2024, 3, 5), QTime(10, 0, 7));
    const struct {
        const char* title;
        ExportFormat format;
        const char* name;
    } cases[] = {
        {"Звонок 10:05", ExportFormat::md, "Звонок 10-05.md"},
        {"a/b:c/d", ExportFormat::docx, "a-b-c-d.docx"},
        {"Итоги. «Q1» \\ *", ExportFormat::srt, "Итоги. «Q1» - -.srt"},
        {"Созвон с ООО \"Ромашка\" <b>?|", ExportFormat::md, "Созвон с ООО -Ромашка- -b---.md"},
        {"~/.hidden\tи\nстрока", ExportFormat::txt, "-.hidden-и-строка.txt"},
        {" ..~план", ExportFormat::md, "план.md"},
        // Nothing visible left: the call's date names the file, never a hidden ".md".
        {"", ExportFormat::txt, "Звонок 2024-03-05 10-00.txt"},
        {"...", ExportFormat::md, "Звонок 2024-03-05 10-00.md"},
        {"  ", ExportFormat::md, "Звонок 2024-03-05 10-00.md"},
        {"~", ExportFormat::md, "Звонок 2024-03-05 10-00.md"},
        {"\u00AD", ExportFormat::md, "Звонок 2024-03-05 10-00.md"},
        {"\u200B\u2060\u200D", ExportFormat::md, "Звонок 2024-03-05 10-00.md"},
        {"\u0301\u0301", ExportFormat::md, "Звонок 2024-03-05 10-00.md"},
        {". -", ExportFormat::md, "-.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.format.proposedFileName(QString::fromUtf8(c.title), date), QString::fromUtf8(c.name));
    }

    // No format character at all: an override would show another extension, and the rest are
    // drawn as nothing. Line and paragraph separators are breaks like the control characters.
    const struct {
        QString title;
        QString name;
    } formats[] = {
        {QStringLiteral(u"Отчёт\u202Eфдп.md"), QStringLiteral(u"Отчётфдп.md.md")},
        {QStringLiteral(u"a\u200Bb\u200Ec\u200Fd\u061Ce\u2066f\u2069g\uFEFFh\u2060i\u00ADj\uFFF9k\U000E0041l"),
         QStringLiteral(u"abcdefghijkl.md")},
        // The joiners within a word and an emoji are part of its spelling; elsewhere they go.
        {QStringLiteral(u"\U0001F468\u200D\U0001F469\u200D\U0001F467 и \u05E9\u05DC\u05D5\u05DD"),
         QStringLiteral(u"\U0001F468\u200D\U0001F469\u200D\U0001F467 и \u05E9\u05DC\u05D5\u05DD.md")},
        {QStringLiteral(u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u06CC\u0645"),
         QStringLiteral(u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u06CC\u0645.md")},
        {QStringLiteral(u"\u200Dа \u200C б\u200D"), QStringLiteral(u"а  б.md")},
        {QStringLiteral(u"строка\u2028вторая\u2029третья"), QStringLiteral(u"строка-вторая-третья.md")},
    };
    // The extension is added whatever the title ends with, so the first case gives ".md.md". In
    // the fifth case the joiners beside blanks go, but both blanks around the middle one stay.
    for (const auto& f : formats)
        EXPECT_EQ(ExportFormat(ExportFormat::md).proposedFileName(f.title, date), f.name) << f.name.toStdString();

    // A long title is cut to whole characters within the bytes a file name may take: two-byte
    // letters, and a letter with a combining accent that stays whole.
    const QString accented = QStringLiteral(u"е\u0301");
    // With ".docx" taking 5 bytes, 250 are left for the title. The first title keeps 125 letters
    // of two bytes, the second 126 single bytes and 62 letters. The third has 244 bytes before the
    // accented letters of 4 bytes each: one fits and gives 248, the second would need 252 and must
    // go whole.
    for (const QString& title : QStringList{QString(300, QChar(u'ж')), QString(126, QChar(u'a')) + QString(100, QChar(u'б')),
                                 QString(122, QChar(u'ж')) + accented + accented + QStringLiteral(u"конец")}) {
        const QString name = ExportFormat(ExportFormat::docx).proposedFileName(title, date);
        EXPECT_TRUE(name.endsWith(QStringLiteral(".docx")));
        EXPECT_LE(name.toUtf8().size(), 255);
        // A cut at a whole character wastes at most three bytes here, so a name shorter than 252
        // bytes was cut too early. The third title is the tightest, with 248 + 5 = 253.
        EXPECT_GT(name.toUtf8().size(), 255 - 4) << name.toStdString();
        const QString stem = name.chopped(5);
        // The stem must be a plain beginning of the title: no ellipsis or other mark may stand for
        // what was cut.
        EXPECT_TRUE(title.startsWith(stem));
        EXPECT_FALSE(stem.endsWith(QStringLiteral(u"е"))) << "an accent split from its letter";
    }
    // A letter under more marks than a name can take keeps the letter and the marks that fit.
    const QString piled = QStringLiteral(u"ж") + QString(10000, QChar(0x0301));
    // The title is one character to the reader but 20002 bytes in UTF-8, so keeping whole
    // characters alone would leave nothing. With ".md" there is room for 252 bytes: the letter and
    // 125 marks of two bytes each.
    const QString name = ExportFormat(ExportFormat::md).proposedFileName(piled, date);
    EXPECT_TRUE(name.startsWith(QStringLiteral(u"ж\u0301"))) << name.toStdString();
    EXPECT_LE(name.toUtf8().size(), 255);
    EXPECT_GT(name.toUtf8().size(), 250);
}

TEST_F(Export, TextForms) {
    // The turns stay in the order given, though their starts go back in time. Hours appear only
    // when there are any, the negative start reads as 00:00, and the stored speaker labels are
    // replaced by their display names. A blank line separates turns and a single line break ends
    // the text.
    EXPECT_EQ(ExportFormat::plainText(turns), QStringLiteral(u"[00:05] Я: Привет\n\n"
                                                             "[1:02:05] Говорящий 2: Угу\n\n"
                                                             "[00:00] Кто-то: …\n\n"
                                                             "[00:10] Анна: a < b & c\n"));
    EXPECT_EQ(ExportFormat::markdown(call("Итоги"), turns), QStringLiteral(u"# Итоги\n\n"
                                                                           "**[00:05] Я:** Привет\n\n"
                                                                           "**[1:02:05] Говорящий 2:** Угу\n\n"
                                                                           "**[00:00] Кто-то:** …\n\n"
                                                                           "**[00:10] Анна:** a < b & c\n"));
    // Cues are numbered by position from 1, not by turn id. The last turn, from 10.0 to 10.4, is
    // stretched to a full second and ends at 11,000. The word joiner U+2060 after "<" keeps it
    // from being followed directly by text, since subtitle players commonly read "<" as the start
    // of a tag.
    EXPECT_EQ(ExportFormat::subtitles(turns), QStringLiteral(u"1\n00:00:05,000 --> 00:00:06,000\nЯ: Привет\n"
                                                             "\n"
                                                             "2\n01:02:05,000 --> 01:02:07,500\nГоворящий 2: Угу\n"
                                                             "\n"
                                                             "3\n00:00:00,000 --> 00:00:10,400\nКто-то: …\n"
                                                             "\n"
                                                             "4\n00:00:10,000 --> 00:00:11,000\nАнна: a <\u2060 b & c\n"));

    // Without turns the text forms still end in a line break, which is why the Markdown has three
    // after its title: two from the heading and one from the empty list. Subtitles have no such
    // ending and stay empty.
    EXPECT_EQ(ExportFormat::plainText({}), "\n");
    EXPECT_EQ(ExportFormat::markdown(call("T"), {}), "# T\n\n\n");
    EXPECT_EQ(ExportFormat::subtitles({}), "");
}

// A Markdown export is read as plain text at least as often as it is rendered: ordinary prose is
// written as it is, and pandoc's Markdown and CommonMark render it as written. (Curly quotes and
// dashes are the typography pandoc's reader may choose to draw, not markup; read here without.)
TEST_F(Export, MarkdownWritesProseAsItIs) {
    // The title carries signs that Markdown could take for markup as well, since the heading has
    // to come through unchanged just like the turns.
    const CallRecord c = call(QStringLiteral(u"План на Q1: don't, 2+2=4 — C# и C++ (итог #2) 100%"));
    const std::vector<Turn> prose{
        {0, 5, 6, QStringLiteral(u"Я"), QStringLiteral(u"don't, 2+2=4")},
        {1, 10, 12, QStringLiteral(u"Анна_К"), QStringLiteral(u"Да — нет... «ладно», 50% и т. д. (см. выше) {вот}!")},
        {2, 15, 16, QStringLiteral(u"Собеседник 2"), QStringLiteral(u"a < b & c, a<b, <3, AT&T, <- и <!")},
        {3, 17, 18, QStringLiteral(u"Анна"), QStringLiteral(u"3 > 2, -> и >_<, [Музыка] [смех] (шум)")},
        {4, 20, 21, QStringLiteral(u"Я"),
         QStringLiteral(u"C# и C++, snake_case_name, 2*3 = 6, ~5 минут, x^2, $5 и $10")},
        {5, 25, 26, QStringLiteral(u"Я"),
         QStringLiteral(u"почта ivan@mail.ru, #1, 1. пункт, - дефис, *звёздочка, _черта")},
        {6, 30, 31, QStringLiteral(u"Я"),
         QStringLiteral(u"\"кавычки\" и 'апострофы' -- тире --- и... ?! | a | b | [ и ]")},
    };
    QString written = QStringLiteral("# ") + c.title + QStringLiteral("\n\n");
    // The expected text uses the same clock and speaker helpers as other code, so this loop checks
    // the layout and that each text goes in without a single added backslash. The last turn is
    // found by its address, because it alone is followed by one line break instead of two.
    for (const Turn& t : prose)
        written += QStringLiteral("**[") + clockText(t.start) + QStringLiteral("] ") + speakerDisplayName(t.speaker) +
                   QStringLiteral(":** ") + t.text +
                   (&t == &prose.back() ? QStringLiteral("\n") : QStringLiteral("\n\n"));
    EXPECT_EQ(ExportFormat::markdown(c, prose).toStdString(), written.toStdString());

    const QString out = root() + "/prose.md";
    test::runTask(ExportFormat(ExportFormat::md).write(c, prose, out));
    // Rendering to plain text removes the heading sign and the bold markers, so what remains
    // should equal the title followed by the plain text export. A sign taken for markup would be
    // missing or moved in the rendered text.
    const std::string plain = QString(c.title + QStringLiteral("\n\n") + ExportFormat::plainText(prose)).toStdString();
    // The suffix "-smart" switches off pandoc's typographic quotes and dashes, which would
    // otherwise differ from the text that was written.
    for (const char* reader : {"markdown-smart", "commonmark"}) {
        SCOPED_TRACE(reader);
        // Without "--wrap=none" pandoc would break long paragraphs into lines and the comparison
        // would fail on the line breaks alone.
        const test::ProcessResult r = test::runProcess("pandoc", {"-f", reader, "-t", "plain", "--wrap=none", out});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(QString::fromUtf8(r.out).toStdString(), plain);
    }
}

// Times are rounded to the nearest millisecond before they are split into parts: 59.9995 seconds
// must carry over to 00:01:00,000 and not show 60 seconds. Negative times read as zero.
TEST_F(Export, SubtitleTimes) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00,000"},      {3725.5, "01:02:05,500"}, {59.9995, "00:01:00,000"}, {0.0004, "00:00:00,000"},
        {0.0005, "00:00:00,001"}, {36000, "10:00:00,000"},  {1.2345, "00:00:01,235"}, {-3, "00:00:00,000"}, {-0.0004, "00:00:00,000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ExportFormat::srtTime(c.seconds), QString::fromUtf8(c.text));
    }
    // The first argument counts from zero and is printed plus one, so index 0 gives cue 1 and
    // index 4 gives cue 5. The turn's id of 9 must not appear.
    EXPECT_EQ(ExportFormat::srtCue(0, {9, 10, 12, "A", "t"}), "1\n00:00:10,000 --> 00:00:12,000\nA: t\n");
    EXPECT_EQ(ExportFormat::srtCue(4, {9, 10, 11, "A", "t"}), "5\n00:00:10,000 --> 00:00:11,000\nA: t\n");
    // An end before the start falls under the same one-second minimum: 10 to 9 becomes 10 to 11. A
    // turn of exactly one second, as in the line above, is left as it is.
    EXPECT_EQ(ExportFormat::srtCue(0, {9, 10, 9, "A", "t"}), "1\n00:00:10,000 --> 00:00:11,000\nA: t\n");
}

TEST_F(Export, WriteReplacesTheDestination) {
    const CallRecord c = call("Итоги");
    const QString out = root() + "/out";
    const struct {
        ExportFormat format;
        QString text;
    } cases[] = {
        {ExportFormat::md, ExportFormat::markdown(c, turns)},
        {ExportFormat::txt, ExportFormat::plainText(turns)},
        {ExportFormat::srt, ExportFormat::subtitles(turns)},
    };
    // The destination has no extension, so the form must come from the format object and not from
    // the path. Each pass starts from other content, and the exact comparison shows that none of
    // it remains.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.format.rawValue().toStdString());
        writeFile(out, "old content that is longer than the new one, surely, yes indeed, very long, more and more");
        test::runTask(k.format.write(c, turns, out));
        EXPECT_EQ(QString::fromUtf8(readFile(out)), k.text);
    }

    // A failed write leaves what is there.
    const QString blocked = root() + "/missing/out.md";
    // The folder in this path does not exist, and the export neither creates it nor fails
    // silently: the message names the full destination.
    EXPECT_EQ(messageOf(ExportFormat(ExportFormat::md).write(c, turns, blocked)),
              QStringLiteral(u"Не удалось записать файл ") + blocked);
    EXPECT_FALSE(QFile::exists(blocked));
}

// The part of a Word paragraph that the test compares: its runs, and the formatting of the
// paragraph mark, which exists even when there are no runs. Sizes are in half-points as in the
// document's XML, so 36 means 18 points.
struct Para {
    struct Run {
        QString text;
        bool bold;
        int size;
        bool operator==(const Run&) const = default;
    };
    std::vector<Run> runs;
    bool markBold = false;
    int markSize = 0;
    bool operator==(const Para&) const = default;
};

// Reads the document as a stream and uses one flag to decide where a property belongs: bold and
// size inside a run go to that run, outside it to the paragraph mark. Names are compared without
// their prefix. The XML must open a paragraph before any run, bold or size element, because those
// reach for the last paragraph in the list.
std::vector<Para> paragraphsOf(const QByteArray& xml) {
    std::vector<Para> out;
    QXmlStreamReader r(xml);
    bool inMark = false, inRun = false;
    Para::Run run;
    while (!r.atEnd()) {
        r.readNext();
        const QStringView name = r.name();
        if (r.isStartElement()) {
            if (name == u"p") out.push_back({});
            else if (name == u"pPr") inMark = true;
            else if (name == u"r") {
                inRun = true;
                // Each run starts from plain values, otherwise bold or size would carry over from
                // the run before it.
                run = {QString(), false, 0};
            } else if (name == u"b") (inRun ? run.bold : out.back().markBold) = true;
            else if (name == u"sz") (inRun ? run.size : out.back().markSize) = r.attributes().value("w:val").toInt();
            else if (name == u"t") run.text += r.readElementText();
            else if (name == u"tab") run.text += u'\t';
        } else if (r.isEndElement()) {
            if (name == u"pPr") inMark = false;
            else if (name == u"r") {
                inRun = false;
                // The run is stored only when it closes, since its text may come in several pieces
                // with tabs between them.
                out.back().runs.push_back(run);
            }
        }
    }
    // The loop also ends at the first XML error, so without this check a broken document would
    // just look like a shorter one.
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    (void)inMark;
    return out;
}

TEST_F(Export, WordDocumentIsAValidPackageWithTheRuns) {
    const QString unzip = QStandardPaths::findExecutable("unzip");
    ASSERT_FALSE(unzip.isEmpty()) << "unzip is needed to check the package";
    const QString out = root() + "/call.docx";
    // The last text holds a tab, which must survive, and the control character U+0001, which XML
    // 1.0 does not allow and which must be dropped. The title below brings angle brackets, an
    // ampersand and quotes that have to be escaped.
    std::vector<Turn> some{turns[0], turns[3], {5, 70, 71, "Я", "строка\tс табом\x01"}};
    test::runTask(ExportFormat(ExportFormat::docx).write(call("Итоги <1> & \"2\""), some, out));

    // Option -t makes unzip read each member and compare its checksum, so a damaged archive shows
    // up here before its contents are looked at.
    const test::ProcessResult check = test::runProcess(unzip, {"-t", out});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
    const test::ProcessResult list = test::runProcess(unzip, {"-Z1", out});
    for (const char* part : {"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/styles.xml",
                             "word/_rels/document.xml.rels"})
        EXPECT_TRUE(list.out.contains(part)) << part;

    const test::ProcessResult doc = test::runProcess(unzip, {"-p", out, "word/document.xml"});
    // The title and each turn are followed by an empty paragraph whose mark has the formatting of
    // the text before it. In a turn the clock and speaker are one bold run and the text a second,
    // normal one.
    const std::vector<Para> expected{
        {{{QStringLiteral(u"Итоги <1> & \"2\""), true, 36}}, true, 36},
        {{}, true, 36},
        {{{QStringLiteral(u"[00:05] Я: "), true, 24}, {QStringLiteral(u"Привет"), false, 24}}, false, 24},
        {{}, false, 24},
        {{{QStringLiteral(u"[00:10] Анна: "), true, 24}, {QStringLiteral(u"a < b & c"), false, 24}}, false, 24},
        {{}, false, 24},
        {{{QStringLiteral(u"[01:10] Я: "), true, 24}, {QStringLiteral(u"строка\tс табом"), false, 24}}, false, 24},
        {{}, false, 24},
    };
    EXPECT_EQ(paragraphsOf(doc.out), expected);

    // With no turns only the title and its empty line remain.
    EXPECT_EQ(paragraphsOf(test::runProcess(unzip, {"-p", [&] {
                                                        // The lambda runs while the arguments are being
                                                        // built, so the new document has replaced the old
                                                        // one before unzip starts.
                                                        test::runTask(ExportFormat(ExportFormat::docx).write(call("T"), {}, out));
                                                        return out;
                                                    }(),
                                                    "word/document.xml"})
                               .out)
                  .size(),
              2u);
}

// The audio form is both tracks mixed at their offsets: a call with only the user's track
// exports that track's length, in stereo; a call without tracks has no audio.
TEST_F(Export, AudioIsTheMixOfTheTracks) {
    const CallRecord c = call("T");
    const QString out = root() + "/call.m4a";
    // At this point the call's folder holds no track. The export has to report that and must not
    // leave an empty file at the destination.
    EXPECT_EQ(messageOf(ExportFormat(ExportFormat::m4a).write(c, turns, out)), QStringLiteral(u"Нет аудио"));
    EXPECT_FALSE(QFile::exists(out));

    // The track is placed under the name the export looks for in the call's folder. Nothing may be
    // written there before this point, or the check above would find audio.
    const auto made = test::runProcess(QStringLiteral("ffmpeg"),
                                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                                  test::fixturesDir() + QStringLiteral("/me.wav"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                                  c.url + QStringLiteral("/me.m4a")});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    {
        // The muxer judges the file it writes by its name: the temporary one is an .m4a too.
        test::StderrCapture log;
        test::runTask(ExportFormat(ExportFormat::m4a).write(c, turns, out));
        EXPECT_EQ(log.text().toStdString(), "");
    }
    audio::MediaDecoder mix(out);
    EXPECT_EQ(mix.rate(), 48000);
    EXPECT_EQ(mix.fileChannels(), 2);
    // The length is in frames, so it is divided by the rate to get seconds. The tolerance of 0.1
    // seconds leaves room for AAC, which stores sound in blocks of 1024 frames and may pad the
    // ends.
    EXPECT_NEAR(double(mix.lengthFrames()) / 48000.0, 12.0, 0.1);
}

// The user picks the destination: a name as long as the file system allows, an existing file with
// its own mode, or a link to a file elsewhere. Every form writes there and leaves nothing beside it.
TEST_F(Export, DestinationsWithLongNamesModesAndLinks) {
    const CallRecord c = call("T");
    const auto made = test::runProcess(QStringLiteral("ffmpeg"),
                                       {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                                        test::fixturesDir() + QStringLiteral("/me.wav"), QStringLiteral("-c:a"),
                                        QStringLiteral("aac"), c.url + QStringLiteral("/me.m4a")});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString out = root() + "/out";
    const QString elsewhere = root() + "/elsewhere";
    // Hidden and system entries are listed too, so that a leftover temporary file with a leading
    // dot is noticed.
    const auto entries = [](const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    // Tells new content from the three bytes of "old" without knowing each form's exact output.
    // Audio must also decode to at least one frame.
    const auto written = [](ExportFormat f, const QString& path) {
        if (f == ExportFormat::m4a) return QFileInfo(path).size() > 1000 && audio::MediaDecoder(path).lengthFrames() > 0;
        return readFile(path).size() > 100;
    };

    for (const ExportFormat f : ExportFormat::allCases()) {
        SCOPED_TRACE(f.rawValue().toStdString());
        // Each format starts with empty folders, because the checks below compare or count
        // everything in them.
        QDir(out).removeRecursively();
        QDir(elsewhere).removeRecursively();
        QDir().mkpath(out);
        QDir().mkpath(elsewhere);

        // 255 bytes, the longest name the file system takes.
        QString name = QString(120, QChar(u'ж')) + QLatin1Char('.') + f.rawValue();
        // The limit counts bytes, not characters. For docx, 120 letters of two bytes plus ".docx"
        // make 245, so ten single-byte letters are added in front. Any longer name derived from
        // this one, such as a temporary one with a suffix, would be too long.
        name.prepend(QString(255 - int(name.toUtf8().size()), QLatin1Char('a')));
        ASSERT_EQ(name.toUtf8().size(), 255);
        const QString longPath = out + '/' + name;
        EXPECT_EQ(messageOf(f.write(c, turns, longPath)), QStringLiteral("<no error>"));
        EXPECT_TRUE(written(f, longPath));
        EXPECT_EQ(entries(out), QStringList{name});

        // An existing file keeps its mode.
        const QString existing = out + "/existing." + f.rawValue();
        writeFile(existing, "old");
        // Mode 0604 is one that a newly created file would hardly get by default, so finding it
        // afterwards shows that the old mode was carried over.
        ASSERT_TRUE(QFile::setPermissions(existing, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        EXPECT_EQ(messageOf(f.write(c, turns, existing)), QStringLiteral("<no error>"));
        EXPECT_TRUE(written(f, existing));
        EXPECT_EQ(mode(existing), 0604);

        // A link is written through: its target gets the content and keeps its mode.
        const QString target = elsewhere + "/target." + f.rawValue();
        writeFile(target, "old");
        ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QString link = out + "/link." + f.rawValue();
        // The link's target is relative and counts from the link's own folder, so resolving it
        // against the working directory would miss the file.
        ASSERT_TRUE(QFile::link("../elsewhere/target." + f.rawValue(), link));
        EXPECT_EQ(messageOf(f.write(c, turns, link)), QStringLiteral("<no error>"));
        // Moving a finished file onto the link's own path would replace the link, and the target
        // would keep its old content.
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_TRUE(written(f, target));
        EXPECT_EQ(mode(target), 0600);
        // The three entries are the long name, the existing file and the link. A fourth would be
        // something the export left behind.
        EXPECT_EQ(entries(out).size(), 3);
        EXPECT_EQ(entries(elsewhere), QStringList{"target." + f.rawValue()});
    }
}

}  // namespace
