// The recording lifecycle of the model on a stand-in recorder: what a start records, the tick's
// rules, the finish, and quitting while a start or a stop runs.
#include "CallRecord.h"
#include "CoreTestSupport.h"

#include "SpeakersKit.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <cmath>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// Awaits a task of the model's; `done` turns true once it has finished.
QCoro::Task<void> noteWhenDone(QCoro::Task<void> task, bool& done) {
    co_await std::move(task);
    done = true;
}

// The diarizer names one speaker over the whole block; the quick check hears nobody.
Answer wholeBlock(int index, const std::vector<float>& samples, int) {
    if (index == 1) return NoSpeech{};
    return std::vector<DiarizedSegment>{{QStringLiteral("A"), axis(1), 0.0f, float(samples.size()) / 16000.0f}};
}

std::vector<float> sound(size_t count) {
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = 0.3f * float(std::sin(double(i) * 0.05)) + 0.05f;
    return v;
}

audio::AudioProcess player(bool own = false) { return audio::AudioProcess{{QStringLiteral("player")}, false, true, own}; }

TEST_F(ModelTest, AStartRecordsTitleApplicationAndMeetingInTheMetadata) {
    make();
    const CallApp zoom = app("zoom", "Zoom"), chrome = app("chrome", "Chrome", true);
    const Meeting meet = meeting(QStringLiteral(u"Планёрка"), {QStringLiteral(u"Ника")}, QStringLiteral("Meet"));
    const Meeting plain = meeting(QStringLiteral(u"Синк"), {QStringLiteral(u"Ника")});
    const struct {
        const char* name;
        std::optional<CallApp> given, detected;
        std::optional<Meeting> meeting;
        std::optional<QString> appName;
    } cases[] = {
        {"nothing", {}, {}, {}, {}},
        {"the detected application", {}, zoom, {}, QStringLiteral("Zoom")},
        {"a browser in a meeting with a service", chrome, {}, meet, QStringLiteral("Meet")},
        {"a browser in a meeting without one", chrome, {}, plain, QStringLiteral("Chrome")},
        {"an application in a meeting with a service", zoom, {}, meet, QStringLiteral("Zoom")},
        {"only the meeting's service", {}, {}, meet, QStringLiteral("Meet")},
    };
    Meeting later = meeting(QStringLiteral(u"Обед"));
    later.start = QDateTime::currentDateTime().addSecs(3600);
    later.end = later.start.addSecs(1800);
    for (const auto& c : cases) {
        detector->app = c.detected;
        model->setArmed(later);
        model->setNotice(QStringLiteral("old"));
        prompts().show(IslandPanel::record());
        sounds.clear();
        recorder->metaWrites.clear();
        record(c.given, c.meeting);
        EXPECT_EQ(session().appName(), c.appName) << c.name;
        EXPECT_EQ(prompts().panel(), IslandPanel::none()) << c.name;
        EXPECT_EQ(model->notice(), std::nullopt) << c.name;
        EXPECT_EQ(sounds, std::vector<std::string>{"message"}) << c.name;
        EXPECT_EQ(recorder->metaWrites, QStringList{"recording.json"}) << c.name;
        nlohmann::json expected = {{"title", session().title().toStdString()}};
        if (c.appName) expected["app"] = c.appName->toStdString();
        if (c.meeting) {
            EXPECT_EQ(session().title(), c.meeting->title) << c.name;
            EXPECT_EQ(session().attendees(), c.meeting->attendees) << c.name;
            expected["calendarEventId"] = c.meeting->id.toStdString();
            expected["attendees"] = {"Ника"};
            expected["calendarSeries"] = {c.meeting->series.first().toStdString()};
        } else {
            // The armed meeting is an hour away and the calendar has none.
            EXPECT_TRUE(session().title().startsWith(QStringLiteral(u"Звонок "))) << c.name;
        }
        EXPECT_EQ(recorder->extra, expected) << c.name;
        EXPECT_EQ(model->armed(), std::nullopt) << c.name;
        stopAndWait();
    }
}

