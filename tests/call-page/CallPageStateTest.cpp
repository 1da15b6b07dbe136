/*
 * Checks the rules behind the call page without a window: what the player bar draws, when edits
 * are locked, what each edit writes and what undo gives back. The page loads and saves
 * asynchronously, so a test acts, waits for settled() and only then looks at the page and the
 * files. After an edit that changed the files, a test that goes on from the new names hands the
 * page a fresh record through setCall(). Many checks compare snapshots of the call's files, which
 * proves that a refused action wrote nothing. The last part checks that the turn list signals only
 * the rows that changed.
 */
#include "CallPageSupport.h"

#include "CallLibrary.h"
#include "PlayerBar.h"
#include "TurnList.h"
#include "SpeakersKit.h"
#include "TextHelpers.h"
#include "TranscriptFile.h"
#include "VoiceLockHolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// A turn's id is its position in the list, because size() is read before the turn is added.
// Expected ids below can therefore be read as indices.
std::vector<Turn> turnsOf(const std::vector<std::tuple<double, double, QString>>& spans) {
    std::vector<Turn> out;
    for (const auto& [start, end, speaker] : spans) out.push_back(Turn{int(out.size()), start, end, speaker, {}});
    return out;
}

// Every voice gets the same embedding and the same five seconds, so reports built from them differ
// only in their labels and guesses.
Voice voice(std::optional<QString> guess = std::nullopt) {
    Voice v;
    v.embedding = {1, 0};
    v.seconds = 5;
    v.guess = std::move(guess);
    return v;
}

// Each label gets one segment of the same span. The segments only make the labels present in the
// report; their times do not follow the transcript.
void writeReport(const QString& folder, const std::map<QString, Voice>& speakers) {
    Report r;
    for (const auto& [label, v] : speakers) r.segments.push_back(Segment{0, 1, label});
    r.speakers = speakers;
    SpeakersKit::savePrivate(r, folder + "/speakers.json");
}

// names.json with one hint: Собеседник 1 is Анна, by words the call's turns hold.
void hintAnna(const QString& folder) {
    NameHints hints;
    hints.hints = {NameHint{one, anna, QStringLiteral("меня зовут Анна")}};
    hints.save(folder);
}

// Three speakers in a row with silence between them, so each phrase becomes a turn of its own. The
// second one contains the quote used by hintAnna(), without which that hint would not be offered.
const Phrases three{{0, 4, me, "Привет"}, {10, 14, one, "Здравствуйте, меня зовут Анна"}, {20, 30, two, "Добрый день"}};

}  // namespace

