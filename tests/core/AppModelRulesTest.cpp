// The application model's rules on stand-in services: settings, panels and prompts, offers,
// voices and names, the lists with their operations, reloads and the debug words.
#include "CallRecord.h"
#include "CoreTestSupport.h"
#include "TrashedCall.h"

#include "CallLibrary.h"
#include "CallTrash.h"
#include "DemoData.h"
#include "StorageInfo.h"

#include <QDateTime>
#include <QDir>
#include <QSettings>
#include <QTimer>
#include <chrono>
#include <thread>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// Labels of this shape belong to the application: the naming test types one with the number 5 and
// expects a refusal. Here they stand for voices nobody has named yet.
const QString one = QStringLiteral(u"Собеседник 1");
const QString two = QStringLiteral(u"Собеседник 2");

// The time is fixed at 12, so two voices built from the same id and guess are meant to compare
// equal. That is how the tests state an expected voice panel without keeping the object they
// passed in.
NewVoice voice(const QString& id, std::optional<QString> guess = std::nullopt) {
    NewVoice v;
    v.id = id;
    v.at = 12;
    v.guess = std::move(guess);
    return v;
}

// Keeps the order of the list, so a comparison of ids checks the sorting as well as the content.
QStringList ids(const std::vector<CallRecord>& calls) {
    QStringList out;
    for (const CallRecord& c : calls) out << c.id();
    return out;
}

QStringList ids(const std::vector<TrashedCall>& calls) {
    QStringList out;
    for (const TrashedCall& c : calls) out << c.id();
    return out;
}

// Counts one signal of an object.
struct Count {
    // The slot reaches this counter through its address, so a Count has to stay where it was
    // declared while signals are being counted.
    int n = 0;
    template <typename T>
    Count(T& object, void (T::*signal)()) {
        QObject::connect(&object, signal, [this] { ++n; });
    }
};

// Works on two levels: the getters show the defaults, then a second QSettings reads the file to
// show that the setters have already written to it.
TEST_F(ModelTest, SettingsReadTheirDefaultsAndWriteEveryChangeAtOnce) {
    make();
    Settings& settings = model->settings();
    EXPECT_TRUE(settings.autoTranscribe());
    EXPECT_TRUE(settings.detectCalls());
    EXPECT_TRUE(settings.showIdleIsland());
    EXPECT_EQ(settings.language(), QStringLiteral("ru"));
    Count changed(settings, &Settings::detectCallsChanged);
    settings.setDetectCalls(false);
    // The same value a second time is no change: the signal count below must stay at 1, not reach
    // 2.
    settings.setDetectCalls(false);
    settings.setLanguage(QStringLiteral("auto"));
    settings.setShowIdleIsland(false);
    EXPECT_EQ(changed.n, 1);
    // Opened while the model's own settings object is still alive and without any explicit flush
    // in between, so a value that was merely held in memory would be missing here.
    const QSettings stored(scratch.filePath(QStringLiteral("Zelmor.conf")), QSettings::IniFormat);
    EXPECT_EQ(stored.value(QStringLiteral("detectCalls")), QVariant(false));
    EXPECT_EQ(stored.value(QStringLiteral("language")), QVariant(QStringLiteral("auto")));
    EXPECT_EQ(stored.value(QStringLiteral("showIdleIsland")), QVariant(false));
    // This setting was read above but never set. Reading a default must not store it.
    EXPECT_FALSE(stored.contains(QStringLiteral("autoTranscribe")));
}

// Takes a prompt through its three ends: replaced by another panel, expired while shown, and
// closed by a real timer. The first two call promptExpired by hand, so they need no waiting.
TEST_F(ModelTest, APromptClosesByItsOwnTimerOnlyWhileItIsShown) {
    make();
    const IslandPanel offer = IslandPanel::call(app("zoom", "Zoom"));
    model->setNotice(QStringLiteral("note"));
    prompts().prompt(offer, 45);
    EXPECT_EQ(prompts().panel(), offer);
    // The deadline is counted on the fixture's clock variable: 45 seconds after its present value.
    EXPECT_EQ(prompts().promptDeadline(), std::optional<double>(clock + 45));

    // Another panel in the meantime: the old prompt's expiry changes nothing.
    prompts().show(IslandPanel::record());
    // A plain panel has no time limit, so showing one also takes away the deadline of the prompt
    // before it.
    EXPECT_EQ(prompts().promptDeadline(), std::nullopt);
    // The expiry names the panel it belongs to. It is compared with what is shown, and the record
    // panel does not match the offer.
    prompts().promptExpired(offer);
    EXPECT_EQ(prompts().panel(), IslandPanel::record());

    // Still shown: the expiry closes it, and "none" clears the notice.
    prompts().prompt(offer, 45);
    // The same call as before, now with its own panel on display, so this time it takes effect.
    prompts().promptExpired(offer);
    EXPECT_EQ(prompts().panel(), IslandPanel::none());
    EXPECT_EQ(model->notice(), std::nullopt);

    // The real timer, a short one: it fires and closes the prompt; once replaced, it never fires.
    prompts().prompt(offer, 0.05);
    // The limit of 0.05 seconds runs in real time, unlike the deadlines above, which are compared
    // with the fixture's clock.
    await([&] { return prompts().panel() == IslandPanel::none(); }, "the prompt's timer");
    prompts().prompt(offer, 0.05);
    prompts().show(IslandPanel::history());
    // The condition can never hold, so this waits out its 300 milliseconds, six times the 50 of
    // the replaced timer. A timer that survived the replacement would have closed the history
    // panel by then.
    waitUntil([] { return false; }, 300);  // well past the replaced timer
    EXPECT_EQ(prompts().panel(), IslandPanel::history());
}

