/*
 * Checks how the files of a call folder are read back as records, turns, speaker names, guesses
 * and summaries. A test builds folders under the shared root with the fixture's helpers, or writes
 * raw bytes where the input must be damaged, then reads them through CallRecord, CallLibrary,
 * TranscriptFile or CallSummary and compares the result. The disk is the state its steps share:
 * many tests rewrite or remove files of one folder halfway, so later checks rest on what earlier
 * lines left there. Tables of cases run under SCOPED_TRACE, which names the failing row.
 */
#include "CallLibrary.h"
#include "CallRecord.h"
#include "FileLock.h"
#include "LibraryFixture.h"
#include "SpeakersKit.h"
#include "TextHelpers.h"
#include "TranscriptFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <sys/stat.h>

using namespace zelmor;
using zelmor::test::LibraryTest;
using zelmor::test::readFile;
using zelmor::test::writeFile;

namespace {

// Speaker labels as the files hold them. `me` is the user and is listed first among a call's
// speakers. `one` and `two` are numbered labels, and `side` is the other side as a whole, which
// the guesses test matches to a single analysed voice.
const QString me = QStringLiteral(u"Я");
const QString one = QStringLiteral(u"Собеседник 1");
const QString two = QStringLiteral(u"Собеседник 2");
const QString side = QStringLiteral(u"Собеседник");

// Embedding and seconds are the same for each voice made here, so tests can tell voices apart only
// by their label in the map and by the guess.
Voice voice(std::optional<QString> guess = std::nullopt) {
    Voice v;
    v.embedding = {1, 0, 0};
    v.seconds = 12;
    v.guess = std::move(guess);
    return v;
}

// Sets only the speakers of the report. The map's keys are the labels that a call without a
// transcript takes its speakers from.
void writeReport(const QString& folder, const std::map<QString, Voice>& speakers) {
    Report r;
    r.speakers = speakers;
    SpeakersKit::savePrivate(r, folder + "/speakers.json");
}

class Reading : public LibraryTest {};

TEST_F(Reading, OnlyDatedFoldersWithMetadataAreCalls) {
    using Damage = CallRecord::Damage;
    // `call` says whether the folder is read as a call at all, `damage` what the record is then
    // marked with. An object needs at least one key, whatever its value: {"x": null} is a call and
    // {} is not. The row with a NUL inside its title passes the length 16 by hand, because a
    // QByteArray made from a plain C string would stop at the NUL and test a cut-off file instead.
    const struct {
        const char* name;
        std::optional<QByteArray> meta;
        bool call;
        Damage damage = Damage::none;
    } cases[] = {
        {"2024-03-05_10-00-00", QByteArray(R"({"duration_sec": 5})"), true},
        {"2024-03-05_10-00-01", QByteArray(R"({"x": null})"), true},
        {"2024-03-05_10-00-02", QByteArray("{}"), false},
        {"2024-03-05_10-00-05", std::nullopt, false},
        {"2024-13-05_10-00-00", QByteArray(R"({"duration_sec": 5})"), false},
        {"2024-03-05 10-00-00", QByteArray(R"({"duration_sec": 5})"), false},
        {"notes", QByteArray(R"({"duration_sec": 5})"), false},
        // A meta.json that does not parse as an object still makes a call: its description is damaged.
        {"2024-03-05_10-00-03", QByteArray(R"([{"duration_sec": 5}])"), true, Damage::description},
        {"2024-03-05_10-00-04", QByteArray(R"({"duration_sec": )"), true, Damage::description},
        {"2024-03-05_10-00-06", QByteArray("{\"title\": \"a\0b\"}", 16), true, Damage::description},
        {"2024-03-05_10-00-07", QByteArray("{\"title\": \"\xff\xfe\xc0\xaf\"}"), true, Damage::description},
        {"2024-03-05_10-00-08", QByteArray(R"({"duration_sec": 1e309})"), true, Damage::description},
        {"2024-03-05_10-00-09", QByteArray(R"({"duration_sec": NaN})"), true, Damage::description},
        {"2024-03-05_10-00-10", QByteArray(""), true, Damage::description},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QDir(root()).filePath(QString::fromUtf8(c.name));
        QDir().mkpath(folder);
        // No value leaves the folder without a meta.json, so it is no call. An empty value writes
        // a file of zero bytes, which is a call with a damaged description.
        if (c.meta) writeFile(folder + "/meta.json", *c.meta);
        const std::optional<CallRecord> call = CallRecord::read(folder);
        ASSERT_EQ(call.has_value(), c.call);
        if (!call) continue;
        EXPECT_EQ(call->damage, c.damage);
        EXPECT_EQ(call->damaged, c.damage != Damage::none);
        // The checks below are for damaged descriptions only: nothing from meta.json is used, so
        // the title comes from the folder's date and the summary is a fixed text.
        if (c.damage == Damage::none) continue;
        EXPECT_EQ(call->title, CallRecord::defaultTitle(call->date));
        EXPECT_EQ(call->summary, QStringLiteral(u"Описание звонка повреждено"));
        EXPECT_LT(call->duration, 0) << "its length is unknown, not none";
        EXPECT_FALSE(call->isEmpty);
        EXPECT_FALSE(call->damageText().isEmpty());
    }
    // A recording that is running or was cut off holds only recording.json.
    const QString running = QDir(root()).filePath("2024-03-06_10-00-00");
    QDir().mkpath(running);
    writeFile(running + "/recording.json", R"({"started_at": "x"})");
    EXPECT_FALSE(CallRecord::read(running));
    // Its tracks as CAF: a call its stop could not finish, unless a recording holds the folder.
    writeFile(running + "/me.caf", "caff");
    FileLock recording;
    // Must be an ASSERT: if the lock were not held, the next check would say nothing about a
    // recording in progress. The same files are read twice, and only the release between the two
    // reads turns the folder into a call.
    ASSERT_EQ(recording.take(running + "/.recording.lock"), FileLock::Outcome::taken);
    EXPECT_FALSE(CallRecord::read(running));
    recording.release();
    const std::optional<CallRecord> unfinished = CallRecord::read(running);
    ASSERT_TRUE(unfinished);
    EXPECT_TRUE(unfinished->unfinished);
    // The first folder of the table, still on disk with a whole meta.json, shows that the mark is
    // not set on ordinary calls.
    EXPECT_FALSE(CallRecord::read(QDir(root()).filePath("2024-03-05_10-00-00"))->unfinished);
}

TEST_F(Reading, FolderNamesReadAsTheFormatDoes) {
    // The names carry no verdict of their own; Qt's parser gives it in the loop. 2024-02-29 is a
    // day of a leap year and 2023-02-29 does not exist, while others have a field out of range, a
    // digit too few or too many, a sign, a letter or a trailing space.
    const char* names[] = {"2024-03-05_10-00-00", "1999-12-31_23-59-59", "2024-02-29_12-00-00", "2023-02-29_12-00-00",
                           "2024-13-05_10-00-00", "2024-00-05_10-00-00", "2024-04-31_10-00-00", "2024-03-05_24-00-00",
                           "2024-03-05_10-60-00", "2024-03-05_10-00-60", "0000-01-01_10-00-00", "2024-03-05 10-00-00",
                           "2024-03-05_10-00-0",  "2024-03-05_10-00-000", "+024-03-05_10-00-00", "2024-03-05_1a-00-00",
                           "2024-03-05",          "",                    "notes",               "2024-03-05_10-00-00 ",
                           // a local time that a change to summer time skips in much of Europe
                           "2024-03-31_02-30-00"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // Taking the expected value from Qt keeps the test independent of the machine's time zone,
        // which decides what the skipped hour in the last name becomes.
        const QDateTime expected = QDateTime::fromString(QString::fromLatin1(name), "yyyy-MM-dd_HH-mm-ss");
        const std::optional<QDateTime> date = CallRecord::dateFromFolderName(QString::fromLatin1(name));
        // Both directions matter: a name Qt accepts must give a date, and one it refuses must give
        // none.
        EXPECT_EQ(date.has_value(), expected.isValid());
        if (date) {
            EXPECT_EQ(*date, expected);
        }
    }
}

// The calls are made out of date order, so neither the order of creation nor its reverse gives the
// expected list. The trashed folder has a valid name and metadata but lies one level deeper, so it
// would show up if the listing went down into subfolders.
TEST_F(Reading, AllListsCallsNewestFirstAndNothingElse) {
    makeCall("2024-03-05_10-00-00");
    makeCall("2025-01-01_09-00-00");
    makeCall("2024-12-31_23-59-59");
    writeFile(root() + "/voices.json", "{}");
    writeFile(root() + "/task-edits.json", "[]");
    QDir().mkpath(root() + "/.Trash/2024-01-01_00-00-00");
    writeFile(root() + "/.Trash/2024-01-01_00-00-00/meta.json", R"({"a": 1})");
    writeFile(root() + "/2023-01-01_00-00-00", R"({"a": 1})");  // a file, not a folder

    QStringList ids;
    for (const CallRecord& c : CallLibrary::all()) ids.append(c.id());
    EXPECT_EQ(ids, (QStringList{"2025-01-01_09-00-00", "2024-12-31_23-59-59", "2024-03-05_10-00-00"}));

    // Removes the root itself, not just its contents: a missing root reads as an empty library.
    // The path stays the same, and the next makeCall() creates the directory again through mkpath.
    QDir(root()).removeRecursively();
    EXPECT_TRUE(CallLibrary::all().empty());
}

// A length no call can have (not finite, negative, beyond a day) reads as unknown, shown as «—».
TEST_F(Reading, LengthsNoCallCanHaveReadAsUnknown) {
    // Lengths are kept as text so that they reach the file exactly as spelled. Both ends of the
    // range belong to it: 0 and 86400 are kept, while 86400.5 and -5 become -1, the mark of an
    // unknown length.
    const struct {
        const char* raw;
        double duration;
    } cases[] = {{"61.5", 61.5}, {"0", 0}, {"86400", 86400}, {"86400.5", -1}, {"-5", -1}, {"1e308", -1}, {"-1e308", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const QString folder = makeCall("2024-03-05_14-05-09");
        // Replaces the meta.json that makeCall() has just written, since the same folder serves
        // each row.
        writeFile(folder + "/meta.json", QByteArray(R"({"title": "x", "duration_sec": )") + c.raw + "}");
        const std::optional<CallRecord> r = CallRecord::read(folder);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->duration, c.duration);
        EXPECT_FALSE(r->damaged);
        // Compares two conditions, so the dash must appear for an unknown length and must not
        // appear for a known one, 0 included.
        EXPECT_EQ(durationText(r->duration) == QStringLiteral(u"—"), c.duration < 0);
        // The folder has no transcript, and -1 is below the ten seconds under which such a call
        // counts as empty. A plain comparison would therefore call it empty, though its length is
        // not known to be short.
        if (c.duration < 0) {
            EXPECT_FALSE(r->isEmpty);
        }
    }
}

// A transcript.json that does not decode marks the call; a new transcript sets it aside under
// a name of its own, never over another kept one, and leaves a whole one where it is.
TEST_F(Reading, ADamagedTranscriptIsSaidAndKeptAsideForANewOne) {
    const QString folder = makeCall("2024-03-05_14-05-09", {{"title", "x"}, {"duration_sec", 61.5}});
    writeTranscript(folder, {{0, 2, one, "Привет"}});
    QByteArray bytes = readFile(folder + "/transcript.json");
    // Overwrites the first byte of the word with 0xFF, a byte that UTF-8 does not use. The JSON
    // around it stays well formed, so only a reader that checks the encoding notices the damage.
    bytes[bytes.indexOf("Привет")] = char(0xFF);
    writeFile(folder + "/transcript.json", bytes);
    const std::optional<CallRecord> r = CallRecord::read(folder);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->damage, CallRecord::Damage::transcript);
    EXPECT_TRUE(r->damageText().contains(QStringLiteral(u"Расшифровка повреждена")));
    EXPECT_FALSE(r->isEmpty);