// Whatever gives the meeting, its texts go into the metadata within their bounds, cleaned of
// what would turn or hide them: the title as long as a title may be, the attendees as many as a
// meeting may have and each as long as a name, the keys as digests.
TEST_F(ModelTest, AMeetingsTextsGoIntoTheMetadataWithinTheirBounds) {
    make();
    Meeting huge = meeting(QStringLiteral(u"Созвон ") + QString(700000, QChar(u'ы')), {}, QStringLiteral("Zoom"));
    for (int i = 0; i < 300; ++i) huge.attendees.append(QStringLiteral(u"Гость\u202E ") + QString(150, QChar(u'я')));
    huge.id = QString(5000, QLatin1Char('i'));
    huge.series = {QString(5000, QLatin1Char('s')), QStringLiteral("short")};
    record(std::nullopt, huge);
    const QString title = QStringLiteral(u"Созвон ") + QString(193, QChar(u'ы'));
    EXPECT_EQ(session().title(), title);
    const nlohmann::json& extra = recorder->extra;
    EXPECT_EQ(QString::fromStdString(extra.at("title")), title);
    ASSERT_EQ(extra.at("attendees").size(), 250u);
    for (const auto& a : extra.at("attendees"))
        EXPECT_EQ(QString::fromStdString(a), QStringLiteral(u"Гость ") + QString(94, QChar(u'я')));
    EXPECT_LE(extra.at("calendarEventId").get<std::string>().size(), 256u);
    ASSERT_EQ(extra.at("calendarSeries").size(), 2u);
    EXPECT_LE(extra.at("calendarSeries")[0].get<std::string>().size(), 256u);
    EXPECT_EQ(extra.at("calendarSeries")[1], "short");
    EXPECT_LT(extra.dump().size(), size_t(256) << 10);
    stopAndWait();
}

TEST_F(ModelTest, AnArmedMeetingIsUsedOnlyWhileItIsOnOrClose) {
    make();
    const QDateTime now = QDateTime::currentDateTime();
    Meeting ended = meeting(QStringLiteral(u"Прошла")), soon = meeting(QStringLiteral(u"Скоро")),
            late = meeting(QStringLiteral(u"Позже"));
    ended.start = now.addSecs(-3600), ended.end = now.addSecs(-60);
    soon.start = now.addSecs(200), soon.end = now.addSecs(2000);
    late.start = now.addSecs(400), late.end = now.addSecs(2000);
    calendar->current = meeting(QStringLiteral(u"Текущая"));
    for (const auto& [armed, title] : {std::pair{ended, QStringLiteral(u"Текущая")}, std::pair{soon, QStringLiteral(u"Скоро")},
                                       std::pair{late, QStringLiteral(u"Текущая")}}) {
        model->setArmed(armed);
        record();
        EXPECT_EQ(session().title(), title) << armed.title.toStdString();
        stopAndWait();
    }
}

// The start may wait (for a sound server that does not answer): the hot key, the menu and the
// stop still answer meanwhile. A second start does nothing; a stop ends the recording as soon as
// it has begun, and finds nothing to stop when the start fails.
TEST_F(ModelTest, AStopAskedDuringAStartEndsTheRecordingOnceItHasBegunAndAFailedStartShowsTheRecordPanel) {
    make();
    const struct {
        const char* name;
        std::function<void()> stopAsked;
    } ways[] = {
        {"the hot key or the menu", [&] { model->toggleRecording(); }},
        {"the stop", [&] { model->stopRecording(); }},
    };
    for (const auto& way : ways) {
        recorder->startDoor = std::make_shared<Door>();
        const int starts = recorder->starts, stops = recorder->stops;
        model->startRecording();
        model->startRecording();
        way.stopAsked();
        way.stopAsked();
        EXPECT_TRUE(session().isBusy() && session().isStarting()) << way.name;
        EXPECT_FALSE(session().isRecording()) << way.name;
        recorder->startDoor->open();
        await([&] { return recorder->stops == stops + 1 && !session().isRecording() && !session().isBusy(); }, way.name);
        EXPECT_EQ(recorder->starts, starts + 1) << way.name;
        EXPECT_FALSE(session().isStarting()) << way.name;
    }

    recorder->startDoor = std::make_shared<Door>();
    recorder->startFails = QStringLiteral(u"Микрофон недоступен");
    model->startRecording();
    model->toggleRecording();
    recorder->startDoor->open();
    await([&] { return !session().isBusy(); }, "the failed start");
    EXPECT_FALSE(session().isRecording());
    EXPECT_EQ(recorder->stops, 2);
    EXPECT_EQ(model->notice(), QStringLiteral(u"Микрофон недоступен"));
    EXPECT_EQ(prompts().panel(), IslandPanel::record());
}