TEST_F(ModelTest, CallApplicationsAreOfferedAsTheSettingAndTheArmedMeetingSay) {
    make();
    const CallApp zoom = app("zoom", "Zoom");
    // An armed meeting outweighs the switched-off detection: the last row is offered although
    // detect is false.
    const struct {
        const char* name;
        bool detect;
        bool armed;
        bool offered;
    } cases[] = {
        {"detection on", true, false, true},
        {"detection off", false, false, false},
        {"detection off, a meeting armed", false, true, true},
    };
    for (const auto& c : cases) {
        // Every row starts from a closed panel. Otherwise an offer left by the row before could
        // pass for this row's result.
        prompts().show(IslandPanel::none());
        model->settings().setDetectCalls(c.detect);
        model->setArmed(c.armed ? std::optional<Meeting>(meeting("Обед")) : std::nullopt);
        model->callAppStarted(zoom);
        EXPECT_EQ(prompts().panel(), c.offered ? IslandPanel::call(zoom) : IslandPanel::none()) << c.name;
        if (c.offered) {
            EXPECT_EQ(prompts().promptDeadline(), std::optional<double>(clock + 45)) << c.name;
        }
    }
    // The offer closes when its application ends; another application's end leaves it open.
    model->callAppEnded(app("slack", "Slack"));
    // Relies on the last row of the table, which leaves the offer for this application open.
    EXPECT_EQ(prompts().panel(), IslandPanel::call(zoom));
    model->callAppEnded(zoom);
    EXPECT_EQ(prompts().panel(), IslandPanel::none());

    // While recording the first application becomes the recording's, without any offer.
    model->setArmed(std::nullopt);
    // The armed meeting and the offer are both gone by now, so an offer appearing below could only
    // come from the applications starting during the recording.
    record();
    model->callAppStarted(zoom);
    model->callAppStarted(app("slack", "Slack"));
    EXPECT_EQ(prompts().panel(), IslandPanel::none());
    // The second application does not take the place of the first one.
    EXPECT_EQ(session().recordingApp(), std::optional<CallApp>(zoom));
}

// The quiet time runs from the last moment the other side was heard. The question needs both
// conditions: more than ten seconds of quiet, and the end of the very application that is being
// recorded.
TEST_F(ModelTest, TheEndOfTheRecordedApplicationIsAskedAboutAfterTenQuietSeconds) {
    make();
    const CallApp zoom = app("zoom", "Zoom");
    record(zoom);
    // A level above zero followed by a tick is what counts as hearing the other side. Setting the
    // level alone would record no time.
    recorder->them = 0.5f;
    clock += 1;
    session().tick();  // the other side heard now
    recorder->them = 0;
    // Three seconds and eleven lie on the two sides of the ten-second limit. The middle row has
    // waited long enough but ends the wrong application.
    const struct {
        double later;
        const CallApp ended;
        bool asked;
    } cases[] = {
        {3, zoom, false},
        {11, app("slack", "Slack"), false},
        {11, zoom, true},
    };
    // The rows count from this fixed moment and do not add up: the second one runs at 11 seconds
    // after the speech, not at 3 + 11 = 14.
    const double heardAt = clock;
    for (const auto& c : cases) {
        prompts().show(IslandPanel::none());
        clock = heardAt + c.later;
        model->callAppEnded(c.ended);
        EXPECT_EQ(prompts().panel(), c.asked ? IslandPanel::callEnded(zoom) : IslandPanel::none()) << c.later;
        if (c.asked) {
            // The question stays for 15 seconds, shorter than the 45 of an offer for a started
            // application.
            EXPECT_EQ(prompts().promptDeadline(), std::optional<double>(clock + 15));
        }
    }
}