    // The file is moved, not copied: its old name is free for a new transcript and the damaged
    // bytes are kept unchanged.
    TranscriptFile::keepDamaged(folder);
    EXPECT_FALSE(QFile::exists(folder + "/transcript.json"));
    EXPECT_EQ(readFile(folder + "/transcript.damaged.json"), bytes);
    // Damaged a second time with other content, to tell the two kept files apart: the first must
    // keep its bytes, and the newcomer takes the suffix -2.
    writeFile(folder + "/transcript.json", "{");
    TranscriptFile::keepDamaged(folder);
    EXPECT_EQ(readFile(folder + "/transcript.damaged.json"), bytes);
    EXPECT_EQ(readFile(folder + "/transcript.damaged-2.json"), "{");

    writeTranscript(folder, {{0, 2, one, "Привет"}});
    const QByteArray whole = readFile(folder + "/transcript.json");
    // The same call on a transcript that decodes must do nothing. The two kept files are still in
    // the folder here, and the last check shows that they do not mark the call as damaged.
    TranscriptFile::keepDamaged(folder);
    EXPECT_EQ(readFile(folder + "/transcript.json"), whole);
    EXPECT_EQ(CallRecord::read(folder)->damage, CallRecord::Damage::none);
}

TEST_F(Reading, RecordFieldsComeFromTheFiles) {
    const QString folder = makeCall("2024-03-05_14-05-09", {{"title", "Планёрка / Q1"},
                                                          {"app", "Телемост"},
                                                          {"duration_sec", 61.5},
                                                          {"summary", "Договорились о сроках"}});
    // The other speaker talks first, yet the record is expected to list the user first. The
    // capitals are there for the lower-casing of the search text.
    writeTranscript(folder, {{0, 2, one, "Привет ВСЕМ"}, {3, 4, me, "Добрый день"}});
    writeFile(folder + "/transcript.md", "# x\n");
    QDir().mkpath(folder + "/.hidden");
    writeFile(folder + "/.hidden/blob", QByteArray(10000, 'x'));

    const std::optional<CallRecord> r = CallRecord::read(folder);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url, folder);
    EXPECT_EQ(r->id(), "2024-03-05_14-05-09");
    EXPECT_EQ(r->date, QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9)));
    EXPECT_EQ(r->title, QStringLiteral(u"Планёрка / Q1"));
    EXPECT_EQ(r->app, QStringLiteral(u"Телемост"));
    EXPECT_EQ(r->duration, 61.5);
    EXPECT_EQ(r->speakers, (QStringList{me, one}));
    EXPECT_TRUE(r->hasTranscript);
    // The search text is the title, then the speakers in their listed order, then the words of the
    // phrases, joined by single spaces and lower-cased. The app and the summary are in meta.json
    // too but are not part of it.
    EXPECT_EQ(r->searchText, QStringLiteral(u"планёрка / q1 я собеседник 1 привет всем добрый день"));
    EXPECT_EQ(r->summary, QStringLiteral(u"Договорились о сроках"));
    EXPECT_FALSE(r->isEmpty);
    EXPECT_GE(r->bytes, 10000);  // hidden files in subfolders count

    // transcript.json alone is no transcript for the list; wrong types read as missing.
    QFile::remove(folder + "/transcript.md");
    // The values have wrong types or are empty. A length given as the string "61" reads as 0, as
    // if the key were absent, and not as the -1 that stands for a length out of range. An empty
    // summary reads as none.
    writeJson(folder + "/meta.json", {{"title", 5}, {"app", nullptr}, {"duration_sec", "61"}, {"summary", ""}});
    const std::optional<CallRecord> plain = CallRecord::read(folder);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->hasTranscript);
    EXPECT_EQ(plain->title, CallRecord::defaultTitle(plain->date));
    EXPECT_FALSE(plain->app);
    EXPECT_EQ(plain->duration, 0);
    EXPECT_FALSE(plain->summary);
}