// The active turn is the last one whose start has been reached; its end plays no part. At 8.5 s
// the starts 1, 5 and 6 have passed, so the answer is index 2, although the turn at index 1 runs
// on to 9 s.
TEST(PlayerBarRules, ActiveTurn) {
    // Overlapping turns: the later one in the list wins; a turn stays active through the silence after it.
    const std::vector<Turn> turns = turnsOf({{1, 2, me}, {5, 9, one}, {6, 7, two}, {20, 21, me}});
    const struct {
        double time;
        bool playing;
        std::optional<int> active;
    } cases[] = {
        {0, false, std::nullopt},  // paused at 0: nothing
        {0, true, std::nullopt},   // playing before any turn
        {0.95, true, 0},           // 0.05 s early already counts
        {0.94, false, std::nullopt},
        {3, false, 0},  // paused later on: the turn still shows
        {5.5, true, 1},
        {6.5, true, 2},
        {8.5, true, 2},   // the earlier overlapping turn does not come back
        {15, true, 2},    // silence after a turn
        {100, true, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayerBar::activeTurn(turns, c.time, c.playing), c.active) << c.time << " playing " << c.playing;
    EXPECT_EQ(PlayerBar::activeTurn({}, 5, true), std::nullopt);
}

TEST(PlayerBarRules, TimelineStaysInsideTheBar) {
    using Bar = PlayerBar::Bar;
    // The scale is the width over the duration, with the duration taken as at least one second. A
    // turn from 10 to 20 s of 100 s on 200 points starts at 20 and is 20 wide; 0.1 s would be 0.2
    // points and is widened to 3. The playhead stops 3 points before the right edge, so at the
    // very end it stands at 197 and not at 200.
    const struct {
        const char* what;
        std::vector<Turn> turns;
        double duration, time, width;
        std::vector<Bar> bars;
        double playhead;
    } cases[] = {
        {"a turn at its scale", turnsOf({{10, 20, me}}), 100, 50, 200, {{20, 20, me}}, 100},
        {"a short turn is 3 wide", turnsOf({{10, 10.1, one}}), 100, 0, 200, {{20, 3, one}}, 0},
        {"a turn past the end is cut", turnsOf({{90, 120, one}}), 100, 100, 200, {{180, 20, one}}, 197},
        {"a short call scales as a second", turnsOf({{0.5, 0.75, me}}), 0.8, 0.8, 100, {{50, 25, me}}, 80},
        {"no sound loaded: turns beyond the second are left out", turnsOf({{0.2, 5, me}, {100, 110, one}}), 0, 0, 100,
         {{20, 80, me}}, 0},
        {"a 3-point bar at the very end moves in", turnsOf({{99.9, 100, two}}), 100, 0, 200, {{197, 3, two}}, 0},
        {"a negative start begins at 0", turnsOf({{-2, 4, me}}), 10, -1, 100, {{0, 40, me}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PlayerBar bar = PlayerBar::layout(c.turns, c.duration, c.time, c.width);
        ASSERT_EQ(bar.bars.size(), c.bars.size());
        for (size_t i = 0; i < bar.bars.size(); ++i) {
            EXPECT_NEAR(bar.bars[i].x, c.bars[i].x, 1e-9);
            EXPECT_NEAR(bar.bars[i].width, c.bars[i].width, 1e-9);
            EXPECT_EQ(bar.bars[i].speaker, c.bars[i].speaker);
            // Checked apart from the expected values: whatever the turns, no bar may start before
            // the left edge or reach past the right one.
            EXPECT_GE(bar.bars[i].x, 0);
            EXPECT_LE(bar.bars[i].x + bar.bars[i].width, c.width + 1e-9);
        }
        EXPECT_NEAR(bar.playhead, c.playhead, 1e-9);
    }
    // Scrubbing past either end asks for times the player clamps.
    EXPECT_LT(PlayerBar::timeAt(-10, 100, 200), 0);
    EXPECT_DOUBLE_EQ(PlayerBar::timeAt(100, 100, 200), 50);
    // Without a duration the bar stands for one second, the same minimum the layout uses, so its
    // middle is 0.5 s and nothing is divided by zero.
    EXPECT_DOUBLE_EQ(PlayerBar::timeAt(50, 0, 100), 0.5);
}

// The playhead on whole device pixels: an hour over 1,000 points moves it one point in 3.6 s.
TEST(PlayerBarRules, ThePlayheadKeepsToWholeDevicePixels) {
    // The position is rounded in device pixels and then turned back into points. At 1.7 s it is
    // 0.472 points: 0 at ratio 1, while at ratio 1.5 it is 0.708 pixels, rounded to 1, which is
    // 2/3 of a point. At the end the limit of 997 points is 1495.5 pixels and goes down to 1495,
    // since 1496 would pass the limit.
    const struct {
        double time, ratio, x;
    } cases[] = {
        {1.7, 1, 0},        {1.9, 1, 1},         {1.7, 1.5, 2 / 3.0}, {1.7, 2, 0.5},
        {1800, 1.25, 500},  {3600, 1.5, 1495 / 1.5},   {-4, 1, 0},          {1.9, 0, 1},  // no ratio known: whole points
    };
    for (const auto& c : cases)
        EXPECT_NEAR(PlayerBar::playheadAt(3600, c.time, 1000, c.ratio), c.x, 1e-9) << c.time << " at " << c.ratio;
    // Times within one device pixel give the very same value.
    EXPECT_EQ(PlayerBar::playheadAt(3600, 100.1, 1000, 1.5), PlayerBar::playheadAt(3600, 100.3, 1000, 1.5));
}

TEST(CallPageRules, EditsAreLockedWhileTheDeleteWouldBeRefused) {
    // Any one reason is enough to lock: a queued or working status, a summary being made, or the
    // finishing flag. A failed call and one with audio only stay open for edits.
    const struct {
        CallStatus status;
        bool summarizing, finishing, locked;
    } cases[] = {
        {CallStatus::ready(), false, false, false},     {CallStatus::audioOnly(), false, false, false},
        {CallStatus::failed("x"), false, false, false}, {CallStatus::working(40), false, false, true},
        {CallStatus::queued(), false, false, true},     {CallStatus::ready(), true, false, true},
        {CallStatus::ready(), false, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CallStatus::holdsEdits(c.status, c.summarizing, c.finishing), c.locked)
            << int(c.status.kind) << c.summarizing << c.finishing;
}

TEST_F(CallPageTest, LoadsTurnsHintsAndGuessesAndIgnoresDamagedFiles) {
    const QString folder = makeCall("2026-03-01_10-00-00", three);
    // Written before the page loads, so the first load already meets the damaged file. It counts
    // as having no hints and must not cost the page its turns or show an error.
    writeFile(folder + "/names.json", "{ not json");
    auto p = page(folder);
    p->show();
    ASSERT_TRUE(settled(*p));
    EXPECT_EQ(p->turns().size(), 3u);
    EXPECT_TRUE(p->hints().hints.empty());
    EXPECT_TRUE(p->card().isEmpty());
    EXPECT_FALSE(p->error());

    // A call without any transcript file: no turns, copy and text exports off, audio on.
    const QString bare = makeCall("2026-03-01_11-00-00");
    auto q = page(bare, CallStatus::audioOnly());
    q->show();
    ASSERT_TRUE(settled(*q));
    EXPECT_TRUE(q->turns().empty());
    EXPECT_EQ(q->defaultFormat(), ExportFormat::m4a);
    for (const char* f : {"md", "txt", "srt", "docx"}) EXPECT_FALSE(q->formatEnabled(f)) << f;
    EXPECT_TRUE(q->formatEnabled("m4a"));
    // The refusal is checked in exportAs() as well as in formatEnabled(), because a caller could
    // ask for a format the menu has switched off.
    EXPECT_EQ(q->exportAs(ExportFormat::md), nullptr);
    EXPECT_EQ(p->defaultFormat(), ExportFormat::md);

    // A new state reloads: the transcript arrives without any user action.
    writeFile(bare + "/transcript.json", readFile(folder + "/transcript.json"));
    // The change from audio only to working is what starts the reload; loadData() is not called
    // here. The turns show even though the call is still being worked on.
    q->setStatus(CallStatus::working(50));
    ASSERT_TRUE(settled(*q));
    EXPECT_EQ(q->turns().size(), 3u);
    EXPECT_EQ(q->statusKind(), "working");
}

TEST_F(CallPageTest, SuggestionCards) {
    // The last two phrases have the same speaker and are four seconds long each. The six seconds
    // between them keep them apart as turns 2 and 3, which sets up the tie for "Послушать".
    const QString folder = makeCall("2026-03-01_10-00-00",
                                    {{0, 4, me, "a"}, {10, 14, one, "b"}, {20, 24, two, "c"}, {30, 34, two, "d"}});
    writeReport(folder, {{one, voice()}, {two, voice(QStringLiteral(u"Вера"))}});
    hintAnna(folder);
    auto p = page(folder);
    p->show();
    ASSERT_TRUE(settled(*p));
    // The guess comes first; of two equally long turns "Послушать" takes the first.
    EXPECT_EQ(p->card().value("kind"), "guess");
    EXPECT_EQ(p->card().value("speaker"), two);
    EXPECT_EQ(p->card().value("name"), QStringLiteral(u"Вера"));
    EXPECT_EQ(p->card().value("listenTurn"), 2);

    p->refuseCard();  // "Нет": a reversible edit
    ASSERT_TRUE(settled(*p));
    EXPECT_EQ(p->undoText(), QStringLiteral(u"Говорящий 2 — не Вера"));
    // Refusing a guess removes it from the speaker analysis on disk, so it would not come back on
    // the next load either.
    EXPECT_FALSE(SpeakersKit::loadPrivate<Report>(folder + "/speakers.json")->speakers.at(two).guess);
    // The hint only counts when its quote is in the speaker's words.
    EXPECT_TRUE(p->card().isEmpty()) << p->card().value("kind").toString().toStdString();
}

TEST_F(CallPageTest, AHintDismissedStaysDismissed) {
    const QString folder = makeCall("2026-03-01_10-00-00", three);
    hintAnna(folder);
    auto p = page(folder);
    p->show();
    ASSERT_TRUE(settled(*p));
    ASSERT_EQ(p->card().value("kind"), "hint");
    EXPECT_EQ(p->card().value("speaker"), one);
    p->refuseCard();
    ASSERT_TRUE(settled(*p));
    EXPECT_TRUE(p->card().isEmpty());
    EXPECT_FALSE(p->undo());  // no snapshot, no undo
    // The refusal is stored as the pair of label and name, so it concerns this name for this
    // speaker.
    EXPECT_EQ(NameHints::tryRead(folder)->dismissed, QStringList{one + QStringLiteral(u"→") + anna});
    // A second page has nothing but the files to go by, which shows that the refusal was saved and
    // not just remembered by the first page.
    auto again = page(folder);
    again->show();
    ASSERT_TRUE(settled(*again));
    EXPECT_TRUE(again->card().isEmpty());
}

// One page goes through a chain of edits, each starting from the names the one before it left
// behind.
TEST_F(CallPageTest, RenameMergeAndTheirMenus) {
    const QString other = makeCall("2026-03-01_09-00-00", {{0, 1, two, "x"}});
    const QString folder = makeCall("2026-03-01_10-00-00", three,
                                    R"({"duration_sec": 60, "attendees": ["Анна", "Пётр", "Я"]})");
    calls = {record(other), record(folder)};
    auto p = page(folder);
    p->show();
    ASSERT_TRUE(settled(*p));
    // The own voice can be a target for others but has no choices of its own, neither to merge
    // into nor to be renamed to. It is also left out of the attendees offered for others.
    EXPECT_EQ(p->mergeChoices(one), (QStringList{me, two}));
    EXPECT_EQ(p->mergeChoices(me), QStringList());
    EXPECT_EQ(p->attendeeChoices(one), (QStringList{anna, QStringLiteral(u"Пётр")}));
    EXPECT_EQ(p->attendeeChoices(me), QStringList());

    p->startRename(one);
    EXPECT_EQ(p->renaming(), one);
    EXPECT_EQ(p->newName(), QString());
    // Blank or unchanged: the field closes and nothing changes.
    const auto files = editedFiles(folder);
    for (const char* text : {"", "  \n", "Собеседник 1"}) {
        p->startRename(one);
        p->commitRename(one, QString::fromUtf8(text));
        EXPECT_FALSE(p->renaming());
        EXPECT_FALSE(p->undo());
    }
    EXPECT_EQ(editedFiles(folder), files);

    // A name the application keeps for itself: an error, every file as before.
    p->commitRename(one, QStringLiteral(u" Говорящий 5 "));
    ASSERT_TRUE(settled(*p));
    EXPECT_EQ(p->error(), QStringLiteral(u"Имя «Говорящий 5» занято приложением"));
    EXPECT_EQ(editedFiles(folder), files);
    EXPECT_FALSE(p->undo());

    p->commitRename(one, QStringLiteral(u" Анна "));
    ASSERT_TRUE(settled(*p));
    EXPECT_EQ(p->undoText(), QStringLiteral(u"Говорящий 1 теперь Анна"));
    EXPECT_FALSE(p->error());
    p->setCall(record(folder));
    ASSERT_TRUE(settled(*p));
    EXPECT_EQ(p->speakers(), (QStringList{me, anna, two}));
    EXPECT_EQ(p->turns()[1].speaker, anna);

    // Renaming a named speaker to an automatic label merges the automatic one into the name.
    p->commitRename(anna, two);
    ASSERT_TRUE(settled(*p));
    EXPECT_EQ(p->undoText(), QStringLiteral(u"Говорящий 2 теперь Анна"));
    p->setCall(record(folder));
    ASSERT_TRUE(settled(*p));
    EXPECT_EQ(p->speakers(), (QStringList{me, anna}));
    // Both edits that succeeded asked for the list of calls to be read again. It is a lower bound,
    // so further requests do not fail the test.
    EXPECT_GE(callReloads, 2);
}

// A name pasted with a line break is saved on one line, so each rename after it reaches both
// transcript files: transcript.md's turn line stays one line that the library reads back. A call
// whose label was saved with the break before is renamed in transcript.md all the same.
TEST_F(CallPageTest, APastedNameIsOneLineInBothTranscriptFiles) {
    // Looks at the second phrase, the one whose speaker is renamed throughout this test.
    const auto speakerOf = [](const QString& folder) {
        return TranscriptFile::decode(readFile(folder + "/transcript.json"))->segments.at(1).speaker;
    };
    const auto markdown = [](const QString& folder) { return QString::fromUtf8(readFile(folder + "/transcript.md")); };
    const QString folder = makeCall("2026-03-01_10-00-00", three);
    auto p = page(folder);
    p->show();
    ASSERT_TRUE(settled(*p));
    // The rows form a chain: the second starts from the name the first one saved. A line break,
    // whether one character or two, becomes a single space, and the line separator at the end is
    // trimmed away.
    const struct {
        QString from, typed, saved;
    } renames[] = {
        {one, QStringLiteral(u"Анна\nПетрова"), QStringLiteral(u"Анна Петрова")},
        {QStringLiteral(u"Анна Петрова"), QStringLiteral(u" Анна\r\nИванова\u2028"), QStringLiteral(u"Анна Иванова")},
    };
    for (const auto& r : renames) {
        SCOPED_TRACE(r.saved.toStdString());
        p->startRename(r.from);
        p->commitRename(r.from, r.typed);
        ASSERT_TRUE(settled(*p));
        EXPECT_FALSE(p->error()) << p->error()->toStdString();
        EXPECT_EQ(p->undoText(), speakerDisplayName(r.from) + QStringLiteral(u" теперь ") + r.saved);
        EXPECT_EQ(speakerOf(folder), r.saved);
        // The search begins with a line break and runs into the spoken text, so it matches only if
        // the whole name stands on the turn's own line.
        EXPECT_TRUE(markdown(folder).contains(QStringLiteral(u"\n**[00:10] ") + r.saved + QStringLiteral(u":** Здравствуйте")))
            << markdown(folder).toStdString();
        p->setCall(record(folder));
        ASSERT_TRUE(settled(*p));
        EXPECT_EQ(p->speakers(), (QStringList{me, r.saved, two}));
    }
    // The heading and the first two turns each end with a line break and a blank line, which makes
    // six, and the last turn adds one. An eighth would mean that a name had brought its break
    // along.
    EXPECT_EQ(markdown(folder).count(QLatin1Char('\n')), 7) << "a heading, three turns, blank lines between";

    // Here the label with the break is already in the files, so the turn's opening covers two
    // lines of transcript.md. The check below makes sure the case is really set up before the
    // rename is tried.
    const QString broken = QStringLiteral(u"Анна\nПетрова");
    const QString old = makeCall("2026-03-01_11-00-00", {{0, 4, me, "Привет"}, {10, 14, broken, "Здравствуйте"}});
    ASSERT_TRUE(markdown(old).contains(QStringLiteral(u"] Анна\nПетрова:** ")));
    auto q = page(old);
    q->show();
    ASSERT_TRUE(settled(*q));
    q->commitRename(broken, anna);
    ASSERT_TRUE(settled(*q));
    EXPECT_EQ(speakerOf(old), anna);
    // The two broken lines must come back as one. Matching the end of the file also shows that
    // nothing of the old label was left behind it.
    EXPECT_TRUE(markdown(old).endsWith(QStringLiteral(u"\n\n**[00:10] Анна:** Здравствуйте\n"))) << markdown(old).toStdString();
}

// Covers dropping one speaker's chip on another, and whether a name leaves the voice library when
// it is merged away.
TEST_F(CallPageTest, TheForgetFlagAndDrops) {
    const QString vera = QStringLiteral(u"Вера");
    const QString other = makeCall("2026-03-01_09-00-00", {{0, 1, anna, "x"}});
    const QString folder = makeCall("2026-03-01_10-00-00", {{0, 4, me, "a"}, {10, 14, anna, "b"}, {20, 24, vera, "c"}});
    writeReport(folder, {{anna, voice()}, {vera, voice()}});
    SpeakersKit::savePrivate(VoiceLibrary{{anna, voice()}, {vera, voice()}}, root() + "/voices.json");
    auto p = page(folder);
    p->show();
    ASSERT_TRUE(settled(*p));

    struct Drop {
        QStringList texts;
        QString target;
    };
    // Refused drops: nothing dragged, the own voice dragged, a speaker dropped on itself, and text
    // that names no speaker of this call.
    for (const Drop& d : {Drop{{}, anna}, Drop{{me}, anna}, Drop{{anna}, anna}, Drop{{"чужой текст"}, anna}})
        EXPECT_FALSE(p->dropSpeaker(d.texts, d.target)) << d.texts.value(0).toStdString();
    EXPECT_FALSE(p->undo());

    p->setDropTarget(true, me);
    EXPECT_EQ(p->dropTarget(), me);
    p->setDropTarget(false, anna);  // leaving another chip keeps it
    EXPECT_EQ(p->dropTarget(), me);
    p->setDropTarget(false, me);
    EXPECT_FALSE(p->dropTarget());

    // Into "Я": the transcript changes, the speaker analysis and the library do not.
    const QByteArray speakers = readFile(folder + "/speakers.json");
    // Both files are read before the drop so that they can be compared byte for byte. The own
    // voice comes from its own track, so merging into it must not touch the analysis or the stored
    // voices.
    const QByteArray library = readFile(root() + "/voices.json");
    ASSERT_TRUE(p->dropSpeaker({anna}, me));
    ASSERT_TRUE(settled(*p));
    EXPECT_EQ(p->undoText(), QStringLiteral(u"Анна теперь Я"));
    EXPECT_EQ(readFile(folder + "/speakers.json"), speakers);
    EXPECT_EQ(readFile(root() + "/voices.json"), library);
    p->setCall(record(folder));
    ASSERT_TRUE(settled(*p));
    EXPECT_EQ(p->speakers(), (QStringList{me, vera}));
    // The merge below needs Анна to be a speaker of this call again, so the drop is undone and the
    // record is read anew.
    p->undoLast();
    ASSERT_TRUE(settled(*p));
    p->setCall(record(folder));
    ASSERT_TRUE(settled(*p));

    const auto libraryNames = [&] {
        QStringList names;
        const VoiceLibrary stored = SpeakersKit::loadPrivate<VoiceLibrary>(root() + "/voices.json").value_or(VoiceLibrary{});
        for (const auto& [name, v] : stored) names.append(name);
        return names;
    };
    struct Case {
        std::vector<CallRecord> calls;
        QStringList library;
    };
    // The merged name stays in the library while another known call still uses it. With both calls
    // listed Анна is kept beside Вера; with this call alone nobody else has the name and only Вера
    // remains.
    for (const Case& c : {Case{{record(other), record(folder)}, {vera, anna}}, Case{{record(folder)}, {vera}}}) {
        calls = c.calls;
        p->merge(anna, vera);
        ASSERT_TRUE(settled(*p));
        EXPECT_EQ(p->undoText(), QStringLiteral(u"Анна теперь Вера"));
        // Both lists are sorted because the test is about which names are stored, not about their
        // order.
        QStringList names = libraryNames();
        names.sort();
        QStringList want = c.library;
        want.sort();
        EXPECT_EQ(names, want);
        // Undo also brings back the library, so the second case starts from the same files as the
        // first.
        p->undoLast();
        ASSERT_TRUE(settled(*p));
        ASSERT_FALSE(p->undo());
        p->setCall(record(folder));
        ASSERT_TRUE(settled(*p));
    }
}

// A turn can hold several phrases, so giving it to another speaker has to rewrite each phrase in
// it and leave the speaker's other turns alone.
TEST_F(CallPageTest, Reassignment) {
    // b1 and b2 are half a second apart and join into one turn. The phrase of the third voice,
    // from 4 to 4.5 s, lies inside b2's time and must not split that turn or be taken into it.
    const QString folder = makeCall("2026-03-01_10-00-00", {{0, 2, me, "a"},
                                                            {2.5, 3, one, "b1"},
                                                            {3.5, 5, one, "b2"},
                                                            {4, 4.5, two, "c"},
                                                            {20, 22, one, "d"}});
    auto p = page(folder);
    p->show();
    ASSERT_TRUE(settled(*p));
    ASSERT_EQ(p->turns().size(), 4u);  // b1 and b2 form one turn
    const Turn b = p->turns()[1];
    EXPECT_EQ(b.speaker, one);
    EXPECT_EQ(p->reassignChoices(b.id), (QStringList{me, two}));

    p->reassign(b.id, two);
    ASSERT_TRUE(settled(*p));
    EXPECT_EQ(p->undoText(), QStringLiteral(u"Реплика 00:02: теперь Говорящий 2"));
    const struct {
        const char* text;
        QString speaker;
    } expected[] = {{"a", me}, {"b1", two}, {"b2", two}, {"c", two}, {"d", one}};
    // The result is read from the file by phrase: b1 and b2 have moved, while d, a separate turn
    // of the same speaker, keeps its label.
    const std::vector<TranscriptFile::Phrase> phrases = TranscriptFile::tryRead(folder)->segments;
    ASSERT_EQ(phrases.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(phrases[i].text, QString::fromUtf8(expected[i].text));
        EXPECT_EQ(phrases[i].speaker, expected[i].speaker) << expected[i].text;
    }

    // One speaker: no choices. An old call without transcript.json: the library's error, files as before.
    const QString single = makeCall("2026-03-01_11-00-00", {{0, 2, me, "a"}});
    auto s = page(single);
    s->show();
    ASSERT_TRUE(settled(*s));
    EXPECT_EQ(s->reassignChoices(0), QStringList());
    // With the phrase file gone the page can still show the turns from transcript.md, but a
    // reassignment has no phrases to change and ends with an error.
    QFile::remove(single + "/transcript.json");
    s->setCall(record(single));
    ASSERT_TRUE(settled(*s));
    s->loadData();
    ASSERT_TRUE(settled(*s));
    ASSERT_EQ(s->turns().size(), 1u);  // read from transcript.md
    s->reassign(0, one);
    ASSERT_TRUE(settled(*s));
    EXPECT_EQ(s->error(), QStringLiteral(u"У этой старой записи нет нужного файла. Расшифруй её заново."));
    EXPECT_FALSE(s->undo());
}

TEST_F(CallPageTest, UndoTakesBackTheLastEditOnly) {
    const QString folder = makeCall("2026-03-01_10-00-00", three);
    writeReport(folder, {{one, voice()}, {two, voice()}});
    auto p = page(folder);
    p->show();
    ASSERT_TRUE(settled(*p));
    p->commitRename(one, anna);
    ASSERT_TRUE(settled(*p));
    p->setCall(record(folder));
    ASSERT_TRUE(settled(*p));
    // This is the state undo has to return to: the rename in place and the merge taken back.
    // Comparing with the original files would miss an undo that went too far.
    const auto afterRename = editedFiles(folder);
    p->merge(two, anna);
    ASSERT_TRUE(settled(*p));
    p->setCall(record(folder));
    ASSERT_TRUE(settled(*p));
    ASSERT_NE(editedFiles(folder), afterRename);

    // A failed edit keeps the banner of the good one.
    p->commitRename(anna, QStringLiteral(u"Собеседник 9"));
    ASSERT_TRUE(settled(*p));
    EXPECT_TRUE(p->error());
    EXPECT_EQ(p->undoText(), QStringLiteral(u"Говорящий 2 теперь Анна"));

    p->undoLast();
    ASSERT_TRUE(settled(*p));
    EXPECT_EQ(editedFiles(folder), afterRename);
    // There is a single step of undo: once the merge is taken back, the earlier rename is not
    // offered.
    EXPECT_FALSE(p->undo());
    EXPECT_TRUE(p->error());  // the failure's line stays
}

TEST_F(CallPageTest, UndoRefusesWhenTheFilesMovedOnAndGoesWithAJobThatRewroteThem) {
    const QString folder = makeCall("2026-03-01_10-00-00", three);
    auto p = page(folder);
    p->show();
    ASSERT_TRUE(settled(*p));

    // Something else rewrote a file after the edit: the refusal says why and ends the entry,
    // and every file stays as it is.
    p->commitRename(one, anna);
    ASSERT_TRUE(settled(*p));
    ASSERT_TRUE(p->undo());
    // The rename did not write this file, so its appearance alone has to count as a change.
    // Restoring the snapshot now would lose what another writer had stored.
    writeFile(folder + "/summary.json", R"({"title": "", "line": "", "summary": [], "tasks": []})");
    const auto moved = editedFiles(folder);
    p->undoLast();
    ASSERT_TRUE(settled(*p));
    EXPECT_FALSE(p->undo());
    EXPECT_EQ(p->errorText(), QStringLiteral(u"Эту правку уже не отменить: файлы звонка изменились после неё."));
    EXPECT_EQ(editedFiles(folder), moved);
    EXPECT_EQ(TranscriptFile::tryRead(folder)->segments[1].speaker, anna);

    // States of the call that leave the files alone keep the entry; edits wait meanwhile.
    p->commitRename(two, QStringLiteral(u"Пётр"));
    ASSERT_TRUE(settled(*p));
    ASSERT_TRUE(p->undo());
    const auto renamed = editedFiles(folder);
    // Any change of status may come from a job that wrote files. A queued one has not, so after
    // the reload the entry must still be there.
    p->setStatus(CallStatus::queued());
    ASSERT_TRUE(settled(*p));
    EXPECT_TRUE(p->undo());
    EXPECT_FALSE(p->editable());
    // Each kind of edit is tried while the page is locked, and one comparison afterwards shows
    // that none of them reached the files.
    p->commitRename(me, QStringLiteral(u"Олег"));
    p->merge(anna, me);
    p->reassign(0, anna);
    p->undoLast();
    ASSERT_TRUE(settled(*p));
    EXPECT_EQ(editedFiles(folder), renamed);
    p->setStatus(CallStatus::working(10));
    ASSERT_TRUE(settled(*p));
    EXPECT_TRUE(p->undo());
    // The job rewrote the transcript: the entry goes with its last state.
    TranscriptFile rewritten = *TranscriptFile::tryRead(folder);
    // Only the text changes and the speakers stay, so the entry must go because the file's content
    // differs, not because a name has disappeared.
    rewritten.segments[0].text = QStringLiteral(u"Заново расшифровано");
    rewritten.save(folder);
    // The spy is made just before the last status, so what it counts belongs to that step and not
    // to the edits above.
    QSignalSpy undoSignals(p.get(), &CallPage::undoChanged);
    p->setStatus(CallStatus::ready());
    ASSERT_TRUE(settled(*p));
    EXPECT_FALSE(p->undo());
    EXPECT_GE(undoSignals.count(), 1);
    EXPECT_TRUE(p->editable());
}

// An edit that waits for the voice library, held by another copy of the program, while the
// window closes or another call's page takes its place: a rename asked for meanwhile is refused
// and keeps its field; once the lock is let go the edit is written whole and the list reloaded,
// and its banner, which belonged to the page as it was shown, never comes.
TEST_F(CallPageTest, AnEditThatOutlivesItsShowingIsWrittenWhole) {
    // The lock belongs to the directory that holds voices.json, not to the call's folder.
    const QString lockRoot = QFileInfo(VoiceLibraryFile::ofRecordings().path()).path();
    for (const bool pageGoes : {false, true}) {
        SCOPED_TRACE(pageGoes ? "another call's page" : "the window closed");
        const QString folder = makeCall(pageGoes ? "2026-03-01_11-00-00" : "2026-03-01_10-00-00", three);
        writeReport(folder, {{one, voice()}});
        auto p = page(folder);
        p->show();
        ASSERT_TRUE(settled(*p));
        // With the lock held elsewhere the rename cannot finish, so saving() stays true for as
        // long as the test needs. Without it the edit could be over before the page is hidden.
        VoiceLockHolder holder(lockRoot);
        ASSERT_TRUE(holder.holds());
        p->commitRename(one, anna);
        ASSERT_TRUE(p->saving());

        p->startRename(two);
        p->commitRename(two, QStringLiteral(u"Вера"));
        EXPECT_EQ(p->renaming(), two);
        EXPECT_EQ(p->error(), QStringLiteral(u"Подожди: прошлая правка ещё сохраняется."));

        // Read before the page goes, so the wait below cannot be satisfied by a reload that came
        // earlier.
        const int reloads = callReloads;
        p->hide();
        // In this round the page object itself is destroyed with the edit pending, so the edit
        // must not depend on the page to finish.
        if (pageGoes) p.reset();
        ASSERT_TRUE(holder.release());
        // There may be no page left to wait on, so the request to reload the calls serves as the
        // sign that the edit is written.
        ASSERT_TRUE(waitUntil([&] { return callReloads > reloads; }));
        const std::vector<TranscriptFile::Phrase> phrases = TranscriptFile::tryRead(folder)->segments;
        EXPECT_EQ(phrases[1].speaker, anna);
        // The rename that was refused while the first was being saved must not be carried out
        // later.
        EXPECT_EQ(phrases[2].speaker, two);
        EXPECT_TRUE(VoiceLibraryFile::ofRecordings().loadOrEmpty().contains(anna));
        // The hidden page is still there. It must show no banner from the late result, and the
        // message about waiting must be gone too.
        if (p) {
            ASSERT_TRUE(settled(*p));
            EXPECT_FALSE(p->undo());
            EXPECT_FALSE(p->error());
        }
    }
}

TEST_F(CallPageTest, AnUndoThatCannotDeleteAFileReportsIt) {
    const QString folder = makeCall("2026-03-01_10-00-00", three);
    auto p = page(folder);
    p->show();
    ASSERT_TRUE(settled(*p));
    ASSERT_FALSE(QFile::exists(root() + "/voices.json"));
    // Written after the page has loaded. The rename still has to find the voice here, otherwise
    // voices.json would not appear below.
    writeReport(folder, {{one, voice()}});
    // The rename teaches the library the voice: voices.json is new, and undo must remove it.
    p->commitRename(one, anna);
    ASSERT_TRUE(settled(*p));
    ASSERT_TRUE(QFile::exists(root() + "/voices.json"));
    Unremovable stuck(root() + "/voices.json");
    // Some systems and users can remove the file regardless; the test is skipped there because the
    // failure it needs cannot be produced.
    if (!stuck.works()) GTEST_SKIP() << "no way to make a file unremovable here";
    p->undoLast();
    ASSERT_TRUE(settled(*p));
    // The error and the entry stand side by side: an undo that did not complete is reported but
    // not used up.
    EXPECT_TRUE(p->error());
    EXPECT_TRUE(p->undo()) << "the banner stays for another try";
}

TEST_F(CallPageTest, DeleteCountsOnlyWhenNothingIsLeftAtThePath) {
    const QString folder = makeCall("2026-03-01_10-00-00", three);
    auto p = page(folder);
    p->show();
    ASSERT_TRUE(settled(*p));
    // Refused (the trash may well hold an older call of that name): the page stays with the reason.
    notice = QStringLiteral(u"Звонок ещё расшифровывается, удали его чуть позже");
    p->deleteCall();
    EXPECT_EQ(deleted, QStringList{"2026-03-01_10-00-00"});
    EXPECT_EQ(leaves, 0);
    EXPECT_EQ(p->error(), notice);

    // The test empties the path itself. The notice from before is still set, yet the page now
    // leaves, so what counts is the folder being gone and not the message.
    QDir(folder).removeRecursively();
    p->deleteCall();
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(CallPage::deleteTooltip(), QStringLiteral(u"Удалить: звонок переедет в корзину на 30 дней"));
}

TEST_F(CallPageTest, FailureNotes) {
    const QString folder = makeCall("2026-03-01_10-00-00");
    auto p = page(folder, CallStatus::failed(QStringLiteral(u"Нет МОДЕЛИ для расшифровки")));
    // One size stands for a track with sound and the other for a file too small to hold any. The
    // limit lies somewhere between 100 and 20000 bytes.
    const QByteArray big(20000, 'x'), small(100, 'x');
    // A missing or tiny track decides the note before the message is looked at. With both tracks
    // present, a message about the missing model is shown as it is, and one in technical words is
    // replaced by a general line.
    const struct {
        QByteArray me, them;
        QString message, note;
    } cases[] = {
        {{}, {}, "x", QStringLiteral(u"Звук не записался.")},
        {small, big, "x", QStringLiteral(u"Твой микрофон не записался. Собеседники записаны, их можно расшифровать.")},
        {big, small, "x", QStringLiteral(u"Звук собеседников не записался. Твой голос записан, его можно расшифровать.")},
        {big, big, QStringLiteral(u"Нет МОДЕЛИ"), QStringLiteral(u"Нет МОДЕЛИ")},
        {big, big, "helper failed", QStringLiteral(u"Запись цела. Попробуй ещё раз.")},
    };
    for (const auto& c : cases) {
        for (const auto& [name, bytes] : {std::pair{"me.m4a", c.me}, std::pair{"them.m4a", c.them}}) {
            // Each case clears the track first, so a file from the case before cannot leak into
            // one that expects it to be missing.
            QFile::remove(folder + "/" + name);
            if (!bytes.isEmpty()) writeFile(folder + "/" + name, bytes);
        }
        EXPECT_EQ(p->failureNote(c.message), c.note);
    }
    p->transcribe();
    EXPECT_EQ(transcribed, QStringList{folder});
}

TEST(TurnListRows, RowsAndTheActiveRow) {
    TurnList list;
    // The tester watches each signal of the model and aborts the program on a broken contract, so
    // mistakes that the checks below do not look for are caught as well.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The second turn starts at 3725 s, which is one hour, two minutes and five seconds, so its
    // clock needs the hour part.
    std::vector<Turn> turns = turnsOf({{5, 6, me}, {3725, 3727, one}, {4000, 4001, anna}});
    turns[1].text = QStringLiteral("b");
    list.setTurns(turns);
    ASSERT_EQ(list.rowCount(), 3);
    const QModelIndex row = list.index(1);
    EXPECT_EQ(row.data(TurnList::NameRole), QStringLiteral(u"Говорящий 1"));
    EXPECT_EQ(row.data(TurnList::ClockRole), QStringLiteral("1:02:05"));
    EXPECT_EQ(row.data(TurnList::TextRole), QStringLiteral("b"));
    EXPECT_TRUE(list.index(0).data(TurnList::MineRole).toBool());
    EXPECT_FALSE(row.data(TurnList::MineRole).toBool());

    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    list.setActive(1);
    list.setActive(2);
    list.setActive(std::nullopt);
    QList<int> rows;
    for (const auto& args : changed) rows.append(args[0].value<QModelIndex>().row());
    // Moving the mark signals the row that loses it and then the row that gains it: 1 on, 1 off
    // and 2 on, then 2 off. A row missing here would keep a stale highlight.
    EXPECT_EQ(rows, (QList<int>{1, 1, 2, 2}));
    EXPECT_FALSE(list.index(2).data(TurnList::ActiveRole).toBool());
    EXPECT_EQ(list.rowOf(2), 2);
    // An id that is not in the list gives -1, which callers have to check before they scroll to
    // it.
    EXPECT_EQ(list.rowOf(9), -1);
}

// A new list of turns changes only the rows that differ, never the whole list.
TEST(TurnListRows, NewTurnsChangeOnlyTheRowsThatDiffer) {
    // Builds one turn per letter, so a case can be written as two short strings. The id is the
    // position and shifts when a letter before it goes, while the start is the letter's code: "b"
    // starts at 98 wherever it stands.
    const auto turns = [](const QString& letters) {
        std::vector<Turn> out;
        // A turn keeps its times when others come or go: they follow from its letter.
        for (const QChar c : letters) out.push_back(Turn{int(out.size()), double(c.unicode()), c.unicode() + 0.5, me, QString(c)});
        return out;
    };
    struct Case {
        const char* what;
        QString from, to;
        QList<int> changed, removed, inserted;  // first rows of the signals, in order
    };
    // Equal rows at both ends are kept and just the middle is exchanged. From "abcde" to "aXde"
    // the ends "a" and "de" stay, so of the middle "bc" row 1 is changed into X and row 2 is
    // removed. To "abXYde" the middle is "c": row 2 is changed and row 3 inserted.
    const std::vector<Case> cases{
        {"nothing new", "abcde", "abcde", {}, {}, {}},
        {"one text", "abcde", "abXde", {2}, {}, {}},
        {"two turns become one", "abcde", "aXde", {1}, {2}, {}},
        {"a turn split in two", "abcde", "abXYde", {2}, {}, {3}},
        {"a turn at the end", "abc", "abcd", {}, {}, {3}},
        {"the first turn gone", "abcd", "bcd", {}, {0}, {}},
        {"all gone", "abc", "", {}, {0}, {}},
        {"from none", "", "ab", {}, {}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TurnList list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
        list.setTurns(turns(c.from));
        // The spies start after the first list is in, so they record the second setTurns() alone.
        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged), removed(&list, &QAbstractItemModel::rowsRemoved),
            inserted(&list, &QAbstractItemModel::rowsInserted), reset(&list, &QAbstractItemModel::modelReset);
        const std::vector<Turn> next = turns(c.to);
        list.setTurns(next);
        EXPECT_EQ(reset.count(), 0);
        // dataChanged carries a model index as its first argument, while rowsRemoved and
        // rowsInserted carry the parent first and the row number second.
        const auto firstRows = [](const QSignalSpy& spy, bool index) {
            QList<int> out;
            for (const auto& args : spy) out << (index ? args[0].value<QModelIndex>().row() : args[1].toInt());
            return out;
        };
        // Rows behind an insertion or removal get new ids although their content is the same.
        // Signals for the id alone are left out, otherwise "the first turn gone" would count each
        // remaining row as changed.
        QList<int> contentChanges;
        for (const auto& args : changed)
            if (args[2].value<QList<int>>() != QList<int>{TurnList::TurnIdRole}) contentChanges << args[0].value<QModelIndex>().row();
        EXPECT_EQ(contentChanges, c.changed);
        EXPECT_EQ(firstRows(removed, false), c.removed);
        EXPECT_EQ(firstRows(inserted, false), c.inserted);
        ASSERT_EQ(list.rowCount(), int(next.size()));
        // Right signals do not prove right data, so each row is compared with the new list, ids
        // included.
        for (int r = 0; r < list.rowCount(); ++r) {
            EXPECT_EQ(list.index(r).data(TurnList::TurnIdRole).toInt(), next[size_t(r)].id);
            EXPECT_EQ(list.index(r).data(TurnList::TextRole).toString(), next[size_t(r)].text);
            EXPECT_EQ(list.index(r).data(TurnList::StartRole).toDouble(), next[size_t(r)].start);
        }
    }
}

// A summary locks the page through setJobs() and not through the status, so the same refusals have
// to hold on this path.
TEST_F(CallPageTest, NothingWritesWhileTheCallIsSummarised) {
    const QString folder = makeCall("2026-03-01_10-00-00", three);
    hintAnna(folder);
    auto p = page(folder);
    p->show();
    ASSERT_TRUE(settled(*p));
    ASSERT_EQ(p->card().value("kind"), "hint");
    p->setJobs(true, false);
    const auto files = editedFiles(folder);
    p->refuseCard();
    // Confirming would rename the speaker and refusing would write names.json. Both must do
    // nothing, and the card stays for after the job.
    p->confirmCard();
    EXPECT_FALSE(p->dropSpeaker({one}, two));
    EXPECT_EQ(editedFiles(folder), files);
    EXPECT_EQ(p->card().value("kind"), "hint");
    // With no sound the timeline still lies within its width.
    for (const QVariant& bar : p->timelineBars(300)) {
        const QVariantMap b = bar.toMap();
        EXPECT_LE(b.value("x").toDouble() + b.value("width").toDouble(), 300.0);
    }
    EXPECT_EQ(p->timelineBars(300).size(), 1);  // only the turn that starts within the first second
    // With no sound loaded the duration is zero, and the playhead must stand at the left edge.
    EXPECT_EQ(p->playheadAt(300, p->player()->time(), p->player()->duration(), 1), 0.0);

    // An entry made before the job stays through a job that left its files alone, and goes with
    // one that wrote them.
    p->setJobs(false, false);
    ASSERT_TRUE(settled(*p));
    p->commitRename(two, QStringLiteral(u"Пётр"));
    ASSERT_TRUE(settled(*p));
    ASSERT_TRUE(p->undo());
    p->setJobs(true, false);
    EXPECT_FALSE(p->editable());
    p->setJobs(false, false);
    ASSERT_TRUE(settled(*p));
    // The job has ended but wrote nothing, so the files still match what the edit left and undo
    // remains possible.
    EXPECT_TRUE(p->undo());
    p->setJobs(true, false);
    ASSERT_TRUE(settled(*p));
    // Stands in for the job's own write. It also replaces the hint stored at the start, so the
    // content really differs from what the edit left.
    writeFile(folder + "/names.json", R"({"hints": [], "dismissed": []})");
    p->setJobs(false, false);
    ASSERT_TRUE(settled(*p));
    EXPECT_FALSE(p->undo());
}