// A meeting is offered for its title, for its participants, for its third detail or because it is
// armed. The title «Обед» alone gives no reason, so it serves as the neutral one in the rows that
// test the others.
TEST_F(ModelTest, MeetingsAreOfferedWhenTheyLookLikeCallsOrAreArmed) {
    make();
    const Meeting lunch = meeting(QStringLiteral(u"Обед"));
    // The second row shows that the title is matched regardless of case and with other words after
    // it.
    const struct {
        Meeting m;
        bool armed;
        bool offered;
    } cases[] = {
        {meeting(QStringLiteral(u"Созвон")), false, true},
        {meeting(QStringLiteral(u"СОЗВОН с Ниной")), false, true},
        {meeting(QStringLiteral(u"Встреча с командой")), false, true},
        {lunch, false, false},
        {lunch, true, true},
        {meeting(QStringLiteral(u"Обед"), {QStringLiteral(u"Ника")}), false, true},
        {meeting(QStringLiteral(u"Обед"), {}, QStringLiteral("Meet")), false, true},
    };
    for (const auto& c : cases) {
        prompts().show(IslandPanel::none());
        model->setArmed(c.armed ? std::optional<Meeting>(c.m) : std::nullopt);
        model->meetingSoon(c.m);
        EXPECT_EQ(prompts().panel(), c.offered ? IslandPanel::meeting(c.m) : IslandPanel::none()) << c.m.title.toStdString();
        if (c.offered) {
            // The offer of a meeting stays for 180 seconds.
            EXPECT_EQ(prompts().promptDeadline(), std::optional<double>(clock + 180));
        }
    }
    // The last row left its offer open, so the empty panel expected below needs that offer gone
    // too, besides the new meeting being ignored. The title used here would be offered if nothing
    // were recorded.
    model->setArmed(std::nullopt);
    record();
    model->meetingSoon(meeting(QStringLiteral(u"Созвон")));
    EXPECT_EQ(prompts().panel(), IslandPanel::none());
}

// Voices form a queue. The first is shown at once if no panel is open, and the next one comes up
// when the current prompt expires or nextVoice is called.
TEST_F(ModelTest, NewVoicesArePromptedOneAtATimeAndWaitBehindAnOpenPanel) {
    make();
    prompts().addNewVoice(voice(one));  // nothing is recorded: dropped
    EXPECT_TRUE(prompts().voices().empty());

    record();
    prompts().addNewVoice(voice(one));
    prompts().addNewVoice(voice(two));
    EXPECT_EQ(prompts().panel(), IslandPanel::newVoice(voice(one)));
    EXPECT_EQ(prompts().promptDeadline(), std::optional<double>(clock + 15));
    // Both voices count as heard straight away, although the second has not been prompted yet.
    EXPECT_EQ(session().heard(), (QStringList{one, two}));
    // The expiry of a voice prompt moves on to the waiting voice instead of closing the panel.
    prompts().promptExpired(IslandPanel::newVoice(voice(one)));
    EXPECT_EQ(prompts().panel(), IslandPanel::newVoice(voice(two)));
    // With the queue empty, moving on closes the panel.
    prompts().nextVoice();
    EXPECT_EQ(prompts().panel(), IslandPanel::none());

    // Behind the history panel a voice waits until a voice prompt moves on.
    prompts().show(IslandPanel::history());
    prompts().addNewVoice(voice(QStringLiteral(u"Собеседник 3")));
    EXPECT_EQ(prompts().panel(), IslandPanel::history());
    // An explicit step to the next voice does replace the history panel, which the arrival of the
    // voice did not.
    prompts().nextVoice();
    EXPECT_EQ(prompts().panel(), IslandPanel::newVoice(voice(QStringLiteral(u"Собеседник 3"))));
}