// Texts of the call files are drawn as written, also those of a file written before they were
// cleaned and bounded where they enter: no direction control turns a title round, no invisible
// character hides in it, Hebrew and Arabic keep their own direction, and a title far past any
// real one comes cut to 200 characters.
TEST_F(Reading, TextsComeWithoutHiddenCharactersAndWithinTheirBounds) {
    // Each hidden character between two letters, and what a one-line text makes of the separators.
    const char16_t hidden[] = {0x202E, 0x202A, 0x202B, 0x202C, 0x202D, 0x2066, 0x2067, 0x2068, 0x2069, 0x200E,
                               0x200F, 0x061C, 0xFEFF, 0x200B, 0x2060, 0xFFF9, 0xFFFA, 0xFFFB, 0x0007, 0x009B};
    QString dirty = QStringLiteral(u"Обычный");
    // A letter follows each hidden character, so a filter that swallowed a neighbour would change
    // the count. With 20 characters in the list, the clean title holds 20 letters in a row.
    for (const char16_t c : hidden) dirty += QChar(c) + QStringLiteral(u"в");
    // The two tag characters lie above U+FFFF and take two UTF-16 units each, so they can only be
    // recognised as pairs. The line and paragraph separators become spaces instead of vanishing,
    // which gives "а б в" at the end of the clean text.
    dirty += QStringLiteral(u"\U000E0041\U000E007Fа\u2028б\u2029в");
    const QString clean =
        QStringLiteral(u"Обычный") + QString(std::size(hidden), QChar(u'в')) + QStringLiteral(u"а б в");
    const QString hebrew = QStringLiteral(u"שלום עולם"), arabic = QStringLiteral(u"مرحبا بالعالم");
    const QString family =
        QStringLiteral(u"\U0001F468\u200D\U0001F469\u200D\U0001F467");  // joiners that emoji need stay
    const QString folder = makeCall("2024-03-05_14-05-09", {{"title", dirty.toStdString()},
                                                            {"app", QString(hebrew + QChar(0x202E)).toStdString()},
                                                            {"duration_sec", 61.5},
                                                            {"summary", QString(arabic + family).toStdString()}});
    const std::optional<CallRecord> r = CallRecord::read(folder);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, clean);
    EXPECT_EQ(r->app, hebrew);
    EXPECT_EQ(r->summary, QString(arabic + family));

    // A summary of hidden characters alone is none; a title of 300 letters, 200 of them.
    const QString accented = QStringLiteral(u"е\u0301");  // one character of two units
    writeJson(folder + "/meta.json", {{"title", QString(300, QChar(u'ж')).toStdString()},
                                      {"summary", QStringLiteral(u"\u202E\u200B").toStdString()}});
    EXPECT_EQ(CallRecord::read(folder)->title, QString(200, QChar(u'ж')));
    EXPECT_FALSE(CallRecord::read(folder)->summary);
    writeJson(folder + "/meta.json", {{"title", accented.repeated(300).toStdString()}});
    // The limit counts characters as a reader sees them: 200 accented letters are 400 UTF-16
    // units. A cut at 200 units would leave only 100 letters, and a cut at an odd unit would part
    // a letter from its accent.
    EXPECT_EQ(CallRecord::read(folder)->title, accented.repeated(200));

    // summary.json as the panel reads it: the shown texts clean and bounded, labels as written.
    writeFile(folder + "/summary.json",
              QJsonDocument(QJsonObject{{"title", dirty},
                                        {"line", QString(600, QChar(u'л'))},
                                        {"summary", QJsonArray{dirty, hebrew}},
                                        {"tasks", QJsonArray{QJsonObject{{"who", QString(one + QChar(0x202E))},
                                                                         {"what", dirty},
                                                                         {"due", dirty},
                                                                         {"quote", dirty},
                                                                         {"at", 4}}}}})
                  .toJson());
    // Reads the same dirty text through another path than CallRecord, where each shown field must
    // be cleaned on its own.
    const std::optional<CallSummary> summary = CallSummary::tryRead(folder);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->title, clean);
    // The line has a wider bound than the title: 600 letters come back as 500.
    EXPECT_EQ(summary->line, QString(500, QChar(u'л')));
    EXPECT_EQ(summary->summary, (QStringList{clean, hebrew}));
    ASSERT_EQ(summary->tasks.size(), 1u);
    EXPECT_EQ(summary->tasks[0].what, clean);
    EXPECT_EQ(summary->tasks[0].due, clean);
    EXPECT_EQ(summary->tasks[0].quote, clean);
    EXPECT_EQ(summary->tasks[0].who, QString(one + QChar(0x202E)));
}