TEST_F(ModelTest, ADamagedVoiceLibraryIsShownAfterTheStartAndLogged) {
    make();
    writeFile(root() + QStringLiteral("/voices.json"), "{not json");
    StderrCapture err;
    record();
    const QString expected = QStringLiteral(u"Файл повреждён или не читается: ") + root() + QStringLiteral("/voices.json");
    EXPECT_EQ(model->notice(), expected);
    EXPECT_TRUE(err.text().contains(QStringLiteral(u"Zelmor: голоса: ") + expected)) << err.text().toStdString();
}

TEST_F(ModelTest, TheExpectedNamesAreTheInvitedOnesTheLibraryKnows) {
    make(true);
    writeLibrary({QStringLiteral(u"Лев"), QStringLiteral(u"Ника")});
    record(std::nullopt, meeting(QStringLiteral(u"Созвон"), {QStringLiteral(u"Гена"), QStringLiteral(u"Лев")}));
    ASSERT_TRUE(session().live());
    EXPECT_EQ(lastExpected, (std::set<QString>{QStringLiteral(u"Лев")}));
}

TEST_F(ModelTest, TheTickCountsWholeSecondsAndRewritesTheRecordingFileEveryTen) {
    make();
    record();
    const double start = clock;
    recorder->metaWrites.clear();
    for (double t : {0.2, 9.9, 10.0, 10.4, 19.99, 20.0, 20.2, 30.5}) {
        clock = start + t;
        session().tick();
        EXPECT_EQ(session().elapsed(), int(t)) << t;
    }
    EXPECT_EQ(recorder->metaWrites, (QStringList{"recording.json", "recording.json", "recording.json"}));
}

TEST_F(ModelTest, WhoSpeaksFollowsTheLevels) {
    make();
    record();
    const QString other = QStringLiteral(u"Собеседник");
    const struct {
        const char* name;
        float them, me;
        QStringList heard;
        std::optional<double> liveAge;  // seconds since the live name was reported
        std::optional<QString> speaking;
    } cases[] = {
        {"the other side loud enough", 0.5f, 0.6f, {}, {}, other},
        {"the user louder", 0.5f, 0.7f, {}, {}, QStringLiteral(u"Я")},
        {"one name heard", 0.5f, 0.1f, {QStringLiteral(u"Ника")}, {}, QStringLiteral(u"Ника")},
        {"two names heard", 0.5f, 0.1f, {QStringLiteral(u"Ника"), QStringLiteral(u"Лев")}, {}, other},
        {"a live name 4.9 s old", 0.5f, 0.1f, {}, 4.9, QStringLiteral(u"Гена")},
        {"a live name 5 s old", 0.5f, 0.1f, {}, 5.0, other},
        {"the user alone", 0.0f, 0.3f, {}, {}, QStringLiteral(u"Я")},
    };
    for (const auto& c : cases) {
        for (const QString& name : c.heard) session().addHeard(name);
        if (c.liveAge) {
            session().setLiveName(QStringLiteral(u"Гена"));
            clock += *c.liveAge;
        }
        recorder->them = c.them;
        recorder->me = c.me;
        recorder->fedAt = clock;
        session().tick();
        EXPECT_EQ(session().speaking(), c.speaking) << c.name;
        stopAndWait();
        record();
    }
    // Nobody: the last speaker stays for 0.9 s.
    recorder->me = 0.3f;
    recorder->fedAt = clock;
    session().tick();
    recorder->me = 0.1f;
    recorder->them = 0.1f;
    clock += 0.8;
    session().tick();
    EXPECT_EQ(session().speaking(), std::optional<QString>(QStringLiteral(u"Я")));
    clock += 0.2;
    session().tick();
    EXPECT_EQ(session().speaking(), std::nullopt);
}