// The rows build on one another. The heard list starts as the two labels, the first row turns the
// second label into «Гена», and the two refused rows must leave that result untouched for the last
// one.
TEST_F(ModelTest, NamingAVoiceTrimsTheNameAndRenamesItInTheHeardList) {
    make();
    record();
    prompts().addNewVoice(voice(one));
    prompts().addNewVoice(voice(two, QStringLiteral(u"Олег")));
    EXPECT_EQ(prompts().guess(two), std::optional<QString>(QStringLiteral(u"Олег")));
    // The last row, traced: the list is label 1, «Гена». The existing «Гена» is removed, then
    // label 1 becomes «Гена», which leaves one entry instead of two equal ones. The blank name in
    // the row before is trimmed to nothing, hence the empty quotes in its notice.
    const struct {
        NewVoice v;
        QString typed;
        QStringList heard;
        std::optional<QString> notice;
    } cases[] = {
        {voice(two), QStringLiteral(u"  Гена \n"), {one, QStringLiteral(u"Гена")}, std::nullopt},
        {voice(one), QStringLiteral(u"Собеседник 5"), {one, QStringLiteral(u"Гена")},
         QStringLiteral(u"Имя «Собеседник 5» занято приложением")},
        {voice(one), QStringLiteral("   "), {one, QStringLiteral(u"Гена")}, QStringLiteral(u"Имя «» занято приложением")},
        // A later voice of the same name: the earlier entry goes before the label is replaced.
        {voice(one), QStringLiteral(u"Гена"), {QStringLiteral(u"Гена")}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Naming finishes later, so a marker is set first. Success clears the notice and a refusal
        // replaces it. Either way the marker disappears, and the wait below can tell that the
        // naming is done.
        model->setNotice(QStringLiteral("before"));
        prompts().nameVoice(c.v, c.typed);
        await([&] { return model->notice() != std::optional<QString>(QStringLiteral("before")); }, "the naming");
        EXPECT_EQ(session().heard(), c.heard) << c.typed.toStdString();
        EXPECT_EQ(model->notice(), c.notice) << c.typed.toStdString();
    }
    // Once the voice has its name, the guess stored for its label is gone.
    EXPECT_EQ(prompts().guess(two), std::nullopt);

    // A failed rename in the call folder leaves the list and the panel as they were.
    prompts().addNewVoice(voice(QStringLiteral(u"Собеседник 3")));
    // Taken before the naming starts, so that the comparison at the end shows the panel did not
    // move on.
    const IslandPanel shown = prompts().panel();
    // Invalid JSON in the recording's own folder makes the rename fail there, after the name
    // itself has been accepted.
    writeFile(recorder->folder() + QStringLiteral("/transcript.json"), "{damaged");
    prompts().nameVoice(voice(QStringLiteral(u"Собеседник 3")), QStringLiteral(u"Лев"));
    // The last row above ended with no notice, so any text that appears now comes from this
    // failure.
    await([&] { return model->notice().has_value(); }, "the failed naming");
    // Only the start is compared, since the text goes on with details that this test does not fix.
    EXPECT_TRUE(model->notice()->startsWith(QStringLiteral(u"Файл повреждён или не читается: "))) << model->notice()->toStdString();
    EXPECT_EQ(session().heard(), (QStringList{QStringLiteral(u"Гена"), QStringLiteral(u"Собеседник 3")}));
    EXPECT_EQ(prompts().panel(), shown);
}

// Refusing the guess keeps the voice but drops the suggested name: the same panel comes back with
// the guess empty. Its 15-second limit is lifted too, because typing a name may take longer.
TEST_F(ModelTest, ARefusedGuessAsksForANameWithoutTimeLimit) {
    make();
    record();
    const NewVoice maybe = voice(one, QStringLiteral(u"Олег Лунин"));
    prompts().addNewVoice(maybe);
    prompts().denyGuess(maybe);
    EXPECT_EQ(prompts().guess(one), std::nullopt);
    EXPECT_EQ(prompts().panel(), IslandPanel::newVoice(voice(one)));
    EXPECT_EQ(prompts().promptDeadline(), std::nullopt);
}

TEST_F(ModelTest, ParticipantsInvitedAndKnownNames) {
    make();
    const QString gena = QStringLiteral(u"Гена"), nika = QStringLiteral(u"Ника"), lev = QStringLiteral(u"Лев");
    // The library knows one name only, which matters for the order of the invited names further
    // down.
    writeLibrary({lev});
    record(std::nullopt, meeting(QStringLiteral(u"Созвон"), {nika, gena}));
    session().addHeard(gena);
    session().addHeard(one);
    session().addHeard(gena);
    // Heard names come first in the order they were first heard, and the repeated one appears
    // once. The invited name that was not heard follows, marked false.
    EXPECT_EQ(session().participants(), (std::vector<Participant>{{gena, true}, {one, true}, {nika, false}}));
    stopAndWait();

    // Not heard yet: those the library does not know first, each group in the invitation's order.
    record(std::nullopt, meeting(QStringLiteral(u"Созвон"), {gena, nika, lev}));
    // A new recording begins with an empty heard list. Names from the previous one must not carry
    // over.
    EXPECT_TRUE(session().heard().isEmpty());
    session().addHeard(nika);
    // One of the three invited names has been heard and drops out. Of the remaining two, the first
    // is new to the library and the second is known to it.
    EXPECT_EQ(prompts().invitedNames(), (QStringList{gena, lev}));
    stopAndWait();

    // Ten library names, two heard, one invited: the first six of the seven others.
    writeLibrary({"Анна", "Борис", "Вера", "Гена", "Дина", "Егор", "Жанна", "Зоя", "Илья", "Кира"});
    record(std::nullopt, meeting(QStringLiteral(u"Созвон"), {QStringLiteral(u"Вера")}));
    session().addHeard(QStringLiteral(u"Анна"));
    session().addHeard(QStringLiteral(u"Борис"));
    EXPECT_EQ(prompts().knownNames(), (QStringList{"Гена", "Дина", "Егор", "Жанна", "Зоя", "Илья"}));
}

// A call that is queued, being transcribed or being summarized stays where it is and the notice
// gives the reason. In every other row it moves to the trash. A failed transcription must not
// block the deletion, or such a call could not be removed.
TEST_F(ModelTest, DeleteIsRefusedWhileTheCallIsStillWorkedOn) {
    make();
    const QString refusedText = QStringLiteral(u"Звонок ещё расшифровывается, удали его чуть позже");
    const QString summaryText = QStringLiteral(u"Итоги ещё считаются, удали звонок чуть позже");
    const struct {
        const char* name;
        std::optional<CallStatus> state;
        bool summarizing;
        std::optional<QString> refused;
    } cases[] = {
        {"queued", CallStatus::queued(), false, refusedText},
        {"working", CallStatus::working(40), false, refusedText},
        {"summary running", std::nullopt, true, summaryText},
        {"failed", CallStatus::failed(QStringLiteral("x")), false, std::nullopt},
        {"ready", CallStatus::ready(), false, std::nullopt},
        {"never processed", std::nullopt, false, std::nullopt},
    };
    int second = 0;
    for (const auto& c : cases) {
        // Gives every row a call of its own: the counter is padded to two digits, so the first
        // name ends in 01.
        const QString name = QStringLiteral("2026-02-01_10-00-%1").arg(++second, 2, 10, QLatin1Char('0'));
        makeCall(name);
        reload();
        // A copy, because the reload after the deletion may replace the list it was found in.
        const CallRecord call = *std::find_if(model->calls().begin(), model->calls().end(),
                                              [&](const CallRecord& r) { return r.id() == name; });
        // The transcriber's state is keyed by the call's id, which is its folder name, and has to
        // be in place before the deletion asks about it.
        if (c.state) transcriber->states[name] = *c.state;
        if (c.summarizing) transcriber->summarizing.insert(name);
        model->deleteCall(call);
        reload();
        const bool inCalls = ids(model->calls()).contains(name);
        if (c.refused) {
            EXPECT_EQ(model->notice(), c.refused) << c.name;
            EXPECT_TRUE(inCalls) << c.name;
        } else {
            EXPECT_EQ(model->notice(), QStringLiteral(u"«Звонок» в корзине, его можно восстановить")) << c.name;
            EXPECT_FALSE(inCalls) << c.name;
            EXPECT_TRUE(ids(model->trash()).contains(name)) << c.name;
        }
    }
}

// Covers one call with a transcript, one without and one known to the transcriber. The last has no
// transcript file, so its status can come from nowhere but the transcriber.
TEST_F(ModelTest, StatusIsTheTranscribersElseWhetherThereIsATranscript) {
    make();
    const QString withText = makeCall(QStringLiteral("2026-02-01_10-00-01"));
    writeFile(withText + QStringLiteral("/transcript.md"), "# Звонок\n");
    makeCall(QStringLiteral("2026-02-01_10-00-02"));
    makeCall(QStringLiteral("2026-02-01_10-00-03"));
    reload();
    transcriber->states[QStringLiteral("2026-02-01_10-00-03")] = CallStatus::working(12);
    std::map<QString, CallStatus> got;
    // Collecting by id keeps the checks independent of the order in which the calls are listed.
    for (const CallRecord& c : model->calls()) got[c.id()] = model->status(c);
    EXPECT_EQ(got[QStringLiteral("2026-02-01_10-00-01")], CallStatus::ready());
    EXPECT_EQ(got[QStringLiteral("2026-02-01_10-00-02")], CallStatus::audioOnly());
    EXPECT_EQ(got[QStringLiteral("2026-02-01_10-00-03")], CallStatus::working(12));
}

// Follows the notice through three operations: a successful restore clears it, a failed one sets
// it, and a successful rename leaves it alone.
TEST_F(ModelTest, RestoreEraseAndRenameReportThroughTheNotice) {
    make();
    for (int i = 1; i <= 3; ++i) makeCall(QStringLiteral("2026-02-01_10-00-0%1").arg(i));
    reload();
    // A copy, since the loop deletes the very calls it walks over.
    const std::vector<CallRecord> calls = model->calls();
    for (const CallRecord& c : calls) model->deleteCall(c);
    reload();
    // Stops the test here if the trash is not filled, because the first element is used right
    // below.
    ASSERT_EQ(model->trash().size(), 3u);

    // A call of the same name came back meanwhile: the restore is refused.
    const TrashedCall first = model->trash().front();
    makeCall(first.id());
    model->restore(first);
    EXPECT_EQ(model->notice(), QStringLiteral(u"Не восстановил: В истории уже есть запись с таким именем"));
    // With the folder of the same name out of the way, the same trashed call can be restored. The
    // refused attempt must therefore have left it in the trash.
    QDir(root() + QLatin1Char('/') + first.id()).removeRecursively();
    model->restore(first);
    EXPECT_EQ(model->notice(), std::nullopt);
    reload();
    EXPECT_TRUE(ids(model->calls()).contains(first.id()));

    // Erasing three where the second is no trashed call: the others go, the notice tells.
    makeCall(QStringLiteral("2026-02-01_10-00-09"));
    reload();
    std::vector<TrashedCall> chosen = model->trash();
    ASSERT_EQ(chosen.size(), 2u);
    // Copies a real trashed call but points it at a folder among the ordinary calls, which erase
    // has to refuse.
    TrashedCall stray = chosen.front();
    stray.call.url = root() + QStringLiteral("/2026-02-01_10-00-09");
    // The stray goes in the middle on purpose. An erase that stopped at the first failure would
    // leave the third call in the trash.
    chosen.insert(chosen.begin() + 1, stray);
    // Connected before the erase, because erase starts the reload by itself and the test does not
    // call it.
    Count reloads(*model, &AppModel::trashChanged);
    model->erase(chosen);
    EXPECT_EQ(model->notice(), QStringLiteral(u"Не удалил: Этой записи нет в корзине"));
    await([&] { return reloads.n == 1; }, "the reload after the erase");
    EXPECT_TRUE(model->trash().empty());

    // A rename that works leaves the earlier notice.
    const CallRecord kept = *std::find_if(model->calls().begin(), model->calls().end(),
                                          [&](const CallRecord& r) { return r.id() == first.id(); });
    model->rename(kept, QStringLiteral(u"  Планёрка \n"));
    EXPECT_EQ(model->notice(), QStringLiteral(u"Не удалил: Этой записи нет в корзине"));
    reload();
    // Read from the call's own folder and not from the model: the title is stored without the
    // spaces and the line break around it.
    EXPECT_EQ(CallLibrary::metadata(kept.url).value("title", ""), "Планёрка");
}

// "Дописать" tells what the finish left, and never a success it did not have.
TEST_F(ModelTest, FinishingAnUnfinishedCallSaysWhatItLeft) {
    make();
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> before;  // on a call folder the list showed
        QString notice;
    };
    // Each row damages the folder in its own way after it was made, and so gets a different
    // notice.
    const Case cases[] = {
        {"the folder was deleted", [](const QString& f) { QDir(f).removeRecursively(); },
         QStringLiteral(u"Этого звонка больше нет на диске: его папку удалили или перенесли.")},
        {"its track is still uncompressed", [](const QString& f) { writeFile(f + "/me.caf", "caff"); },
         QStringLiteral(u"Запись пока не дописалась, она сохранена как есть")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = makeCall(QStringLiteral("2026-02-01_10-00-0%1").arg(++n));
        c.before(folder);
        // Cleared so that the notice checked below cannot be one left by the previous row.
        model->setNotice(std::nullopt);
        runTask(model->finishUnfinished(folder));
        EXPECT_EQ(model->notice(), c.notice);
    }
}

// Starts one reload, holds its listing at a door, lets a second reload finish, and then opens the
// door. The late result of the first must not overwrite the newer list.
TEST_F(ModelTest, OnlyTheNewestOfOverlappingReloadsIsApplied) {
    make();
    makeCall(QStringLiteral("2026-02-01_10-00-01"));
    const QString gone = makeCall(QStringLiteral("2026-02-01_10-00-02"));
    Door slow;
    // Atomic because the listing function runs away from the main thread, which reads the counter
    // while waiting.
    std::atomic<int> calls{0};
    listCalls = [&] {
        if (calls++ == 0) {
            const std::vector<CallRecord> stale = CallLibrary::all();
            // The first listing is read before the wait, so what it returns later is older than
            // the second one.
            slow.future().waitForFinished();
            return stale;
        }
        return CallLibrary::all();
    };
    // The task is kept instead of being run to its end here: it cannot finish until the door
    // opens.
    QCoro::Task<void> older = model->reload();
    // Makes sure the older reload has taken the first turn. The newer one then finds the counter
    // at 1 and passes without waiting at the door.
    await([&] { return calls == 1; }, "the older listing");
    QDir(gone).removeRecursively();
    reload();
    EXPECT_EQ(ids(model->calls()), QStringList{QStringLiteral("2026-02-01_10-00-01")});
    slow.open();
    // Waits until the older reload has really ended. Without this the last check could pass before
    // its result arrived.
    runTask(std::move(older));
    EXPECT_EQ(ids(model->calls()), QStringList{QStringLiteral("2026-02-01_10-00-01")});

    // Nothing changed: nothing is published.
    Count published(*model, &AppModel::callsChanged);
    reload();
    EXPECT_EQ(published.n, 0);
}

// One trashed call is given a deletion time 31 days back and the other keeps the time of its move
// just now. After the start only the recent one may remain.
TEST_F(ModelTest, TheStartPurgesTheTrashAndLoadsBothLists) {
    make();
    const QString old = makeCall(QStringLiteral("2026-02-01_10-00-01"));
    const QString recent = makeCall(QStringLiteral("2026-02-01_10-00-02"));
    CallTrash::move(old);
    CallTrash::move(recent);
    // Deleted 31 days ago, in seconds since 2001-01-01 UTC.
    const double then = double(QDateTime::currentDateTimeUtc().addDays(-31).toMSecsSinceEpoch() - 978307200000LL) / 1000;
    // Has to follow the move to the trash: the folder this file is written into exists there only
    // afterwards.
    writeFile(CallTrash::folder() + QStringLiteral("/2026-02-01_10-00-01/deleted.json"),
              QByteArray::fromStdString(nlohmann::json{{"deletedAt", then}}.dump()));
    model->start();
    EXPECT_TRUE(detector->started && calendar->started);
    // The lists load after start has returned, so the result is awaited and not checked at once.
    await([&] { return ids(model->trash()) == QStringList{QStringLiteral("2026-02-01_10-00-02")}; }, "the purge");
}

TEST_F(ModelTest, DebugWordsOpenPanelsAndPagesWithTheDemoData) {
    make();
    QStringList pages;
    std::vector<QString> opened;
    // The callbacks merely note what was asked for, so no page or window is needed to check the
    // words.
    model->openPage = [&](const QString& anchor) { pages << anchor; };
    model->openTranscript = [&](const CallRecord& call) { opened.push_back(call.id()); };
    const struct {
        // The order of the rows matters. The row with the capital letter expects the history panel
        // that the row before it opened, and the last row shows that a word used earlier works
        // again after the panel was closed.
        const char* word;
        IslandPanel panel;
        double seconds;  // 0: no prompt
    } panels[] = {
        {"meeting", IslandPanel::meeting(demo::meeting()), 60},
        {"call", IslandPanel::call(demo::app()), 60},
        {"ended", IslandPanel::callEnded(demo::app()), 60},
        {"voice", IslandPanel::newVoice(*demo::voice("voice")), 60},
        {"maybe", IslandPanel::newVoice(*demo::voice("maybe")), 60},
        {"invited", IslandPanel::newVoice(*demo::voice("invited")), 60},
        {"record", IslandPanel::record(), 0},
        {"history", IslandPanel::history(), 0},
        {"Meeting", IslandPanel::history(), 0},  // words are exact: nothing changes
        {"none", IslandPanel::none(), 0},
        {"meeting", IslandPanel::meeting(demo::meeting()), 60},  // the same meeting again
    };
    for (const auto& p : panels) {
        model->debug(QLatin1String(p.word));
        EXPECT_EQ(prompts().panel(), p.panel) << p.word;
        EXPECT_EQ(prompts().promptDeadline(), p.seconds ? std::optional<double>(clock + p.seconds) : std::nullopt) << p.word;
    }
    EXPECT_EQ(demo::voice("maybe")->guess, std::optional<QString>(QStringLiteral(u"Олег Лунин")));
    EXPECT_EQ(session().attendees(), (QStringList{"Лев", "Ника", "Олег Лунин"}));
    // 2700 seconds, a demo meeting of 45 minutes.
    EXPECT_EQ(demo::meeting().end, demo::meeting().start.addSecs(2700));

    // With no call and no trashed call these do nothing.
    for (const char* word : {"delete", "restore", "erase", "summarize", "ask", "window", "nonsense"}) model->debug(QLatin1String(word));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(transcriber->summarized.isEmpty() && transcriber->asked.isEmpty());

    for (const char* word : {"settings", "models", "storage", "trash", "recordpage"}) model->debug(QLatin1String(word));
    // The word for the record page differs from its anchor, since "record" already opens the
    // panel.
    EXPECT_EQ(pages, (QStringList{"#settings", "#models", "#storage", "#trash", "#record"}));
    model->debug(QStringLiteral("meetings"));
    model->debug(QStringLiteral("nomeetings"));
    // The first word asks the calendar for three demo meetings, the second for zero, which takes
    // them away.
    EXPECT_EQ(calendar->demos, (std::vector<int>{3, 0}));
}

TEST_F(ModelTest, DebugWordsOnTheListsAndTheLanguageModel) {
    make();
    for (int i = 1; i <= 3; ++i) makeCall(QStringLiteral("2026-02-01_10-00-0%1").arg(i));
    reload();
    std::vector<QString> opened;
    model->openTranscript = [&](const CallRecord& call) { opened.push_back(call.id()); };
    const QString newest = root() + QStringLiteral("/2026-02-01_10-00-03");

    model->debug(QStringLiteral("window"));
    // The calls are listed newest first, and the words "window", "summarize" and "ask" take the
    // first of them.
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("2026-02-01_10-00-03")});
    model->debug(QStringLiteral("summarize"));
    EXPECT_EQ(transcriber->summarized, QStringList{newest});

    const struct {
        std::optional<QString> answer;
        QString line;
    } asks[] = {
        {QStringLiteral(u"Три, нашёл Лев"), QStringLiteral(u"Zelmor: ответ: Три, нашёл Лев")},
        {std::nullopt, QStringLiteral(u"Zelmor: ответ: ошибка")},
    };
    for (const auto& a : asks) {
        transcriber->answer = a.answer;
        // A fresh capture for each answer, so the line printed for the first cannot end the wait
        // for the second.
        StderrCapture err;
        model->debug(QStringLiteral("ask"));
        await([&] { return err.peek().contains(QStringLiteral(u"ответ")); }, "the answer");
        EXPECT_TRUE(err.text().contains(a.line)) << err.text().toStdString();
    }
    EXPECT_EQ(transcriber->asked.first(), newest + QStringLiteral(u"|Сколько иконок в наборе и кто его нашёл?"));

    // The oldest call goes, the latest deletion comes back, then the trash is emptied.
    model->debug(QStringLiteral("delete"));
    reload();
    EXPECT_EQ(ids(model->trash()), QStringList{QStringLiteral("2026-02-01_10-00-01")});
    model->debug(QStringLiteral("delete"));
    reload();
    model->debug(QStringLiteral("restore"));
    reload();
    EXPECT_EQ(ids(model->trash()), QStringList{QStringLiteral("2026-02-01_10-00-01")});
    model->debug(QStringLiteral("erase"));
    reload();
    EXPECT_TRUE(model->trash().empty());
    EXPECT_EQ(ids(model->calls()), (QStringList{"2026-02-01_10-00-03", "2026-02-01_10-00-02"}));

    // The caches folder is emptied.
    const QString caches = *StorageInfo::cachesFolder();
    QDir().mkpath(caches);
    writeFile(caches + QStringLiteral("/old.bin"), "x");
    model->debug(QStringLiteral("clearcaches"));
    // Checked without waiting, so the word has to empty the folder before it returns.
    EXPECT_FALSE(QFileInfo::exists(caches + QStringLiteral("/old.bin")));

    // "toggle" starts, and then stops.
    model->debug(QStringLiteral("toggle"));
    // Both conditions are needed: recording alone may already be true while the start is still
    // under way, and the next "toggle" is meant to find it settled.
    await([&] { return session().isRecording() && !session().isBusy(); }, "the start");
    model->debug(QStringLiteral("toggle"));
    await([&] { return !session().isRecording() && !session().isBusy(); }, "the stop");
    EXPECT_EQ(recorder->stops, 1);
}

}  // namespace