// Control and direction characters in a turn's text or a speaker's label are taken out where the
// transcript is read, from either file: "Я" and NUL is the user, a reversed label is the label.
TEST_F(Reading, TranscriptTextsAndLabelsComeWithoutControlAndDirectionCharacters) {
    const QString folder = makeCall("2024-03-05_14-05-09", {{"title", "x"}, {"duration_sec", 61.5}});
    writeTranscript(folder, {{0, 2, QStringLiteral(u"Я\0"), QStringLiteral(u"При\0вет")},
                             {3, 4, QStringLiteral(u"Соб\u202Eеседник 1"), QStringLiteral(u"a\u2066b\u2069c\u202E")},
                             {10, 12, me, QStringLiteral(u"Пока")},
                             {20, 30, one, QString(3000, QChar(u'ж'))}});
    const std::vector<Turn> turns = CallLibrary::turns(folder);
    ASSERT_EQ(turns.size(), 4u);
    EXPECT_EQ(turns[0].speaker, me);
    EXPECT_EQ(turns[0].text, QStringLiteral(u"Привет"));
    EXPECT_EQ(turns[1].speaker, one);
    EXPECT_EQ(turns[1].text, QStringLiteral(u"abc"));
    EXPECT_EQ(turns[3].text, QString(2000, QChar(u'ж')));  // within the bound of a phrase
    // Labels must be cleaned before they are compared. Each speaker appears once in a dirty and
    // once in a clean spelling, and without the cleaning the list would hold four entries instead
    // of two.
    EXPECT_EQ(CallRecord::read(folder)->speakers, (QStringList{me, one}));

    // With the JSON gone, the same folder is read from transcript.md, where the hidden characters
    // stand raw inside the label and the text.
    QFile::remove(folder + "/transcript.json");
    writeFile(folder + "/transcript.md", QStringLiteral(u"# x\n\n**[00:00] Я\0:** При\u202Eвет\n\n"
                                                        u"**[00:03] Соб\u2066еседник 1:** a\0b\n")
                                             .toUtf8());
    const std::vector<Turn> fromMarkdown = CallLibrary::turns(folder);
    ASSERT_EQ(fromMarkdown.size(), 2u);
    EXPECT_EQ(fromMarkdown[0].speaker, me);
    EXPECT_EQ(fromMarkdown[0].text, QStringLiteral(u"Привет"));
    EXPECT_EQ(fromMarkdown[1].speaker, one);
    EXPECT_EQ(fromMarkdown[1].text, QStringLiteral(u"ab"));
    EXPECT_EQ(CallRecord::read(folder)->speakers, (QStringList{me, one}));
}