TEST_F(ModelTest, AStalledMicrophoneIsCheckedOnEveryTickUntilItIsBack) {
    make();
    record();
    // The ticks come as the timer gives them, every 0.2 s; the last buffer came between two.
    recorder->fedAt = clock - 0.1;
    const auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            clock += 0.2;
            session().tick();
        }
    };
    ticks(14);
    EXPECT_FALSE(session().micStalled());
    EXPECT_EQ(recorder->micChecks, 0);
    ticks(2);
    EXPECT_TRUE(session().micStalled());
    EXPECT_EQ(recorder->micChecks, 2);
    recorder->fedAt = clock;
    session().tick();
    EXPECT_FALSE(session().micStalled());
    EXPECT_EQ(recorder->micChecks, 2);
}

// A disk that refuses the recording's writes is said at once, on the island, and blamed on no
// device: the microphone, whose track stops growing, is neither called stalled nor reopened, and
// the other side is not called unheard. Once writing goes on, the watch is as before.
TEST_F(ModelTest, AFailingDiskIsSaidAtOnceAndBlamedOnNoDevice) {
    make();
    record();
    const double start = clock;
    recorder->fedAt = clock;
    detector->processes = {player()};
    const QString problem =
        QStringLiteral(u"Звонок не записывается на диск «/home» (свободно 0 КБ): на диске не осталось места.");
    int failing = 0;
    QObject::connect(&session(), &RecordingSession::writesFailing, [&] { ++failing; });
    recorder->problem = problem;
    for (int i = 0; i < 60; ++i) {  // 12 s of ticks with nothing written
        clock += 0.2;
        session().tick();
        EXPECT_FALSE(session().micStalled()) << clock - start << " s";
        if (i == 0) {
            EXPECT_EQ(session().writeProblem(), std::optional<QString>(problem));
            EXPECT_EQ(prompts().panel(), IslandPanel::record());
        }
    }
    EXPECT_EQ(recorder->micChecks, 0);
    EXPECT_FALSE(session().noSystemAudio());
    EXPECT_EQ(failing, 1);
    // The user closed the panel: a changed free room does not open it again.
    prompts().show(IslandPanel::none());
    recorder->problem = problem + QStringLiteral(" ");
    session().tick();
    EXPECT_EQ(prompts().panel(), IslandPanel::none());

    // Room again: the microphone that still gives nothing is the microphone's fault.
    recorder->problem.reset();
    clock += 0.2;
    session().tick();
    EXPECT_EQ(session().writeProblem(), std::nullopt);
    EXPECT_TRUE(session().micStalled());
    EXPECT_EQ(recorder->micChecks, 1);
}

// The program itself stood still for 20 s (stopped, in a debugger, swapped out): its first tick
// comes that late, and the microphone's sound of that time is still waiting to be read. That is
// no microphone fault; a microphone that then stays silent for 3 s of the program's time is.
TEST_F(ModelTest, AProgramThatStoodStillIsNoMicrophoneFault) {
    make();
    record();
    recorder->fedAt = clock;
    session().tick();
    clock += 20;
    session().tick();
    EXPECT_FALSE(session().micStalled());
    EXPECT_EQ(recorder->micChecks, 0);
    const auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            clock += 0.2;
            session().tick();
        }
    };
    clock += 0.1;  // the timer finds its step again
    session().tick();
    ticks(14);
    EXPECT_FALSE(session().micStalled());
    EXPECT_EQ(recorder->micChecks, 0);
    ticks(1);
    EXPECT_TRUE(session().micStalled());
    EXPECT_EQ(recorder->micChecks, 1);
}