namespace {

// A home of calls whose files lie far beyond any real call's: the list is read away from the main
// thread, which keeps running its timers meanwhile, and each such call shows as failed.
TEST_F(ModelTest, AHostileHomeIsListedAwayFromTheMainThreadAndItsCallsAsDamaged) {
    make();
    QStringList hostile;
    for (const char* name : {"meta.json", "transcript.json", "speakers.json"}) {
        // The list still has its old size here, so the three folders end in 00, 01 and 02.
        const QString folder = makeCall(QStringLiteral("2026-02-01_10-00-0%1").arg(hostile.size()));
        QFile f(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 200 shifted by 20 bits is 209,715,200 bytes, 200 MiB. The file is extended without
        // writing any data.
        ASSERT_TRUE(f.resize(qint64(200) << 20));  // sparse: made at once
        hostile << QFileInfo(folder).fileName();
    }
    // An ordinary call among the damaged ones, to show that they do not spoil the listing of the
    // rest.
    const QString whole = makeCall(QStringLiteral("2026-02-01_11-00-00"));

    // Atomic, as the main thread's timer raises it while the listing thread reads it.
    std::atomic<int> ticks{0};
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    std::atomic<bool> sawTicks{false};
    listCalls = [&] {
        // The main thread's timer fires while the list is read; this thread only sleeps.
        const int before = ticks;
        // The limit keeps the test from hanging. Were the list read on the main thread, its timer
        // could not fire, and after 60 seconds the loop would end with the flag still false.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ticks < before + 3 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Three ticks after the starting count prove that the main thread kept handling its events
        // while the listing was under way.
        sawTicks = ticks >= before + 3;
        return CallLibrary::all();
    };
    reload();
    EXPECT_TRUE(sawTicks);
    // The damaged calls stay in the list beside the whole one: 3 + 1 = 4 entries.
    ASSERT_EQ(model->calls().size(), size_t(hostile.size() + 1));
    for (const CallRecord& c : model->calls()) {
        SCOPED_TRACE(c.id().toStdString());
        const CallStatus status = model->status(c);
        if (c.id() == QFileInfo(whole).fileName()) {
            EXPECT_NE(status.kind, CallStatus::Kind::failed);
        } else {
            EXPECT_EQ(status.kind, CallStatus::Kind::failed);
            EXPECT_EQ(status.message, QStringLiteral(u"Звонок повреждён: один из его файлов больше, чем бывает у настоящего звонка."));
        }
    }
}

}  // namespace