// A call's size is the space taken by every regular file at any depth below its folder, hidden
// ones included; links count nothing. A call folder that is itself a link is still read, by its
// paths, and has no size, as a walk never follows a link.
TEST_F(Reading, SizeIsTheSpaceOfEveryRegularFileBelowTheFolder) {
    const QString folder = makeCall("2024-03-05_10-00-00", {{"title", "Планёрка"}, {"duration_sec", 60}});
    writeTranscript(folder, {{0, 2, me, "Привет"}});
    writeFile(folder + "/transcript.md", "# x\n");
    writeFile(folder + "/.hidden", QByteArray(5000, 'x'));
    QDir().mkpath(folder + "/a/.b/c");
    writeFile(folder + "/a/.b/c/deep.m4a", QByteArray(70000, 'x'));
    {
        // Seeking 20,000,000 bytes ahead and writing one byte gives a file of 20,000,001 bytes
        // that occupies only a few blocks where the file system supports holes. The inner scope
        // closes it before its size is read.
        QFile sparse(folder + "/a/sparse.caf");
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.seek(20 * 1000 * 1000));
        sparse.write("x", 1);
    }
    const QString outside = root() + "/outside";  // no call: its name is no date
    QDir().mkpath(outside);
    writeFile(outside + "/big", QByteArray(400000, 'x'));
    // One link to a file and one to a directory, both leading to 400,000 bytes outside the call.
    // Following either would push the size above the expected sum.
    ASSERT_TRUE(QFile::link(outside + "/big", folder + "/link.m4a"));
    ASSERT_TRUE(QFile::link(outside, folder + "/a/linked"));
    qint64 expected = 0;
    // Must name each regular file made above; one added to the folder has to be added here as
    // well. Directories are left out, as the size does not count them.
    for (const char* name : {"meta.json", "transcript.json", "transcript.md", ".hidden", "a/.b/c/deep.m4a", "a/sparse.caf"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder + "/" + name).constData(), &st), 0) << name;
        // st_blocks counts units of 512 bytes, whatever block size the file system itself uses.
        expected += qint64(st.st_blocks) * 512;
    }
    const std::optional<CallRecord> call = CallRecord::read(folder);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->bytes, expected);
    EXPECT_LT(call->bytes, 1000 * 1000);  // the sparse file by its space, not its length

    const QString linked = root() + "/2024-03-06_10-00-00";
    ASSERT_TRUE(QFile::link(folder, linked));
    std::optional<CallRecord> throughLink = CallRecord::read(linked);
    ASSERT_TRUE(throughLink);
    EXPECT_EQ(throughLink->bytes, 0);
    // The expected record is the original with three fields replaced: the path, the date, which
    // comes from the link's own name, and the size. The other compared fields must come out the
    // same through the link.
    CallRecord same = *call;
    same.url = linked;
    same.date = throughLink->date;
    same.bytes = 0;
    EXPECT_EQ(*throughLink, same);
}

// The search text is lower-cased exactly as Qt lower-cases the search, whatever the characters.
TEST_F(Reading, SearchTextIsLowerCasedAsQtDoes) {
    QString everyCharacter;
    // Surrogates are skipped because a lone one is no character and would not survive the
    // conversion to UTF-8. The counter is wider than 16 bits, as a char16_t would wrap round
    // before reaching 0x10000 and the loop would not end.
    for (char32_t c = 1; c < 0x10000; ++c)
        if (c < 0xD800 || c > 0xDFFF) everyCharacter += QChar(char16_t(c));
    const QString texts[] = {
        everyCharacter,
        QStringLiteral(u"ЁЛКИ «Палки» — Ёж, ЁЖ и ёж… ПРИВЕТ, Mr. SMITH! № 5 ½ µ"),
        QStringLiteral(u"İSTANBUL ΣΟΦΟΣ Straße 𐐀𐐁 ǅ"),
    };
    for (const QString& text : texts) {
        const QString folder = makeCall("2024-03-05_14-05-09", {{"title", text.toStdString()}});
        writeTranscript(folder, {{0, 2, me, text}});
        const std::optional<CallRecord> r = CallRecord::read(folder);
        ASSERT_TRUE(r);
        // The title as it is shown: every character in a row is no title, and comes cut and cleaned.
        if (text.size() < 200) {
            EXPECT_EQ(r->title, text);
        }
        // Uses EXPECT_TRUE on a comparison, so a failure prints the first 60 characters and not
        // the tens of thousands of the first text.
        EXPECT_TRUE(r->searchText == (r->title + " " + me + " " + text).toLower()) << text.left(60).toStdString();
    }
    // Phrases of every length up to a few blocks, made of runs of every kind of character, so that
    // each run and each phrase ends at every place of a block.
    const QString kinds[] = {QStringLiteral(u"AbZ"), QStringLiteral(u"ЁЖЯжё"), QStringLiteral(u"ЀЏѐ"), QStringLiteral(u"«—€ "),
                             QStringLiteral(u"İΣ"), QStringLiteral(u"😀𐐀")};
    QString runs;
    // One pass over the kinds adds 21 UTF-16 units times the run length: 21, then 42, 63 and 84.
    // The loop stops after the fourth pass with 210 units.
    for (int length = 1; runs.size() < 200; ++length)
        for (const QString& kind : kinds)
            for (int i = 0; i < length; ++i) runs += kind;
    std::vector<std::tuple<double, double, QString, QString>> phrases;
    QString expected = QStringLiteral(u"Итоги") + " " + me;
    for (qsizetype length = 1; length < 70; ++length) {
        // The last phrase starts at unit 207 of 210, so each slice has at least one unit, as
        // front() below requires. Shortening the kinds or the limit of 200 could break that.
        // Slices from length 53 on run into the end and come out shorter than asked.
        QString text = runs.mid(length * 3, length);
        // mid() counts units and may cut a pair in two; the stray half is dropped at either end.
        // The last slice starts on the second half of 😀, loses it and keeps 𐐀. The text may be
        // empty after this step, hence the test before back().
        if (text.front().isLowSurrogate()) text.remove(0, 1);
        if (!text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
        phrases.emplace_back(length, length + 1, me, text);
        // Grows alongside the phrases from the trimmed text, so the expected string matches what
        // is written to the file.
        expected += " " + text;
    }
    const QString mixed = makeCall("2024-03-05_15-00-00", {{"title", "Итоги"}});
    writeTranscript(mixed, phrases);
    EXPECT_TRUE(CallRecord::read(mixed)->searchText == expected.toLower());

    // From transcript.md, as from transcript.json: the title, the speakers, then every turn.
    const QString folder = makeCall("2024-03-06_09-00-00", {{"title", "Итоги ДНЯ"}});
    writeFile(folder + "/transcript.md", "**[00:00] Я:** Привет, ВСЕ\n\n**[00:07] Анна:** İ и Ё\n\n**[00:09] Я:** Пока\n");
    // İ lower-cases to two characters, an i and a combining dot, so the result can be longer than
    // its source. Я speaks twice but is listed once among the speakers, ahead of the turns.
    EXPECT_EQ(CallRecord::read(folder)->searchText, QStringLiteral(u"итоги дня я анна привет, все i̇ и ё пока"));
}

TEST_F(Reading, DefaultTitleFollowsTheLocale) {
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 5, 30));
    // Holds the current default locale, which is shared by the whole process. It is put back at
    // the end so that other tests see the titles they expect. The checks between are EXPECTs,
    // which let the function run on to that line; a failing ASSERT would leave the test locale in
    // place.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    EXPECT_EQ(CallRecord::defaultTitle(at), QStringLiteral(u"Звонок 14:05"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(CallRecord::defaultTitle(at), QStringLiteral(u"Звонок 2:05 PM"));
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(CallRecord::defaultTitle(at), QStringLiteral(u"Звонок 14:05"));
    QLocale::setDefault(before);
}