TEST_F(ModelTest, MissingSystemAudioIsFlaggedAfterEightSecondsOfAnotherPlayer) {
    make();
    record();
    const double start = clock;
    recorder->fedAt = 1e9;  // the microphone is fine throughout
    const auto at = [&](double t) {
        clock = start + t;
        session().tick();
    };
    detector->processes = {player(true)};  // only this program plays: nothing is missing
    at(1);
    at(12);
    EXPECT_FALSE(session().noSystemAudio());
    detector->processes = {player(true), player()};
    at(13);  // first seen
    at(21);
    EXPECT_FALSE(session().noSystemAudio());
    at(22);
    EXPECT_TRUE(session().noSystemAudio());
    detector->processes.clear();
    at(23);
    EXPECT_TRUE(session().noSystemAudio());  // nobody plays: the flag stays
    recorder->heard = true;
    at(24);
    EXPECT_FALSE(session().noSystemAudio());
}

TEST_F(ModelTest, TheFinishReportsItsWarningKeepsTheHistoryPanelAndQueuesAsTheSettingSays) {
    make();
    const struct {
        bool autoTranscribe;
        IslandPanel panel, after;
        std::optional<QString> warning;
    } cases[] = {
        {true, IslandPanel::history(), IslandPanel::history(), std::nullopt},
        // A warning stays on screen until it is seen, over whatever the island showed.
        {false, IslandPanel::call(app("zoom", "Zoom")), IslandPanel::record(),
         QStringLiteral(u"Системный звук не записался")},
        {true, IslandPanel::history(), IslandPanel::record(),
         QStringLiteral(u"Часть записи потеряна: микрофон — 9 с (звук не поступал).")},
    };
    for (const auto& c : cases) {
        model->settings().setAutoTranscribe(c.autoTranscribe);
        record();
        prompts().show(c.panel);
        recorder->stopWarning = c.warning;
        sounds.clear();
        transcriber->enqueued.clear();
        const int before = listings;
        stopAndWait();
        EXPECT_FALSE(session().isRecording() || session().isBusy());
        EXPECT_EQ(prompts().panel(), c.after);
        EXPECT_EQ(model->notice(), c.warning);
        EXPECT_EQ(sounds, std::vector<std::string>{"complete"});
        EXPECT_EQ(transcriber->enqueued, c.autoTranscribe ? QStringList{recorder->folder()} : QStringList{});
        await([&] { return listings > before; }, "the reload after the stop");
    }
}

TEST_F(ModelTest, TheLiveAnalysisIsSavedBeforeTheCallIsQueued) {
    script.answer = wholeBlock;
    make(true);
    record();
    recorder->feedThem(sound(80000));
    stopAndWait();
    const QString file = recorder->folder() + QStringLiteral("/speakers.json");
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_FALSE(SpeakersKit::loadPrivate<Report>(file)->segments.empty());
    EXPECT_EQ(transcriber->enqueued, QStringList{recorder->folder()});

    // No speech at all: no file; the transcription's own pass makes it later.
    script.answer = [](int, const std::vector<float>&, int) -> Answer { return NoSpeech{}; };
    record();
    recorder->feedThem(sound(80000));
    stopAndWait();
    EXPECT_FALSE(QFileInfo::exists(recorder->folder() + QStringLiteral("/speakers.json")));
}

TEST_F(ModelTest, AQuitDuringAStopWaitsForTheWholeFinishAndEveryCallerSharesIt) {
    script.answer = wholeBlock;
    make(true);
    record();
    recorder->feedThem(sound(80000));
    recorder->stopDoor = std::make_shared<Door>();
    sounds.clear();
    model->stopRecording();
    EXPECT_TRUE(session().isBusy() && session().isRecording());
    bool quit = false, second = false;
    QCoro::Task<void> q = noteWhenDone(session().quit(), quit);
    QCoro::Task<void> s = noteWhenDone(session().finish(true), second);
    model->startRecording();  // once the quit has begun, nothing starts
    waitUntil([] { return false; }, 200);
    EXPECT_FALSE(quit || second);
    recorder->stopDoor->open();
    await([&] { return quit && second; }, "the quit and the second stop");
    EXPECT_TRUE(QFileInfo::exists(recorder->folder() + QStringLiteral("/speakers.json")));
    EXPECT_EQ(recorder->stops, 1);
    EXPECT_EQ(recorder->starts, 1);
    EXPECT_EQ(sounds, std::vector<std::string>{"complete"});
    // The quit finishes without transcription, also a stop asked for before it.
    EXPECT_TRUE(transcriber->enqueued.isEmpty());
}

