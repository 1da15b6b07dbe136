/*
 * Runs the edits of one recorded call against real files and checks what they leave on disk:
 * titles, speaker names, merges, reassigned turns, task decisions, and snapshot with restore. The
 * fixture makes a call folder with a meta.json; a test adds the summary, transcript or voice
 * analysis it needs, calls CallLibrary, then reads the files back as bytes or decoded. Files under
 * root(), the voice library and the task decisions, are shared between calls and are checked too.
 * Several tests break one file on purpose to pin the order in which an edit writes: what comes
 * before the broken file is changed, what comes after keeps its bytes.
 */
#include "CallLibrary.h"
#include "CallRecord.h"
#include "LibraryFixture.h"
#include "NameHints.h"
#include "SpeakersKit.h"
#include "ZelmorError.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <functional>

using namespace zelmor;
using zelmor::test::errorOf;
using zelmor::test::LibraryTest;
using zelmor::test::readFile;
using zelmor::test::writeFile;

namespace {

// Labels as they stand in the files. `side` is the label without a number, for a transcript that
// does not tell the other voices apart; `one` and `two` are numbered voices. Matching is by exact
// text, so `side` being a prefix of `one` must not matter.
const QString me = QStringLiteral(u"Я");
const QString one = QStringLiteral(u"Собеседник 1");
const QString two = QStringLiteral(u"Собеседник 2");
const QString side = QStringLiteral(u"Собеседник");
const QString anna = QStringLiteral(u"Анна");

// Sets only the embedding and the seconds; other fields keep their defaults. The tests give
// different speakers different directions, such as {1, 0} and {0, 1}.
Voice voice(std::vector<float> embedding, double seconds) {
    Voice v;
    v.embedding = std::move(embedding);
    v.seconds = seconds;
    return v;
}

// The values are positional, so the order of the fields in CallSummary::Item matters: two swapped
// strings would still compile. `said` is the speaker of the quote and may differ from `who`, the
// assignee; left out, it stays unset.
CallSummary::Item item(const QString& who, double at, const QString& quote, std::optional<QString> said = std::nullopt) {
    return CallSummary::Item{who, QStringLiteral(u"дело"), QString(), quote, at, std::move(said), std::nullopt, std::nullopt};
}

// An override does not run the base version by itself, so SetUp calls LibraryTest::SetUp
// explicitly, and does so before it makes the call folder.
class Edits : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // This title has the automatic form, the word and a time, which applySummary may replace.
        // WritersKeepToTheBoundsOfTheReaders relies on that when it expects the summary's title
        // afterwards.
        folder = makeCall("2024-03-05_10-00-00", {{"duration_sec", 60}, {"title", "Звонок 10:00"}});
    }
    // Gives an empty list when tryRead returns nothing, so a comparison of speakers fails plainly
    // instead of crashing. A caller that takes front() must have written at least one phrase.
    std::vector<TranscriptFile::Phrase> phrases() const {
        const std::optional<TranscriptFile> t = TranscriptFile::tryRead(folder);
        return t ? t->segments : std::vector<TranscriptFile::Phrase>{};
    }
    QString markdown() const { return QString::fromUtf8(readFile(folder + "/transcript.md")); }

    QString folder;
};

// The byte comparison pins more than the title: keys the rename has no use for (`zeta`, `alpha`,
// `tracks`) survive, titleByUser is set so that a later summary leaves the title alone, keys come
// out sorted, and slashes and Cyrillic are written unescaped. Blanks go from the ends only; those
// around the slash stay.
TEST_F(Edits, RenameStoresTheTrimmedTitle) {
    writeJson(folder + "/meta.json", {{"duration_sec", 60}, {"tracks", {{"me", "me.m4a (микрофон)"}}}, {"zeta", 1}, {"alpha", "a/b"}});
    CallLibrary::rename(folder, QStringLiteral(u"  Созвон / итоги \n"));
    EXPECT_EQ(readFile(folder + "/meta.json"), QByteArray("{\n"
                                                          "  \"alpha\" : \"a/b\",\n"
                                                          "  \"duration_sec\" : 60,\n"
                                                          "  \"title\" : \"Созвон / итоги\",\n"
                                                          "  \"titleByUser\" : true,\n"
                                                          "  \"tracks\" : {\n"
                                                          "    \"me\" : \"me.m4a (микрофон)\"\n"
                                                          "  },\n"
                                                          "  \"zeta\" : 1\n"
                                                          "}"));

    const QByteArray before = readFile(folder + "/meta.json");
    // Nothing is left of this title after trimming. That counts as no rename at all: no error, and
    // the old title stays.
    CallLibrary::rename(folder, " \n\t ");
    EXPECT_EQ(readFile(folder + "/meta.json"), before);

    // A description that is no object: the rename says it is damaged and writes nothing.
    writeFile(folder + "/meta.json", "[]");
    EXPECT_EQ(errorOf([&] { CallLibrary::rename(folder, "x"); }),
              QStringLiteral(u"Файл повреждён или не читается: ") + folder + "/meta.json");
    EXPECT_EQ(readFile(folder + "/meta.json"), QByteArray("[]"));
}