TEST_F(Reading, EmptyCallsAreShortAndWithoutTurns) {
    // The limit is ten seconds, itself not empty: 9.99 is empty and 10 is not. A length that is
    // missing or given as a string counts as 0 and so as short. One turn is enough to make a call
    // of 2 seconds count.
    const struct {
        nlohmann::json meta;
        bool withTurn;
        bool empty;
    } cases[] = {
        {{{"duration_sec", 9.99}}, false, true},
        {{{"duration_sec", 10}}, false, false},
        {{{"title", "x"}}, false, true},
        {{{"duration_sec", "30"}}, false, true},
        {{{"duration_sec", 2}}, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meta.dump());
        // Pads the counter to two digits, so the first row becomes 2024-03-05_10-00-00. Without
        // the zero the name would be no date and the folder no call.
        const QString folder = makeCall(QStringLiteral("2024-03-05_10-00-%1").arg(n++, 2, 10, QLatin1Char('0')), c.meta);
        if (c.withTurn) writeTranscript(folder, {{0, 1, me, "да"}});
        const std::optional<CallRecord> r = CallRecord::read(folder);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->isEmpty, c.empty);
    }
}

TEST_F(Reading, SpeakersPutTheUserFirst) {
    const QString folder = makeCall("2024-03-05_10-00-00");
    // After the user, speakers come in the order they first speak: `two` opens the call and `one`
    // is heard last, so the result is neither alphabetical nor the plain order of speaking.
    writeTranscript(folder, {{0, 1, two, "a"}, {2, 3, me, "b"}, {10, 11, two, "c"}, {20, 21, one, "d"}});
    EXPECT_EQ(CallRecord::read(folder)->speakers, (QStringList{me, two, one}));

    // Without a transcript the analysis gives the labels, in code-point order.
    QFile::remove(folder + "/transcript.json");
    // U+FF21 and U+1F600 tell two orders apart. By code point the emoji is last, but its first
    // UTF-16 unit, 0xD83D, is below 0xFF21, so a comparison of units, as QString's own, would put
    // it before the letter.
    writeReport(folder, {{two, voice()}, {one, voice()}, {QString::fromUcs4(U"\U0001F600"), voice()},
                         {QString(QChar(0xFF21)), voice()}});
    EXPECT_EQ(CallRecord::read(folder)->speakers,
              (QStringList{one, two, QString(QChar(0xFF21)), QString::fromUcs4(U"\U0001F600")}));

    // Damage to the analysis costs only the speakers; the folder still reads as a call.
    writeFile(folder + "/speakers.json", "{broken");
    EXPECT_TRUE(CallRecord::read(folder)->speakers.isEmpty());
}

TEST_F(Reading, TurnsJoinPhrasesOfOneSpeakerLessThanFiveSecondsApart) {
    const QString folder = makeCall("2024-03-05_10-00-00");
    // The gap runs from the end of the turn so far to the start of the next phrase: 6.9 - 2 = 4.9
    // joins, 13 - 8 = 5.0 does not. The end is the latest seen, so the phrase ending at 7.5 does
    // not pull it back from 8. The last phrase comes 1.5 s after the user's previous one but
    // starts a new turn, because another speaker stands between them.
    writeTranscript(folder, {{0, 2, me, "раз"},
                             {6.9, 8, me, "два"},    // 4.9 s after: joins
                             {7, 7.5, me, "три"},    // starts inside: joins, end stays 8
                             {13, 14, me, "четыре"},  // 5.0 s after: new turn
                             {14.5, 15, one, "пять"},
                             {15.5, 16, me, "шесть"}});
    const std::vector<Turn> turns = CallLibrary::turns(folder);
    const std::vector<Turn> expected{
        {0, 0, 8, me, QStringLiteral(u"раз два три")},
        {1, 13, 14, me, QStringLiteral(u"четыре")},
        {2, 14.5, 15, one, QStringLiteral(u"пять")},
        {3, 15.5, 16, me, QStringLiteral(u"шесть")},
    };
    EXPECT_EQ(turns, expected);

    // An empty phrase list wins over the Markdown file.
    writeTranscript(folder, {});
    writeFile(folder + "/transcript.md", "# Звонок x\n\n**[00:01] Я:** текст\n");
    EXPECT_TRUE(CallLibrary::turns(folder).empty());
}