TEST_F(ModelTest, AQuitDuringAStartEndsItAtOnce) {
    make();
    // The start hangs, as on a sound server that does not answer; only a cancel ends it.
    recorder->startDoor = std::make_shared<Door>();
    prompts().show(IslandPanel::none());
    sounds.clear();
    model->startRecording();
    await([&] { return recorder->starts == 1; }, "the recorder's start");
    bool quit = false;
    QCoro::Task<void> q = noteWhenDone(session().quit(), quit);
    await([&] { return quit; }, "the quit");
    EXPECT_TRUE(recorder->cancelled);
    EXPECT_EQ(recorder->starts, 1);
    EXPECT_EQ(recorder->stops, 0);
    EXPECT_FALSE(session().isRecording() || session().isBusy());
    // Nothing of the start is shown on the way out.
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_EQ(prompts().panel(), IslandPanel::none());
    EXPECT_TRUE(sounds.empty());
    EXPECT_TRUE(transcriber->enqueued.isEmpty());
    model->startRecording();
    EXPECT_FALSE(session().isBusy());
    EXPECT_EQ(recorder->starts, 1);
}

TEST_F(ModelTest, AStartThatWinsTheRaceWithTheQuitIsFinishedWithoutTranscription) {
    make();
    recorder->startDoor = std::make_shared<Door>();
    recorder->ignoresCancel = true;  // it had already started when the cancel came
    model->startRecording();
    await([&] { return recorder->starts == 1; }, "the recorder's start");
    bool quit = false;
    QCoro::Task<void> q = noteWhenDone(session().quit(), quit);
    waitUntil([] { return false; }, 100);
    EXPECT_FALSE(quit);
    recorder->startDoor->open();
    await([&] { return quit; }, "the quit");
    EXPECT_EQ(recorder->starts, 1);
    EXPECT_EQ(recorder->stops, 1);
    EXPECT_FALSE(session().isRecording() || session().isBusy());
    EXPECT_TRUE(transcriber->enqueued.isEmpty());
}

TEST_F(ModelTest, AStopThatFailsLeavesTheModelIdleWithTheFailureAsItsWarning) {
    make();
    record();
    recorder->stopThrows = true;
    stopAndWait();
    EXPECT_FALSE(session().isRecording() || session().isBusy());
    EXPECT_EQ(model->notice(), QStringLiteral("stop broke"));
    recorder->stopThrows = false;
    record();
    EXPECT_EQ(recorder->starts, 2);
}

TEST_F(ModelTest, ACallStillFinishingCannotBeDeleted) {
    script.answer = wholeBlock;
    BlockingGate diarizing;
    script.diarizeGate = &diarizing;
    make(true);
    record();
    recorder->feedThem(sound(80000));
    model->stopRecording();
    await([&] { return !session().isRecording() && !session().isBusy() && diarizing.waiting(); }, "the finish's analysis");
    reload();
    const QString name = QFileInfo(recorder->folder()).fileName();
    const auto find = [&] {
        return *std::find_if(model->calls().begin(), model->calls().end(), [&](const CallRecord& c) { return c.id() == name; });
    };
    model->deleteCall(find());
    EXPECT_EQ(model->notice(), QStringLiteral(u"Звонок ещё расшифровывается, удали его чуть позже"));
    diarizing.open();
    await([&] { return QFileInfo::exists(recorder->folder() + QStringLiteral("/speakers.json")); }, "the analysis");
    waitUntil([&] { return transcriber->enqueued.size() == 1; }, 20000);
    transcriber->states.clear();  // the stand-in queue took nothing
    model->deleteCall(find());
    EXPECT_EQ(model->notice(), QStringLiteral(u"«Звонок» в корзине, его можно восстановить"));
}

}  // namespace