// A title the user types: up to 200 characters as people count them, without the characters that
// would hide or turn it round; a longer one is refused with the reason and nothing is cut.
TEST_F(Edits, TitlesTheUserTypesKeepToTheirBound) {
    // A letter with a combining accent: two UTF-16 units, one character to a reader. Repeated 200
    // times it has a QString length of 400 and must still be accepted, so the bound cannot be a
    // check of size().
    const QString accented = QStringLiteral(u"е\u0301");
    const QString refusal = QStringLiteral(u"Название может быть не длиннее 200 знаков.");
    // The bound applies after trimming: the second case is typed with 204 characters and stored
    // with 200. The override character U+202E is dropped without an error, while a 201st letter
    // refuses the whole title.
    const struct {
        const char* name;
        QString typed;
        QString stored;  // empty: refused
    } cases[] = {
        {"200 letters", QString(200, QChar(u'ж')), QString(200, QChar(u'ж'))},
        {"200 letters between blanks", QStringLiteral("  ") + QString(200, QChar(u'ж')) + QStringLiteral(" \n"),
         QString(200, QChar(u'ж'))},
        {"200 letters of two units each", accented.repeated(200), accented.repeated(200)},
        {"201 letters", QString(201, QChar(u'ж')), QString()},
        {"a direction override", QStringLiteral(u"Отчёт\u202Eфдп.md"), QStringLiteral(u"Отчётфдп.md")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so that a title stored by the case before cannot pass for
        // the result of this one.
        writeJson(folder + "/meta.json", {{"duration_sec", 60}, {"title", "Звонок 10:00"}});
        const QByteArray before = readFile(folder + "/meta.json");
        const QString error = errorOf([&] { CallLibrary::rename(folder, c.typed); });
        if (c.stored.isEmpty()) {
            EXPECT_EQ(error, refusal);
            EXPECT_EQ(readFile(folder + "/meta.json"), before);
        } else {
            // errorOf returns this marker when the call throws nothing, which keeps success apart
            // from an error with an empty message.
            EXPECT_EQ(error, QStringLiteral("<no error>"));
            EXPECT_EQ(QString::fromStdString(readJson(folder + "/meta.json").value("title", std::string())), c.stored);
        }
    }
}

// No writer of a call's file writes more than its reader reads: a summary or hints beyond their
// bound are refused with the reason and the file before them stays; a summary line from a file
// of before the bounds comes into meta.json within them.
TEST_F(Edits, WritersKeepToTheBoundsOfTheReaders) {
    CallSummary kept;
    kept.title = QStringLiteral(u"Итоги");
    kept.save(folder);
    const QByteArray before = readFile(folder + "/summary.json");
    CallSummary huge = kept;
    // Each of these letters takes two bytes in UTF-8, so the line alone comes to about 10 MB.
    huge.line = QString(5'000'000, QChar(u'ы'));
    const QString path = folder + "/summary.json";
    EXPECT_EQ(errorOf([&] { huge.save(folder); }),
              QStringLiteral(u"Не удалось записать файл ") + path +
                  QStringLiteral(u": он вышел бы больше, чем бывает у настоящего звонка"));
    EXPECT_EQ(readFile(path), before);

    NameHints hints;
    // About 2 MB in UTF-8, already too much for names.json, while the summary of 3 MB further down
    // is still read: the two files have different bounds.
    hints.hints.push_back({one, anna, QString(1'000'000, QChar(u'ы'))});
    const QString names = folder + "/names.json";
    EXPECT_EQ(errorOf([&] { hints.save(folder); }),
              QStringLiteral(u"Не удалось записать файл ") + names +
                  QStringLiteral(u": он вышел бы больше, чем бывает у настоящего звонка"));
    // There was no names.json before, so the refused save must not leave one behind, not even an
    // empty or partial one.
    EXPECT_FALSE(QFile::exists(names));

    // A line of 3 MB, within the bound of summary.json, read before the bounds of the model's texts.
    writeFile(path, QByteArray(R"({"title": "Итоги", "line": ")") + QByteArray(3 << 20, 'z') +
                        QByteArray(R"(", "summary": [], "tasks": []})"));
    // Unlike a title the user types, the model's line is cut and not refused: of its 3,145,728
    // letters 500 reach meta.json. The record must then read as undamaged, which shows that the
    // cut happens before the write.
    CallLibrary::applySummary(folder);
    const std::optional<CallRecord> call = CallRecord::read(folder);
    ASSERT_TRUE(call);
    EXPECT_FALSE(call->damaged);
    EXPECT_EQ(call->summary, QString(500, QChar(u'z')));
    EXPECT_EQ(call->title, QStringLiteral(u"Итоги"));
}

// A title gives way only if it is missing or is, as a whole, the automatic word and time. A
// calendar event, the titleByUser mark or any other text protects it; "Звонок 9:05 PM" shows that
// matching the beginning is not enough. An empty summary title replaces nothing. The summary line
// is stored in all these cases, whether or not the title changes.
TEST_F(Edits, ApplySummaryReplacesOnlyAutomaticTitles) {
    const struct {
        const char* name;
        nlohmann::json meta;
        const char* summaryTitle;
        const char* title;  // after
    } cases[] = {
        {"automatic", {{"title", "Звонок 9:05"}}, "Итоги", "Итоги"},
        {"missing", {{"duration_sec", 1}}, "Итоги", "Итоги"},
        {"meeting", {{"title", "Звонок 9:05"}, {"calendarEventId", "e1"}}, "Итоги", "Звонок 9:05"},
        {"by user", {{"title", "Звонок 9:05"}, {"titleByUser", true}}, "Итоги", "Звонок 9:05"},
        {"typed", {{"title", "Планёрка"}}, "Итоги", "Планёрка"},
        {"with suffix", {{"title", "Звонок 9:05 PM"}}, "Итоги", "Звонок 9:05 PM"},
        {"empty summary title", {{"title", "Звонок 9:05"}}, "", "Звонок 9:05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeJson(folder + "/meta.json", c.meta);
        CallSummary s;
        s.title = QString::fromUtf8(c.summaryTitle);
        s.line = QString();
        s.save(folder);
        CallLibrary::applySummary(folder);
        const nlohmann::json meta = readJson(folder + "/meta.json");
        EXPECT_EQ(meta.value("title", std::string()), c.title);
        EXPECT_EQ(meta.value("summary", std::string("<none>")), "");  // set even when empty
    }

    // No summary, or no metadata: nothing is written.
    writeJson(folder + "/meta.json", {{"title", "Звонок 9:05"}});
    const QByteArray before = readFile(folder + "/meta.json");
    // The file exists, but an empty object does not count as a summary. applySummary then returns
    // without an error and without a write.
    writeFile(folder + "/summary.json", "{}");
    CallLibrary::applySummary(folder);
    EXPECT_EQ(readFile(folder + "/meta.json"), before);
    // The reverse case: the summary is valid, and it is the empty metadata object that makes
    // applySummary leave the file alone.
    writeFile(folder + "/meta.json", "{}");
    CallSummary{}.save(folder);
    CallLibrary::applySummary(folder);
    EXPECT_EQ(readFile(folder + "/meta.json"), QByteArray("{}"));
}

// Names are replaced in two fields of an item, the assignee and the quote's speaker, in `tasks`
// and in `maybe`. Title, line, summary and quote are all set to the old name here, so a plain text
// replacement over the file would be caught: the first task becomes item(anna, 1, one, anna), with
// its quote unchanged.
TEST_F(Edits, RenameInSummaryTouchesAssigneesAndQuoteSpeakersOnly) {
    CallSummary s;
    s.title = one;
    s.line = one;
    s.summary = {one};
    s.tasks = {item(one, 1, one, one), item(me, 2, "q", one), item(two, 3, "q")};
    s.maybe = std::vector<CallSummary::Item>{item(one, 4, "q")};
    s.save(folder);
    CallLibrary::renameInSummary(folder, one, anna);
    const CallSummary after = *CallSummary::tryRead(folder);
    CallSummary expected = s;
    expected.tasks = {item(anna, 1, one, anna), item(me, 2, "q", anna), item(two, 3, "q")};
    expected.maybe = std::vector<CallSummary::Item>{item(anna, 4, "q")};
    EXPECT_EQ(after, expected);

    // Nothing to rename: the file is left as it is, byte for byte.
    const QByteArray compact = QByteArray::fromStdString(nlohmann::json::parse(readFile(folder + "/summary.json").toStdString()).dump());
    // The compact form makes a needless rewrite visible: decoding and saving in an indented layout
    // would keep the content but change the bytes.
    writeFile(folder + "/summary.json", compact);
    CallLibrary::renameInSummary(folder, QStringLiteral(u"Никто"), anna);
    EXPECT_EQ(readFile(folder + "/summary.json"), compact);
}

TEST_F(Edits, RenameSpeakerGoesThroughSummaryAnalysisLibraryAndTranscript) {
    // The other side as a whole, with a single voice in the analysis.
    Report report;
    // The analysis knows the voice as `one`, while the transcript and the summary say `side`. As
    // there is just one voice, renaming `side` has to reach it, both in the segments and as the
    // key in `speakers`.
    report.segments = {{0, 5, one}};
    report.speakers = {{one, voice({1, 0}, 20)}};
    SpeakersKit::savePrivate(report, folder + "/speakers.json");
    writeTranscript(folder, {{0, 1, side, "привет"}, {2, 3, me, "да"}, {4, 5, side, "ещё"}});
    // Holds the old name in four places, of which only the speaker mark after a time at the start
    // of a block may change. The heading, the look-alike inside the spoken text and the line that
    // begins with a bracket stay.
    writeFile(folder + "/transcript.md", QStringLiteral(u"# Звонок Собеседник\n\n"
                                                        "**[00:00] Собеседник:** привет] Собеседник:** \n\n"
                                                        "**[00:02] Я:** да\n\n"
                                                        "] Собеседник:** не блок\n").toUtf8());
    CallSummary s;
    s.tasks = {item(side, 1, "q")};
    s.save(folder);

    CallLibrary::renameSpeaker(folder, side, anna);

    EXPECT_EQ(CallSummary::tryRead(folder)->tasks.front().who, anna);
    const Report renamed = *SpeakersKit::loadPrivate<Report>(folder + "/speakers.json");
    EXPECT_TRUE(renamed.speakers.contains(anna));
    EXPECT_FALSE(renamed.speakers.contains(one));
    EXPECT_EQ(renamed.segments.front().speaker, anna);
    // The rename also puts the voice under its new name into the library shared by all calls.
    const VoiceLibrary library = *SpeakersKit::loadPrivate<VoiceLibrary>(root() + "/voices.json");
    EXPECT_TRUE(library.contains(anna));
    QStringList speakers;
    for (const auto& p : phrases()) speakers.append(p.speaker);
    EXPECT_EQ(speakers, (QStringList{anna, me, anna}));
    // The third phrase of transcript.json is missing here, as it was in the Markdown before. So a
    // rename edits the existing text in place; a merge builds it anew from transcript.json.
    EXPECT_EQ(markdown(), QStringLiteral(u"# Звонок Собеседник\n\n"
                                         "**[00:00] Анна:** привет] Собеседник:** \n\n"
                                         "**[00:02] Я:** да\n\n"
                                         "] Собеседник:** не блок\n"));
}

// Fixes the order of a rename: the name is checked first, then come the summary, the analysis,
// transcript.json and last transcript.md. A failure does not roll back the steps before it, so a
// call can be left partly renamed.
TEST_F(Edits, RenameSpeakerFailures) {
    writeTranscript(folder, {{0, 1, one, "a"}});
    CallSummary s;
    s.tasks = {item(one, 1, "q")};
    s.save(folder);
    const QByteArray transcript = readFile(folder + "/transcript.json");

    // A refused name changes nothing.
    EXPECT_EQ(errorOf([&] { CallLibrary::renameSpeaker(folder, one, QStringLiteral(u"Говорящий 1")); }),
              QStringLiteral(u"Имя «Говорящий 1» занято приложением"));
    EXPECT_EQ(CallSummary::tryRead(folder)->tasks.front().who, one);

    // A damaged analysis stops after the summary.
    writeFile(folder + "/speakers.json", "{");
    EXPECT_EQ(errorOf([&] { CallLibrary::renameSpeaker(folder, one, anna); }),
              QStringLiteral(u"Файл повреждён или не читается: ") + folder + "/speakers.json");
    EXPECT_EQ(CallSummary::tryRead(folder)->tasks.front().who, anna);
    EXPECT_EQ(readFile(folder + "/transcript.json"), transcript);

    // Without analysis and without transcript.md the transcript alone is renamed.
    QFile::remove(folder + "/speakers.json");
    // The same rename again, after the failure above. The summary already says `anna` and has
    // nothing left to change, yet the transcript must still be reached; repeating a rename that
    // stopped halfway completes it.
    CallLibrary::renameSpeaker(folder, one, anna);
    EXPECT_EQ(phrases().front().speaker, anna);
    EXPECT_FALSE(QFile::exists(folder + "/transcript.md"));

    // A damaged transcript.json is reported and transcript.md stays.
    writeFile(folder + "/transcript.json", "{\"segments\": 1}");
    // The text carries the name being renamed, so it would change if the Markdown were edited
    // before transcript.json had been read.
    writeFile(folder + "/transcript.md", "**[00:00] Анна:** a\n");
    EXPECT_EQ(errorOf([&] { CallLibrary::renameSpeaker(folder, anna, QStringLiteral(u"Вера")); }),
              QStringLiteral(u"Файл повреждён или не читается: ") + folder + "/transcript.json");
    EXPECT_EQ(readFile(folder + "/transcript.md"), QByteArray("**[00:00] Анна:** a\n"));
}

// The second argument is the speaker who stays, the third the one whose phrases are taken over.
// After the merge the phrases at 0, 2 and 4 seconds have one speaker and become a single block, "a
// b c"; the one at 70 seconds gets the mark 01:10. The previous Markdown, "old", is discarded, and
// the heading carries the folder's name, not the title in meta.json.
TEST_F(Edits, MergeRebuildsTheMarkdownTranscript) {
    writeTranscript(folder, {{0, 1, one, "a"}, {2, 3, two, "b"}, {4, 5, one, "c"}, {70, 71, me, "d/e"}});
    writeFile(folder + "/transcript.md", "old");
    CallLibrary::mergeSpeaker(folder, one, two);
    QStringList speakers;
    for (const auto& p : phrases()) speakers.append(p.speaker);
    EXPECT_EQ(speakers, (QStringList{one, one, one, me}));
    EXPECT_EQ(markdown(), QStringLiteral(u"# Звонок 2024-03-05_10-00-00\n\n"
                                         "**[00:00] Собеседник 1:** a b c\n\n"
                                         "**[01:10] Я:** d/e\n"));
    // The slash must not be escaped as "\/" in the JSON.
    EXPECT_TRUE(readFile(folder + "/transcript.json").contains("d/e"));
}

// Merging and reassigning work on transcript.json and never fall back to the Markdown. If the file
// is missing, the user is told to transcribe again; if it is there but a segment lacks its fields,
// it is reported as damaged. In both cases transcript.md keeps its bytes.
TEST_F(Edits, TranscriptEditsNeedTranscriptJson) {
    const QString old = QStringLiteral(u"У этой старой записи нет нужного файла. Расшифруй её заново.");
    writeFile(folder + "/transcript.md", "**[00:00] Собеседник 1:** a\n");
    const Turn turn{0, 0, 1, one, "a"};
    EXPECT_EQ(errorOf([&] { CallLibrary::mergeSpeaker(folder, me, one); }), old);
    EXPECT_EQ(errorOf([&] { CallLibrary::reassignTurn(folder, me, turn); }), old);
    EXPECT_THROW(CallLibrary::mergeSpeaker(folder, me, one), SpeakersError);
    EXPECT_EQ(readFile(folder + "/transcript.md"), QByteArray("**[00:00] Собеседник 1:** a\n"));

    writeFile(folder + "/transcript.json", "{\"segments\": [{}]}");
    EXPECT_EQ(errorOf([&] { CallLibrary::mergeSpeaker(folder, me, one); }),
              QStringLiteral(u"Файл повреждён или не читается: ") + folder + "/transcript.json");
    EXPECT_EQ(readFile(folder + "/transcript.md"), QByteArray("**[00:00] Собеседник 1:** a\n"));
}

TEST_F(Edits, ReassignTurnMovesThePhrasesInsideTheTurn) {
    writeTranscript(folder, {{9.994, 10.5, one, "early"},
                             {9.996, 10.5, one, "a"},
                             {11, 11.5, two, "other"},
                             {12.004, 12.5, one, "b"},
                             {12.006, 12.5, one, "late"}});
    CallLibrary::reassignTurn(folder, anna, Turn{3, 10.0, 12.0, one, "a b"});
    QStringList speakers;
    for (const auto& p : phrases()) speakers.append(p.speaker);
    EXPECT_EQ(speakers, (QStringList{one, anna, two, anna, one}));
    // Both 9.994 and 9.996 are shown as 00:09: times are cut to whole seconds, not rounded.
    EXPECT_TRUE(markdown().startsWith(QStringLiteral(u"# Звонок 2024-03-05_10-00-00\n\n**[00:09] Собеседник 1:** early\n\n"
                                                     "**[00:09] Анна:** a\n\n")));
}

// Follows one summary through a chain of decisions, each building on the file the last one left,
// so the steps cannot be reordered. A task is recognised by its time `at`, a remembered decision
// by its quote.
TEST_F(Edits, SetTaskKeepsOrRejectsAndRemembersTheDecision) {
    CallSummary s;
    s.tasks = {item(me, 30, "позже"), item(me, 5, "раньше")};
    s.maybe = std::vector<CallSummary::Item>{item(one, 12, "может", one), item(two, 40, "ещё")};
    s.save(folder);
    // Reads the file again on each call, so it shows what was saved and not what the test holds in
    // memory. It needs a readable summary, since the result of tryRead is used unchecked.
    const auto times = [&] {
        QList<double> out;
        const std::optional<CallSummary> read = CallSummary::tryRead(folder);
        for (const auto& t : read->tasks) out.append(t.at);
        return out;
    };

    // A task of the same time is replaced where it stands; nothing is sorted then.
    CallSummary::Item changed = item(QStringLiteral(u"Борис"), 30, "позже");
    // Without a fourth argument the assignee comes from the item itself. The stored task also gets
    // `manual`, which marks it as decided by the user.
    CallLibrary::setTask(folder, changed, true);
    EXPECT_EQ(times(), (QList<double>{30, 5}));
    changed.manual = true;
    EXPECT_EQ(CallSummary::tryRead(folder)->tasks.front(), changed);

    // A candidate leaves `maybe` and joins the tasks in time order.
    CallSummary::Item kept = s.maybe->front();
    // The fourth argument overrides the assignee. Adding the task sorts the whole list, so the
    // order 30, 5 left by the replacement becomes 5, 12, 30.
    CallLibrary::setTask(folder, kept, true, anna);
    kept.who = anna;
    kept.manual = true;
    CallSummary after = *CallSummary::tryRead(folder);
    EXPECT_EQ(times(), (QList<double>{5, 12, 30}));
    EXPECT_EQ(after.tasks[1], kept);
    EXPECT_EQ(after.maybe, (std::vector<CallSummary::Item>{item(two, 40, "ещё")}));
    EXPECT_FALSE(after.removed);

    // An empty assignee clears the assignee.
    CallLibrary::setTask(folder, after.tasks[2], true, QString());
    EXPECT_EQ(CallSummary::tryRead(folder)->tasks[2].who, QString());

    // Rejecting removes every task of that time and remembers the time.
    CallLibrary::setTask(folder, item(me, 5, "раньше"), false);
    after = *CallSummary::tryRead(folder);
    EXPECT_EQ(times(), (QList<double>{12, 30}));
    EXPECT_EQ(after.removed, std::vector<double>{5});
    CallLibrary::setTask(folder, item(two, 40, "ещё"), false);
    after = *CallSummary::tryRead(folder);
    EXPECT_EQ(after.removed, (std::vector<double>{5, 40}));
    // The last candidate is gone, but `maybe` must still be set: an unset optional would not equal
    // an empty list.
    EXPECT_EQ(after.maybe, std::vector<CallSummary::Item>{});

    const std::vector<CallLibrary::Edit> edits =
        *SpeakersKit::loadPrivate<std::vector<CallLibrary::Edit>>(CallLibrary::taskEditsURL());
    // Five decisions give four entries. "позже" was decided first and again third; the later
    // decision takes the old entry out and goes to the end, which puts "может" in front.
    const std::vector<CallLibrary::Edit> expected{{QStringLiteral(u"может"), true},
                                                  {QStringLiteral(u"позже"), true},
                                                  {QStringLiteral(u"раньше"), false},
                                                  {QStringLiteral(u"ещё"), false}};
    EXPECT_EQ(edits, expected);
    EXPECT_EQ(CallLibrary::taskEditsURL(), root() + "/task-edits.json");
    // The file holds quotes from calls, so only its owner may read and write it.
    EXPECT_EQ(mode(CallLibrary::taskEditsURL()), 0600);
    EXPECT_TRUE(readFile(CallLibrary::taskEditsURL()).startsWith(QStringLiteral(u"[{\"quote\":\"может\",\"task\":true},").toUtf8()));
}

// The 51 decisions have the quotes "0" to "50", and the bound of 50 drops the oldest. Deciding
// "10" again, at another time, moves its entry to the end instead of adding one, so the size stays
// 50 and "1" is not pushed out.
TEST_F(Edits, TaskEditsKeepOneEntryPerQuoteAndTheLastFifty) {
    CallSummary s;
    s.save(folder);
    for (int i = 0; i < 51; ++i) CallLibrary::setTask(folder, item(me, i, QString::number(i)), i % 2 == 0);
    CallLibrary::setTask(folder, item(me, 100, "10"), true);
    const std::vector<CallLibrary::Edit> edits = *SpeakersKit::loadPrivate<std::vector<CallLibrary::Edit>>(CallLibrary::taskEditsURL());
    ASSERT_EQ(edits.size(), 50u);
    EXPECT_EQ(edits.front().quote, "1");  // "0" fell off
    EXPECT_EQ(edits.back(), (CallLibrary::Edit{"10", true}));
    EXPECT_EQ(std::count_if(edits.begin(), edits.end(), [](const auto& e) { return e.quote == "10"; }), 1);
}

// setTask saves the summary first and the decision after it. A missing summary therefore ends the
// call silently before either file is made, while a damaged decision file throws when the task is
// already stored.
TEST_F(Edits, SetTaskFailures) {
    // No summary: nothing at all is written.
    CallLibrary::setTask(folder, item(me, 1, "q"), true);
    EXPECT_FALSE(QFile::exists(CallLibrary::taskEditsURL()));
    EXPECT_FALSE(QFile::exists(folder + "/summary.json"));

    // A damaged decision file is reported after the summary was saved.
    CallSummary{}.save(folder);
    writeFile(CallLibrary::taskEditsURL(), "[{\"quote\": 1}]");
    EXPECT_EQ(errorOf([&] { CallLibrary::setTask(folder, item(me, 1, "q"), true); }),
              QStringLiteral(u"Файл повреждён или не читается: ") + CallLibrary::taskEditsURL());
    // The summary was empty, so the item stood in neither list: keeping an unknown item adds it as
    // a new task.
    EXPECT_EQ(CallSummary::tryRead(folder)->tasks.size(), 1u);
    EXPECT_EQ(readFile(CallLibrary::taskEditsURL()), QByteArray("[{\"quote\": 1}]"));
}

// A number JSON cannot hold fails the save instead of writing a file that no longer decodes.
TEST_F(Edits, SavesRefuseNumbersThatAreNotFinite) {
    const QString sentence = QStringLiteral(u"Значение не записывается в JSON: число не конечно");
    CallSummary kept;
    kept.title = QStringLiteral(u"Итоги");
    kept.save(folder);
    const QByteArray summaryBefore = readFile(folder + "/summary.json");
    writeTranscript(folder, {{0, 2, me, QStringLiteral(u"Привет")}});
    const QByteArray transcriptBefore = readFile(folder + "/transcript.json");

    // One bad number in each place that could let it through: the time of a task, an entry of the
    // plain `removed` list, and the end of a transcript phrase. They cover NaN and both
    // infinities, and all must give the same message.
    const std::function<void()> saves[] = {
        [&] {
            CallSummary s = kept;
            s.tasks.push_back(item(me, std::nan(""), "q"));
            s.save(folder);
        },
        [&] {
            CallSummary s = kept;
            s.removed = std::vector<double>{HUGE_VAL};
            s.save(folder);
        },
        [&] { TranscriptFile{{{0, -HUGE_VAL, me, QStringLiteral(u"Привет")}}}.save(folder); },
    };
    for (const auto& save : saves) EXPECT_EQ(errorOf(save), sentence);
    EXPECT_EQ(readFile(folder + "/summary.json"), summaryBefore);
    EXPECT_EQ(readFile(folder + "/transcript.json"), transcriptBefore);
}

// A snapshot holds five files of the call folder and the shared voice library. It does not hold
// meta.json or the task decisions, so a changed title or a remembered decision is outside what it
// can bring back.
TEST_F(Edits, RestoreUndoesAnEditWithFormerPermissions) {
    Report report;
    report.segments = {{0, 5, one}, {6, 9, two}};
    report.speakers = {{one, voice({1, 0}, 20)}, {two, voice({0, 1}, 30)}};
    SpeakersKit::savePrivate(report, folder + "/speakers.json");
    SpeakersKit::savePrivate(VoiceLibrary{{QStringLiteral(u"Вера"), voice({1, 1}, 3)}}, root() + "/voices.json");
    writeTranscript(folder, {{0, 1, one, "a"}, {6, 7, two, "b"}});
    writeFile(folder + "/transcript.md", "md");
    writeFile(folder + "/names.json", "{\"hints\": []}");

    const CallLibrary::Snapshot snap = CallLibrary::snapshot(folder);
    // An ASSERT, since the lines below index into the list. They also rely on its order.
    ASSERT_EQ(snap.files.size(), 6u);
    const QStringList names{"transcript.json", "transcript.md", "speakers.json", "names.json", "summary.json"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(snap.files[i].first, folder + "/" + names[i]);
    EXPECT_EQ(snap.files[5].first, root() + "/voices.json");
    EXPECT_FALSE(snap.files[4].second);  // no summary yet

    // Reads the files independently of the snapshot. Comparing with the snapshot alone would miss
    // wrong bytes captured in it.
    const std::vector<QByteArray> before = [&] {
        std::vector<QByteArray> out;
        for (const auto& [path, bytes] : snap.files) out.push_back(readFile(path));
        return out;
    }();

    // The merge as the history window runs it.
    CallLibrary::mergeSpeaker(folder, anna, one);
    CallLibrary::mergeSpeaker(folder, anna, two);
    CallSummary{}.save(folder);
    SpeakersKit::mergeSpeakers(folder, VoiceLibraryFile::inRoot(root()), one, anna, false);
    // The mode changes after the snapshot was taken, and 0640 is expected after the restore: the
    // file keeps the permissions it has at that moment, and only its content goes back.
    QFile::setPermissions(folder + "/transcript.md", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // Makes sure that the edit really changed the analysis; otherwise the restore could do nothing
    // and still pass.
    ASSERT_NE(readFile(folder + "/speakers.json"), before[2]);

    CallLibrary::restore(snap);
    // A file without stored bytes is compared with empty content. An empty summary.json would pass
    // that too, hence the separate check below that the file is gone.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(readFile(snap.files[i].first), snap.files[i].second.value_or(QByteArray()));
    EXPECT_EQ(readFile(folder + "/transcript.json"), before[0]);
    EXPECT_FALSE(QFile::exists(folder + "/summary.json"));
    EXPECT_EQ(mode(folder + "/speakers.json"), 0600);
    EXPECT_EQ(mode(root() + "/voices.json"), 0600);
    EXPECT_EQ(mode(folder + "/transcript.md"), 0640);

    // A failed write stops the restore there.
    CallLibrary::Snapshot broken = snap;
    // Inserted second, into a folder that does not exist. Files are restored in list order, so
    // transcript.json is already back when the write fails, and transcript.md, next in line, is
    // never reached. What was restored stays so.
    broken.files.insert(broken.files.begin() + 1, {folder + "/gone/x.json", QByteArray("x")});
    writeFile(folder + "/transcript.json", "changed");
    writeFile(folder + "/transcript.md", "changed");
    EXPECT_THROW(CallLibrary::restore(broken), ZelmorError);
    EXPECT_EQ(readFile(folder + "/transcript.json"), before[0]);
    EXPECT_EQ(readFile(folder + "/transcript.md"), QByteArray("changed"));
}

// An entry without bytes can mean two things. If its path is in `unreadable`, the file was there
// and restore must leave it alone; if not, the file did not exist and restore deletes whatever an
// edit has created since.
TEST_F(Edits, RestoreNeverDeletesAFileThatWasThereButUnreadable) {
    QDir().mkpath(folder + "/speakers.json");  // something in the way that reads as no file
    writeFile(folder + "/names.json", "{}");
    QFile::setPermissions(folder + "/names.json", {});
    CallLibrary::Snapshot snap = CallLibrary::snapshot(folder);
    // Index 3 is names.json in the snapshot's fixed order.
    if (snap.files[3].second) {  // root reads it all the same: make it the unreadable file by hand
        snap.files[3].second.reset();
        snap.unreadable.append(folder + "/names.json");
    }
    EXPECT_EQ(snap.unreadable, (QStringList{folder + "/speakers.json", folder + "/names.json"}));

    writeFile(folder + "/summary.json", "{}");
    CallLibrary::restore(snap);
    EXPECT_TRUE(QFile::exists(folder + "/names.json"));
    EXPECT_FALSE(QFile::exists(folder + "/summary.json"));  // absent at snapshot time: deleted
}

}  // namespace

namespace {

// Undo must not report success while a file written by the edit is still there.
TEST_F(Edits, RestoreFailsWhenAFileItMustDeleteStays) {
    writeTranscript(folder, {{0, 1, one, "a"}});
    const CallLibrary::Snapshot snap = CallLibrary::snapshot(folder);  // no summary.json yet
    CallSummary{}.save(folder);
    test::Unremovable stuck(folder + "/summary.json");
    // Where the file cannot be protected from removal, restore would succeed and the check below
    // would fail for no fault of its own, so the test is skipped.
    if (!stuck.works()) GTEST_SKIP() << "no way to make a file unremovable here";
    // A failed deletion is reported with the same error type as a failed write.
    EXPECT_THROW(CallLibrary::restore(snap), ZelmorError);
    EXPECT_TRUE(QFile::exists(folder + "/summary.json"));
}

}  // namespace