TEST_F(Reading, TurnsFallBackToTheMarkdownTranscript) {
    const QString folder = makeCall("2024-03-05_10-00-00", {{"duration_sec", 20}});
    // This phrase has no text, so the JSON does not decode and the reader turns to the Markdown
    // file. The file stays broken for the rest of the test.
    writeFile(folder + "/transcript.json", R"({"segments": [{"start": 0, "end": 1, "speaker": "Я"}]})");
    writeFile(folder + "/transcript.md",
              "# Звонок 2024-03-05_10-00-00\n\n"
              "**[00:00] Я:** Привет\n\n"
              "**[00:07] Собеседник 1:** Смотри:** сюда\n\n"
              "просто строка\n"
              "**[1:05] Анна:** \n\n"
              "**[1:02:03] Я:** Пока\n");
    // Markdown holds only starts, so a turn ends where the next begins. Times are minutes and
    // seconds, or hours as well: 1:05 is 65 and 1:02:03 is 3600 + 120 + 3 = 3723. The last turn
    // would end at the call's length, 20, but that lies before its start, so it ends at 3723. The
    // label stops at the first ":**", a line without a heading is dropped, and a turn without
    // words is kept.
    const std::vector<Turn> expected{
        {0, 0, 7, me, QStringLiteral(u"Привет")},
        {1, 7, 65, one, QStringLiteral(u"Смотри:** сюда")},
        {2, 65, 3723, QStringLiteral(u"Анна"), QString()},
        {3, 3723, 3723, me, QStringLiteral(u"Пока")},
    };
    EXPECT_EQ(CallLibrary::turns(folder), expected);

    writeFile(folder + "/transcript.md", "**[00:00] Я:** a\n\n**[00:07] Б:** b\n");
    // Here the call's length of 20 lies after the last start, 7, and closes the last turn. This
    // local `two` hides the speaker label of the same name.
    const std::vector<Turn> two{{0, 0, 7, me, "a"}, {1, 7, 20, QStringLiteral(u"Б"), "b"}};
    EXPECT_EQ(CallLibrary::turns(folder), two);

    // One byte that is not UTF-8 makes the whole file give no turns.
    writeFile(folder + "/transcript.md", QByteArray("**[00:00] \xff:** a\n"));
    EXPECT_TRUE(CallLibrary::turns(folder).empty());
    QFile::remove(folder + "/transcript.md");
    EXPECT_TRUE(CallLibrary::turns(folder).empty());
}

TEST_F(Reading, ExpectedNamesComeFromCallsOfTheSameSeries) {
    // The user, the numbered label and the label of the whole side are mixed in with one real
    // name, and only that name may come back.
    const QString a = makeCall("2024-03-01_10-00-00", {{"calendarSeries", {"s1", "s2"}}});
    writeTranscript(a, {{0, 1, me, "x"}, {2, 3, QStringLiteral(u"Анна"), "y"}, {4, 5, one, "z"}, {6, 7, side, "w"}});
    // array() makes a list of one item explicit, since a single value in braces may be taken as
    // the value itself.
    const QString b = makeCall("2024-03-02_10-00-00", {{"calendarSeries", nlohmann::json::array({"s3"})}});
    writeTranscript(b, {{0, 1, QStringLiteral(u"Борис"), "x"}});
    // The series is a plain string here, not a list, so this call belongs to no series and Вера is
    // missing from the names found for "s1".
    const QString c = makeCall("2024-03-03_10-00-00", {{"calendarSeries", "s1"}});
    writeTranscript(c, {{0, 1, QStringLiteral(u"Вера"), "x"}});
    const std::vector<CallRecord> calls = CallLibrary::all();

    // Asking for no series matches no call, rather than each of them.
    EXPECT_TRUE(CallLibrary::expectedNames({}, calls).isEmpty());
    EXPECT_EQ(CallLibrary::expectedNames({"s2"}, calls), (QSet<QString>{QStringLiteral(u"Анна")}));
    EXPECT_EQ(CallLibrary::expectedNames({"s1", "s3"}, calls),
              (QSet<QString>{QStringLiteral(u"Анна"), QStringLiteral(u"Борис")}));
    EXPECT_TRUE(CallLibrary::expectedNames({"s9"}, calls).isEmpty());
}

TEST_F(Reading, VoiceNamesAreSortedAndDamageReadsAsNone) {
    EXPECT_TRUE(CallLibrary::voiceNames().isEmpty());
    // Given out of order on purpose; the Latin name is expected ahead of the Cyrillic ones.
    SpeakersKit::savePrivate(VoiceLibrary{{QStringLiteral(u"Яна"), voice()}, {QStringLiteral(u"Анна"), voice()},
                                          {QStringLiteral("Bob"), voice()}},
                             root() + "/voices.json");
    EXPECT_EQ(CallLibrary::voiceNames(), (QStringList{"Bob", QStringLiteral(u"Анна"), QStringLiteral(u"Яна")}));
    // Valid JSON of the wrong shape is treated like a damaged file: no names and no exception.
    writeFile(root() + "/voices.json", "[]");
    EXPECT_TRUE(CallLibrary::voiceNames().isEmpty());
}

TEST_F(Reading, GuessesSkipNamesAlreadyInTheCall) {
    const QString folder = makeCall("2024-03-05_10-00-00");
    // Three outcomes in one report: Анна is offered, Борис is dropped because that name is already
    // among the speakers, and the third voice has no guess and so gets no entry.
    writeReport(folder, {{one, voice(QStringLiteral(u"Анна"))}, {two, voice(QStringLiteral(u"Борис"))},
                         {QStringLiteral(u"Собеседник 3"), voice()}});
    const QStringList speakers{me, one, two, QStringLiteral(u"Собеседник 3"), QStringLiteral(u"Борис")};
    const std::map<QString, CallLibrary::Guess> expected{{one, {one, QStringLiteral(u"Анна")}}};
    EXPECT_EQ(CallLibrary::guesses(folder, speakers), expected);

    // The other side as a whole stands for the single voice of the analysis.
    writeReport(folder, {{one, voice(QStringLiteral(u"Анна"))}});
    // The key is the label used in the call, while the first field of the guess is the voice's
    // label in the report. They differ only in this case, where the single voice is known as `one`
    // but the call says `side`.
    const std::map<QString, CallLibrary::Guess> whole{{side, {one, QStringLiteral(u"Анна")}}};
    EXPECT_EQ(CallLibrary::guesses(folder, {me, side}), whole);

    writeFile(folder + "/speakers.json", "{");
    EXPECT_TRUE(CallLibrary::guesses(folder, {one}).empty());
}

TEST_F(Reading, TranscriptFileForms) {
    // Every phrase needs all four keys with their types; other keys are ignored.
    const struct {
        const char* json;
        bool decodes;
    } cases[] = {
        {R"({"segments": [{"start": 1, "end": 2.5, "speaker": "Я", "text": "a", "words": []}]})", true},
        {R"({"segments": []})", true},
        {R"({"segments": [{"start": 1, "end": 2, "speaker": "Я"}]})", false},
        {R"({"segments": [{"start": "1", "end": 2, "speaker": "Я", "text": "a"}]})", false},
        {R"({"segments": [{"start": 1, "end": 2, "speaker": null, "text": "a"}]})", false},
        {R"({"segments": {}})", false},
        {R"({})", false},
        {R"([])", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(TranscriptFile::decode(c.json).has_value(), c.decodes);
    }

    // The exact bytes are the contract: two spaces per level, a space on both sides of the colon,
    // whole numbers without a fraction, slashes and Cyrillic unescaped, and no newline at the end.
    // An empty label is written as an empty string and must survive the round trip.
    const TranscriptFile file{{{0.25, 1.5, me, "a/b \"c\""}, {2, 3, QString(), QStringLiteral(u"без метки")}}};
    const QByteArray bytes = file.encoded();
    EXPECT_EQ(bytes, QByteArray("{\n"
                                "  \"segments\" : [\n"
                                "    {\n"
                                "      \"start\" : 0.25,\n"
                                "      \"end\" : 1.5,\n"
                                "      \"speaker\" : \"Я\",\n"
                                "      \"text\" : \"a/b \\\"c\\\"\"\n"
                                "    },\n"
                                "    {\n"
                                "      \"start\" : 2,\n"
                                "      \"end\" : 3,\n"
                                "      \"speaker\" : \"\",\n"
                                "      \"text\" : \"без метки\"\n"
                                "    }\n"
                                "  ]\n"
                                "}"));
    EXPECT_EQ(TranscriptFile::decode(bytes), file);
}

TEST_F(Reading, MarkdownTranscriptGrammar) {
    // Unlike turns, paragraphs join by speaker alone: "c" ends at 66 and "d" starts at 300, yet
    // they share one. A negative start is written as 00:00, and fractions are cut, not rounded:
    // 3725.9 is 1:02:05.
    const TranscriptFile file{{{-1, 1, QString(), "a"},
                               {2, 3, QString(), "b"},
                               {65, 66, me, "c"},
                               {300, 301, me, "d"},
                               {3725.9, 3726, one, "e"}}};
    EXPECT_EQ(file.markdown("2024-03-05_10-00-00"), QStringLiteral(u"# Звонок 2024-03-05_10-00-00\n\n"
                                                                   "**[00:00] :** a b\n\n"
                                                                   "**[01:05] Я:** c d\n\n"
                                                                   "**[1:02:05] Собеседник 1:** e\n"));
    // Without phrases the heading, the blank line and the final newline remain.
    EXPECT_EQ(TranscriptFile{}.markdown("x"), QStringLiteral(u"# Звонок x\n\n\n"));
}

TEST_F(Reading, SummaryForms) {
    CallSummary s;
    s.title = "T/1";
    s.line = "L";
    s.summary = {"p1", "p2"};
    // The three trailing fields are optional and unset here, and so are `maybe` and `removed` of
    // the summary. The checks below show that unset values leave out their keys instead of writing
    // null.
    s.tasks = {{"Я", "сделать", "", "цитата", 12.5, std::nullopt, std::nullopt, std::nullopt}};
    const QByteArray plain = s.encoded();
    EXPECT_FALSE(plain.contains("maybe"));
    EXPECT_FALSE(plain.contains("removed"));
    EXPECT_FALSE(plain.contains("said"));
    EXPECT_TRUE(plain.contains("\"T/1\""));
    EXPECT_EQ(CallSummary::decode(plain), s);

    s.maybe = std::vector<CallSummary::Item>{{"", "w", "d", "q", 3, me, 0.75, true}};
    // An empty list is not the same as no list: it has to be written and read back as empty for
    // the comparison to hold.
    s.removed = std::vector<double>{};
    EXPECT_EQ(CallSummary::decode(s.encoded()), s);

    // Null is accepted for the optional keys only, where it means unset. A required key that is
    // null, missing or of the wrong type makes the whole summary fail to decode, down to a single
    // item in a list.
    const struct {
        const char* json;
        bool decodes;
    } cases[] = {
        {R"({"title": "", "line": "", "summary": [], "tasks": [], "maybe": null, "removed": null})", true},
        {R"({"title": "", "line": "", "summary": [], "tasks": [{"who": "", "what": "", "due": "", "quote": "", "at": 1, "said": null}]})",
         true},
        {R"({"title": "", "line": "", "summary": []})", false},
        {R"({"title": null, "line": "", "summary": [], "tasks": []})", false},
        {R"({"title": "", "line": "", "summary": [], "tasks": [{"who": "", "what": "", "due": "", "quote": ""}]})", false},
        {R"({"title": "", "line": "", "summary": [1], "tasks": []})", false},
        {R"({"title": "", "line": "", "summary": [], "tasks": [], "removed": ["1"]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(CallSummary::decode(c.json).has_value(), c.decodes);
    }
    // Picks the row by its position: the one with both optional lists set to null must stay first
    // in the table.
    const std::optional<CallSummary> nulls = CallSummary::decode(cases[0].json);
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->maybe);
    EXPECT_FALSE(nulls->removed);

    // A failed save leaves the file that is there.
    const QString folder = makeCall("2024-03-05_10-00-00");
    s.save(folder);
    EXPECT_EQ(CallSummary::tryRead(folder), s);
    EXPECT_THROW(s.save(folder + "/missing"), std::exception);
    EXPECT_EQ(CallSummary::tryRead(folder), s);
}

}  // namespace
