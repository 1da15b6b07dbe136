// The program itself in the test desktop: one copy per user, hot keys, SIGTERM and SIGKILL, and
// the debug channel over the session bus.
#include "AppProcess.h"
#include "ClickTrain.h"
#include "HostClock.h"
#include "PortalProcess.h"
#include "SoundServer.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QSet>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <csignal>
#include <map>
#include <optional>
#include <stdexcept>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

const QString alertTitle = QStringLiteral("Zelmor");

QStringList callFolders(const QString& root) {
    static const QRegularExpression name(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d$"));
    QStringList out;
    for (const QString& entry : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (name.match(entry).hasMatch()) out << root + QLatin1Char('/') + entry;
    return out;
}

bool has(const QString& folder, const char* file) { return QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(file)); }

// A call folder whose recording runs: its recording.json is there and the microphone's track grows.
QString runningRecording(const QString& root) {
    for (const QString& f : callFolders(root))
        if (has(f, "recording.json") && QFileInfo(f + QStringLiteral("/me.caf")).size() > 8192) return f;
    return {};
}

// What a failed wait shows: the call folders with their files, and the program's log.
std::string listing(AppProcess& app) {
    QString out;
    for (const QString& f : callFolders(app.root())) {
        out += f + QStringLiteral(":");
        for (const QFileInfo& i : QDir(f).entryInfoList(QDir::Files)) out += QStringLiteral(" %1 (%2)").arg(i.fileName()).arg(i.size());
        out += QLatin1Char('\n');
    }
    out += app.log();
    return out.toStdString();
}

bool themGrown(const QString& folder) { return QFileInfo(folder + QStringLiteral("/them.caf")).size() > 8192; }

// The other side's track gets sound for as long as this lives.
struct OtherSide {
    QProcess play;
    OtherSide() {
        play.start(QStringLiteral("paplay"),
                   {QStringLiteral("--device=zelmor_speakers"), fixturesDir() + QStringLiteral("/them.wav")});
        play.waitForStarted();
    }
    ~OtherSide() {
        play.kill();
        play.waitForFinished();
    }
};

// The recording was stopped: compressed tracks, meta.json, nothing of the running recording left.
bool stopped(const QString& folder) {
    return has(folder, "me.m4a") && has(folder, "meta.json") && !has(folder, "recording.json") && !has(folder, "me.caf") &&
           !has(folder, "them.caf");
}
// The same with the other side's track, which exists once it has had a buffer.
bool finished(const QString& folder) { return stopped(folder) && has(folder, "them.m4a"); }

// A debug word as a call of the program's debug method; true when the program took it.
bool send(const QString& word, const QStringList& prefix = {}, const QString& bus = QStringLiteral("--session")) {
    QStringList args = prefix;
    args << QStringLiteral("dbus-send") << bus << QStringLiteral("--print-reply") << QStringLiteral("--dest=org.zelmor.Zelmor")
         << QStringLiteral("/") << QStringLiteral("org.zelmor.debug.command") << QStringLiteral("string:") + word;
    return runProcess(args.takeFirst(), args).exitCode == 0;
}

// Asks for a start with the debug word until the program has taken it, and then never again:
// another toggle while the recording starts would stop it.
struct StartRecording {
    bool asked = false;
    void operator()() {
        if (!asked) asked = send(QStringLiteral("toggle"));
    }
};

void closeAlert(qint64 pid) {
    const ProcessResult found = runProcess(QStringLiteral("xdotool"),
                                           {"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", alertTitle});
    const QString window = QString::fromUtf8(found.out).split(QLatin1Char('\n')).first().trimmed();
    ASSERT_FALSE(window.isEmpty());
    // No window manager here: the alert gets the keyboard focus by hand.
    runProcess(QStringLiteral("xdotool"), {"windowfocus", "--sync", window});
    runProcess(QStringLiteral("xdotool"), {"key", "Return"});
}

class AppBinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || !QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "needs the test desktop (scripts/test-env.sh)";
        ASSERT_TRUE(waitUntil([] { return AppProcess::nameOwner() == 0; })) << "another copy still runs";
    }

    static void awaitName(const AppProcess& app) {
        ASSERT_TRUE(waitUntil([&] { return AppProcess::nameOwner() == app.pid(); })) << "the copy never took the name";
    }
    static void awaitAlert(const AppProcess& app) {
        ASSERT_TRUE(waitUntil([&] { return AppProcess::hasWindow(app.pid(), alertTitle); })) << "no alert";
    }
    // The program in debug mode on a sound server of its own, started and named on the bus.
    static std::unique_ptr<AppProcess> startAgainst(const PrivateSoundServer& server) {
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(server.address()));
        auto app = std::make_unique<AppProcess>(AppProcess::Options{.debug = true, .extra = extra});
        app->start();
        awaitName(*app);
        return app;
    }
};

TEST_F(AppBinaryTest, ASecondCopyShowsTheAlertAndANewCopyStartsAfterAKill) {
    AppProcess first({});
    first.start();
    awaitName(first);
    AppProcess second({});
    second.start();
    awaitAlert(second);
    closeAlert(second.pid());
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(first.running());
    EXPECT_EQ(AppProcess::nameOwner(), first.pid());

    first.signal(SIGKILL);
    first.waitForExit();
    AppProcess third({});
    third.start();
    awaitName(third);
}

// The name is held here while a copy starts and let go once the copy has asked for it: one of the
// copy's later tries takes it, and the copy starts instead of refusing.
TEST_F(AppBinaryTest, ACopyStartsWhenTheNameIsLetGoDuringItsTries) {
    const QString name = QStringLiteral("org.zelmor.Zelmor");
    QDBusConnection session = QDBusConnection::sessionBus();
    QProcess monitor;
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--session"),
                   QStringLiteral("type='method_call',interface='org.freedesktop.DBus',member='RequestName',arg0='%1'").arg(name)});
    ASSERT_TRUE(monitor.waitForStarted());
    QByteArray seen;
    // Requests for the name seen by the monitor, ours or another client's.
    const auto requests = [&](bool ours) {
        seen += monitor.readAllStandardOutput();
        const QByteArray me = "sender=" + session.baseService().toUtf8() + ' ';
        int n = 0;
        for (const QByteArray& line : seen.split('\n'))
            if (line.contains("member=RequestName") && line.contains(me) == ours) ++n;
        return n;
    };
    // Asked until the monitor shows it listens; the first request makes the name ours.
    ASSERT_TRUE(waitUntil([&] {
        session.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                             QDBusConnectionInterface::DontAllowReplacement);
        return requests(true) > 0;
    }));
    ASSERT_EQ(AppProcess::nameOwner(), qint64(::getpid()));

    AppProcess app({});
    app.start();
    ASSERT_TRUE(waitUntil([&] { return requests(false) > 0; })) << "the copy never asked for the name";
    ASSERT_TRUE(session.interface()->unregisterService(name));
    awaitName(app);
    EXPECT_TRUE(app.running());
    monitor.kill();
    monitor.waitForFinished();
}

TEST_F(AppBinaryTest, TwoCopiesStartedTogetherLeaveExactlyOne) {
    AppProcess a({}), b({});
    a.start();
    b.start();
    ASSERT_TRUE(waitUntil([&] { return AppProcess::nameOwner() == a.pid() || AppProcess::nameOwner() == b.pid(); }));
    AppProcess& winner = AppProcess::nameOwner() == a.pid() ? a : b;
    AppProcess& loser = &winner == &a ? b : a;
    awaitAlert(loser);
    closeAlert(loser.pid());
    EXPECT_EQ(loser.waitForExit(), 0);
    EXPECT_TRUE(winner.running());
    EXPECT_EQ(AppProcess::nameOwner(), winner.pid());
}

// Only ZELMOR_DEBUG of exactly "1" with at least three arguments, the first beginning with "--",
// runs a debug job; anything else is the normal start, without a word about it.
TEST_F(AppBinaryTest, ArgumentsThatAreNoDebugJobGiveTheNormalStart) {
    const QString folder = QDir::currentPath(), model = fixturesDir() + QStringLiteral("/whisper-tiny.bin");
    const struct {
        const char* debug;
        QStringList arguments;
    } cases[] = {
        {"1", {"--transcribe", folder}},
        {"1", {"-transcribe", folder, model}},
        {"0", {"--transcribe", folder, model}},
        {"1 ", {"--transcribe", folder, model}},
        {"true", {"--summarize", folder, model}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.debug) + " " + c.arguments.join(' ').toStdString());
        QProcessEnvironment env;
        env.insert(QStringLiteral("ZELMOR_DEBUG"), QLatin1String(c.debug));
        {
            AppProcess app({.extra = env, .arguments = c.arguments});
            app.start();
            awaitName(app);
            EXPECT_FALSE(app.log().contains(QStringLiteral(u"Ошибка"))) << app.log().toStdString();
        }
        ASSERT_TRUE(waitUntil([] { return AppProcess::nameOwner() == 0; }));
    }
}

// Whether the process holds an flock on some file (the kernel's list of locks).
// Whether the process holds the runtime folder's instance lock (an open file description's lock
// names no process in /proc/locks, but shows in the descriptor's own information, with the
// file's inode).
bool holdsLock(qint64 pid) {
    struct stat st {};
    const QByteArray lock = QFile::encodeName(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/org.zelmor.Zelmor.lock"));
    if (::stat(lock.constData(), &st) != 0) return false;
    const QByteArray inode = ":" + QByteArray::number(qulonglong(st.st_ino)) + " ";
    const QString fdinfo = QStringLiteral("/proc/%1/fdinfo").arg(pid);
    for (const QString& fd : QDir(fdinfo).entryList(QDir::Files))
        for (const QByteArray& line : readFile(fdinfo + QLatin1Char('/') + fd).split('\n'))
            if (line.startsWith("lock:") && line.contains(inode)) return true;
    return false;
}

TEST_F(AppBinaryTest, WithoutASessionBusALockFileKeepsOneCopy) {
    QProcessEnvironment noBus;
    noBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    AppProcess a({.extra = noBus}), b({.extra = noBus});
    a.start();
    b.start();
    ASSERT_TRUE(waitUntil([&] { return holdsLock(a.pid()) || holdsLock(b.pid()); })) << "nobody took the lock";
    AppProcess& winner = holdsLock(a.pid()) ? a : b;
    AppProcess& loser = &winner == &a ? b : a;
    awaitAlert(loser);
    closeAlert(loser.pid());
    EXPECT_EQ(loser.waitForExit(), 0);
    EXPECT_TRUE(winner.running());
    EXPECT_TRUE(holdsLock(winner.pid()));
}

// Seconds of audio in a file, as ffprobe reads them; 0 when it cannot.
double trackSeconds(const QString& path) {
    const ProcessResult r = runProcess(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("quiet"),
                                                                    QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
                                                                    QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    return r.out.trimmed().toDouble();
}

// A bus of its own, as a second login or an ssh session of the same user has.
struct OtherBus {
    QProcess daemon;
    QString address;
    OtherBus() {
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (daemon.waitForReadyRead(20000)) address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~OtherBus() {
        daemon.kill();
        daemon.waitForFinished();
    }
};

// A copy started on another session bus with the same home while the first one records: it
// says why it ends, touches nothing of the running call, and the call is whole at its stop.
TEST_F(AppBinaryTest, ACopyOnAnotherBusWithTheSameHomeEndsAndLeavesTheRecordingWhole) {
    OtherSide other;
    AppProcess first({.debug = true});
    first.start();
    awaitName(first);
    QString folder;
    StartRecording start;
    ASSERT_TRUE(waitUntil([&] {
        start();
        return !(folder = runningRecording(first.root())).isEmpty() && themGrown(folder);
    })) << listing(first);
    // recording.json is where the recovery would look.
    ASSERT_TRUE(waitUntil([&] { return has(folder, "recording.json"); }));
    QElapsedTimer since;
    since.start();

    OtherBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    QProcessEnvironment env;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    AppProcess second({.debug = true, .extra = env, .unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                       .base = first.base()});
    second.start();
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(second.log().contains(
        QStringLiteral(u"Zelmor уже запущена\nОна работает в другом сеансе этого пользователя. Вторая копия закроется.")))
        << second.log().toStdString();
    EXPECT_TRUE(has(folder, "me.caf") && has(folder, "them.caf") && !has(folder, "meta.json")) << listing(first);

    // Recorded for a few seconds more, then stopped: both tracks run from the start to the stop.
    ASSERT_TRUE(waitUntil([&] { return since.elapsed() > 4000; }));
    ASSERT_TRUE(send(QStringLiteral("toggle")));
    ASSERT_TRUE(waitUntil([&] { return finished(folder); })) << listing(first);
    const auto meta = nlohmann::json::parse(readFile(folder + QStringLiteral("/meta.json")).toStdString());
    const double duration = meta.value("duration_sec", 0.0);
    for (const char* track : {"me", "them"}) {
        const double end = meta.value(std::string(track) + "_offset_sec", 0.0) +
                           trackSeconds(folder + QLatin1Char('/') + QLatin1String(track) + QStringLiteral(".m4a"));
        EXPECT_GT(end, duration - 1.0) << track << " ends at " << end << " of " << duration << " s";
    }
}

TEST_F(AppBinaryTest, WithoutADisplayTheRefusalIsWrittenToStandardError) {
    AppProcess first({});
    first.start();
    awaitName(first);
    AppProcess second({.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}});
    second.start();
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(second.log().contains(QStringLiteral(u"Zelmor уже запущена\nНайди её значок в трее. Вторая копия закроется.")))
        << second.log().toStdString();
}

// A Wayland session without XWayland (here one whose compositor is not even there): the program
// starts all the same, without hot keys, and says so.
TEST_F(AppBinaryTest, WithoutAnX11DisplayTheProgramRunsWithoutHotKeys) {
    AppProcess app({.unset = {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}});
    app.start();
    awaitName(app);
    EXPECT_TRUE(app.waitForLog(QStringLiteral(u"Zelmor: горячие клавиши не зарегистрированы: нет дисплея X11"))) << app.log().toStdString();
    EXPECT_TRUE(app.running());
}

// Another X client holding Ctrl+Alt+Super+R until it ends; empty when the key is taken.
struct KeyHolder {
    QProcess process;
    bool held = false;
    KeyHolder() {
        process.start(buildDir() + QStringLiteral("/tests/zelmor_key_holder"));
        held = process.waitForReadyRead(20000) && process.readAllStandardOutput().trimmed() == "held";
    }
    ~KeyHolder() {
        process.kill();
        process.waitForFinished();
    }
};

QProcessEnvironment waylandSession() {
    QProcessEnvironment wayland;
    wayland.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("zelmor-no-compositor"));
    wayland.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    return wayland;
}

TEST_F(AppBinaryTest, InAWaylandSessionThePortalsShortcutsRecordAndOpenThePanelAndNoXKeyIsGrabbed) {
    Portal portal;
    // DISPLAY stays: the program runs through XWayland, as on a Wayland desktop.
    AppProcess app({.debug = true, .extra = waylandSession()});
    app.start();
    awaitName(app);
    ASSERT_TRUE(app.waitForLog(QStringLiteral(u"Zelmor: горячие клавиши назначены через портал рабочего стола"))) << app.log().toStdString();
    EXPECT_EQ(portal.bound(), (QStringList{QStringLiteral("record"), QStringLiteral("island")}));
    // An X grab through XWayland would hold the key for nothing: another client can still have it.
    EXPECT_TRUE(KeyHolder().held);

    ASSERT_TRUE(portal.activate(QStringLiteral("island")));
    EXPECT_TRUE(app.waitForLog(QStringLiteral(u"панель none → record"))) << app.log().toStdString();
    ASSERT_TRUE(portal.activate(QStringLiteral("record")));
    QString folder;
    ASSERT_TRUE(waitUntil([&] { return !(folder = runningRecording(app.root())).isEmpty(); })) << listing(app);
    ASSERT_TRUE(portal.activate(QStringLiteral("record")));
    EXPECT_TRUE(waitUntil([&] { return stopped(folder); })) << listing(app);
    EXPECT_EQ(callFolders(app.root()).size(), 1);
}

TEST_F(AppBinaryTest, AWaylandDesktopWithoutGlobalShortcutsSaysSoAndGrabsNothing) {
    for (const QStringList& portalArguments : {QStringList{}, QStringList{QStringLiteral("--without-shortcuts")}}) {
        // No portal at all, then a portal without the interface.
        std::optional<Portal> portal;
        if (!portalArguments.isEmpty()) portal.emplace(portalArguments);
        AppProcess app({.extra = waylandSession()});
        app.start();
        awaitName(app);
        EXPECT_TRUE(app.waitForLog(
            QStringLiteral(u"Zelmor: горячие клавиши не зарегистрированы: рабочий стол Wayland не даёт глобальных клавиш")))
            << app.log().toStdString();
        EXPECT_TRUE(KeyHolder().held);
        EXPECT_TRUE(app.running());
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(), 0);
    }
}

TEST_F(AppBinaryTest, HotKeysStartAndStopARealRecordingWithAnyLockOn) {
    AppProcess app({.debug = true});
    app.start();
    awaitName(app);
    // The keys are ours once the panel key answers.
    ASSERT_TRUE(waitUntil([&] {
        AppProcess::press(QStringLiteral("ctrl+alt+super+g"));
        return app.log().contains(QStringLiteral(u"панель none → record"));
    }));
    for (const QStringList& locks : {QStringList{}, QStringList{"Caps_Lock"}, QStringList{"Num_Lock"}}) {
        for (const QString& l : locks) AppProcess::press(l);
        const int before = int(callFolders(app.root()).size());
        AppProcess::press(QStringLiteral("ctrl+alt+super+r"));
        QString folder;
        ASSERT_TRUE(waitUntil([&] { return !(folder = runningRecording(app.root())).isEmpty(); })) << locks.join(' ').toStdString();
        AppProcess::press(QStringLiteral("ctrl+alt+super+r"));
        EXPECT_TRUE(waitUntil([&] { return stopped(folder); })) << locks.join(' ').toStdString();
        EXPECT_EQ(callFolders(app.root()).size(), before + 1);
        for (const QString& l : locks) AppProcess::press(l);
    }
}

TEST_F(AppBinaryTest, AKeyHeldByAnotherClientIsLoggedAndTheOtherKeyStillWorks) {
    QProcess holder;
    holder.start(buildDir() + QStringLiteral("/tests/zelmor_key_holder"));
    ASSERT_TRUE(holder.waitForReadyRead(20000));
    ASSERT_EQ(holder.readAllStandardOutput().trimmed(), "held");
    AppProcess app({.debug = true});
    app.start();
    EXPECT_TRUE(app.waitForLog(QStringLiteral(u"Zelmor: горячая клавиша 1 занята (10)")));
    ASSERT_TRUE(waitUntil([&] {
        AppProcess::press(QStringLiteral("ctrl+alt+super+g"));
        return app.log().contains(QStringLiteral(u"панель none → record"));
    }));
    holder.kill();
    holder.waitForFinished();
}

// Whatever the umask it is started with, everything the program makes is its user's alone: its
// settings, its support folders, the caches of the libraries it uses and a recorded call.
TEST_F(AppBinaryTest, UnderAnOpenUmaskEveryFolderItMakesIs0700AndEveryFile0600) {
    AppProcess app({.debug = true, .unset = {QStringLiteral("ZELMOR_SUPPORT")}});
    const QString home = app.home();
    const QString root = app.root();
    const auto everything = [&] {
        QStringList out{home, root};
        for (const QString& top : {home, root}) {
            QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) out << it.next();
        }
        return out;
    };
    // What the test itself made before the start, with the umask of the test.
    const QStringList listed = everything();
    const QSet<QString> before(listed.begin(), listed.end());
    const mode_t umask = ::umask(0);
    app.start();
    ::umask(umask);
    awaitName(app);
    const OtherSide sound;
    QString folder;
    StartRecording start;
    ASSERT_TRUE(waitUntil([&] {
        start();
        return !(folder = runningRecording(root)).isEmpty();
    })) << listing(app);
    ASSERT_TRUE(waitUntil([&] { return themGrown(folder); })) << listing(app);
    send(QStringLiteral("toggle"));
    ASSERT_TRUE(waitUntil([&] { return finished(folder); })) << listing(app);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(home + QStringLiteral("/.config/Zelmor/Zelmor.conf")); }));
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(120000), 0);

    QStringList made;
    for (const QString& path : everything()) {
        if (before.contains(path)) continue;
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        if (S_ISLNK(st.st_mode)) continue;
        made << path;
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << path.toStdString();
    }
    for (const QString& expected : QStringList{home + "/.config/Zelmor", home + "/.config/Zelmor/Zelmor.conf",
                                               home + "/.local/share/Zelmor", home + "/.local/share/Zelmor/Diarization",
                                               folder})
        EXPECT_TRUE(made.contains(expected)) << expected.toStdString() << "\n" << made.join('\n').toStdString();
}

TEST_F(AppBinaryTest, TermFinishesARunningRecordingAndEndsAnIdleProgram) {
    AppProcess app({.debug = true});
    app.start();
    awaitName(app);
    const OtherSide sound;
    QString folder;
    StartRecording start;
    ASSERT_TRUE(waitUntil([&] {
        start();
        return !(folder = runningRecording(app.root())).isEmpty();
    })) << listing(app);
    ASSERT_TRUE(waitUntil([&] { return themGrown(folder); })) << listing(app);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(120000), 0);
    EXPECT_TRUE(finished(folder));

    AppProcess idle({.debug = true});
    idle.start();
    awaitName(idle);
    // The launch is over once its last step, the debug channel, answers.
    ASSERT_TRUE(waitUntil([&] { return send(QStringLiteral("none")); }));
    idle.signal(SIGTERM);
    EXPECT_EQ(idle.waitForExit(), 0);
}

// A sound server that stops answering is given up on by its client library only after some
// 25 s; the program must not wait for that anywhere on its way out.
constexpr int quitMs = 10000;

TEST_F(AppBinaryTest, AQuitDuringAStartThatTheSoundServerHoldsUpEndsAtOnceAndLeavesNoFolder) {
    PrivateSoundServer server;
    ASSERT_TRUE(server.start()) << server.errors().toStdString();
    const auto started = startAgainst(server);
    AppProcess& app = *started;
    ASSERT_TRUE(waitUntil([&] { return send(QStringLiteral("none")); }));
    server.freeze();
    ASSERT_TRUE(send(QStringLiteral("toggle")));
    // The start has made its folder and waits for the server.
    ASSERT_TRUE(waitUntil([&] { return !callFolders(app.root()).isEmpty(); })) << listing(app);
    app.signal(SIGTERM);
    const int status = app.waitForExit(quitMs);
    server.resume();
    EXPECT_EQ(status, 0) << listing(app);
    app.waitForExit();
    EXPECT_TRUE(callFolders(app.root()).isEmpty()) << listing(app);
}

// A start that waits (here for a sound server that does not answer) leaves the hot key working:
// pressed again, it ends the recording as soon as it has begun.
TEST_F(AppBinaryTest, TheHotKeyPressedDuringAStartThatTheSoundServerHoldsUpStopsTheRecordingOnceItBegins) {
    PrivateSoundServer server;
    ASSERT_TRUE(server.start()) << server.errors().toStdString();
    const auto started = startAgainst(server);
    AppProcess& app = *started;
    const auto panelLines = [&] { return app.log().count(QStringLiteral(u"Zelmor: панель ")); };
    ASSERT_TRUE(waitUntil([&] {
        AppProcess::press(QStringLiteral("ctrl+alt+super+g"));
        return app.log().contains(QStringLiteral(u"панель none → record"));
    }));
    server.freeze();
    AppProcess::press(QStringLiteral("ctrl+alt+super+r"));
    // The start has made its folder and waits for the server.
    ASSERT_TRUE(waitUntil([&] { return !callFolders(app.root()).isEmpty(); })) << listing(app);
    AppProcess::press(QStringLiteral("ctrl+alt+super+r"));
    // Keys are handled in order: once the panel key has been, so has the record key before it.
    const int before = panelLines();
    AppProcess::press(QStringLiteral("ctrl+alt+super+g"));
    const bool handled = waitUntil([&] { return panelLines() > before; });
    server.resume();
    ASSERT_TRUE(handled) << listing(app);
    const QString folder = callFolders(app.root()).first();
    EXPECT_TRUE(waitUntil([&] { return has(folder, "meta.json") && !has(folder, "recording.json"); })) << listing(app);
    EXPECT_EQ(callFolders(app.root()).size(), 1) << listing(app);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(quitMs), 0) << listing(app);
}

TEST_F(AppBinaryTest, ASoundServerThatStopsAnsweringHoldsUpNeitherTheStopSoundNorTheQuit) {
    PrivateSoundServer server;
    ASSERT_TRUE(server.start()) << server.errors().toStdString();
    const auto started = startAgainst(server);
    AppProcess& app = *started;
    QString folder;
    StartRecording start;
    ASSERT_TRUE(waitUntil([&] {
        start();
        return !(folder = runningRecording(app.root())).isEmpty();
    })) << listing(app);
    // The start sound has connected the sound library; then the server hangs.
    server.freeze();
    ASSERT_TRUE(send(QStringLiteral("toggle")));
    ASSERT_TRUE(waitUntil([&] { return stopped(folder); })) << listing(app);
    // The stop sound now waits for the server; the program goes on serving all the same.
    EXPECT_TRUE(send(QStringLiteral("none")));
    app.signal(SIGTERM);
    const int status = app.waitForExit(quitMs);
    server.resume();
    EXPECT_EQ(status, 0) << listing(app);
    app.waitForExit();
}

TEST_F(AppBinaryTest, ATermRightAfterTheStartLeavesNoCallWithoutSound) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        AppProcess app({.debug = true});
        app.start();
        awaitName(app);
        ASSERT_TRUE(waitUntil([&] { return send(QStringLiteral("none")); }));
        ASSERT_TRUE(send(QStringLiteral("toggle")));
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(), 0) << listing(app);
        // Either the start was ended before it made anything, or what it recorded is a call.
        for (const QString& f : callFolders(app.root()))
            EXPECT_TRUE(has(f, "me.m4a") || has(f, "them.m4a")) << listing(app);
    }
}

TEST_F(AppBinaryTest, ARecordingCutOffByAKillIsRecoveredAtTheNextStart) {
    QString folder, root;
    {
        AppProcess app({.debug = true});
        root = app.root();
        app.start();
        awaitName(app);
        const OtherSide sound;
        StartRecording start;
        ASSERT_TRUE(waitUntil([&] {
            start();
            return !(folder = runningRecording(app.root())).isEmpty();
        })) << listing(app);
        ASSERT_TRUE(waitUntil([&] { return themGrown(folder); })) << listing(app);
        app.signal(SIGKILL);
        app.waitForExit();
        EXPECT_TRUE(has(folder, "recording.json") && has(folder, "me.caf"));
        // The next copy uses the same recordings root.
        AppProcess next({.home = app.root()});
        next.start();
        EXPECT_TRUE(waitUntil([&] { return finished(folder); }, 120000));
        const auto meta = nlohmann::json::parse(readFile(folder + QStringLiteral("/meta.json")).toStdString(), nullptr, false);
        EXPECT_EQ(meta.value("recovered", false), true) << meta.dump();
    }
}

// The program stopped for 20 s in the middle of a call (Ctrl+Z in a terminal, a debugger, a frozen
// cgroup) and then continued: a click every second on both sides, each track's clicks before the
// stop tying it to the host clock. Every click of the whole call is in both tracks where it was
// played, the ones played while the program stood still included, and the microphone, whose
// sound of that time waited to be read, was never reopened.
TEST_F(AppBinaryTest, AProgramStoppedForTwentySecondsKeepsBothSidesOnTheCallsClock) {
    test::ClickPlayer player({"", "zelmor_mic"});
    ASSERT_TRUE(waitUntil([&] { return player.playing(); }));
    AppProcess app({.debug = true});
    app.start();
    awaitName(app);
    ASSERT_TRUE(waitUntil([&] { return send(QStringLiteral("none")); }));
    ASSERT_TRUE(send(QStringLiteral("toggle")));
    // The recording's time line begins as its folder is made.
    QString folder;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QStringList folders = callFolders(app.root());
            if (!folders.isEmpty()) folder = folders.first();
            return !folder.isEmpty();
        },
        60000))
        << listing(app);
    const double began = audio::hostClockNow();
    ASSERT_TRUE(waitUntil([&] { return !runningRecording(app.root()).isEmpty() && themGrown(folder); }))
        << listing(app);
    const auto until = [&](double t) { waitUntil([&] { return audio::hostClockNow() >= t; }, 120000); };
    until(began + 12);
    const double stoppedAt = audio::hostClockNow();
    app.signal(SIGSTOP);
    until(stoppedAt + 20);
    app.signal(SIGCONT);
    const double continuedAt = audio::hostClockNow();
    until(continuedAt + 12);
    const double stopAsked = audio::hostClockNow();
    ASSERT_TRUE(send(QStringLiteral("toggle")));
    ASSERT_TRUE(waitUntil([&] { return finished(folder); }, 120000)) << listing(app);

    const auto meta =
        nlohmann::json::parse(readFile(folder + QStringLiteral("/meta.json")).toStdString(), nullptr, false);
    std::map<std::string, test::OnGrid> grids;
    for (const char* track : {"me", "them"}) {
        SCOPED_TRACE(track);
        const double offset = meta.value(std::string(track) + "_offset_sec", 0.0);
        const test::TrackClicks clicks =
            test::readClicks(folder + QLatin1Char('/') + QLatin1String(track) + QStringLiteral(".m4a"), offset);
        const test::OnGrid g = grids[track] = test::onGrid(clicks, player, began, stoppedAt - began);
        // Every second of the grid from the track's first second to the stop.
        const long first = std::lround(std::ceil(began + offset + 1 - player.origin()));
        const long last = std::lround(std::floor(stopAsked - 0.3 - player.origin()));
        QStringList missing;
        for (long k = first; k <= last; ++k)
            if (!g.at.count(k)) missing << QString::number(player.origin() + double(k) - stoppedAt, 'f', 1);
        std::printf(
            "[ figures  ] %s: %zu clicks, worst off the call's clock %+.3f s, %+.3f s after the stall; %lld missing\n",
            track, g.at.size(), g.worst(), g.worst(continuedAt - g.tie), (long long)missing.size());
        EXPECT_TRUE(missing.isEmpty()) << "clicks missing at these seconds from the program's stop: "
                                       << missing.join(QLatin1Char(' ')).toStdString();
        EXPECT_LT(std::fabs(g.worst()), 0.05);
    }
    EXPECT_LT(std::fabs(test::apart(grids["me"], grids["them"])), 0.05);
    EXPECT_FALSE(app.log().contains(QStringLiteral(u"микрофон переподключён"))) << app.log().toStdString();
}

TEST_F(AppBinaryTest, EveryDebugWordWorksOverTheBus) {
    AppProcess app({.debug = true});
    for (const char* name : {"2026-02-01_10-00-01", "2026-02-01_10-00-02", "2026-02-01_10-00-03"}) {
        QDir().mkpath(app.root() + QLatin1Char('/') + QLatin1String(name));
        writeFile(app.root() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/meta.json"), R"({"title": "Звонок"})");
    }
    const QString caches = app.home() + QStringLiteral("/.cache/org.zelmor.Zelmor");
    QDir().mkpath(caches);
    writeFile(caches + QStringLiteral("/old.bin"), "x");
    app.start();
    awaitName(app);
    // The list is there once "window" names the newest call.
    ASSERT_TRUE(waitUntil([&] {
        send(QStringLiteral("window"));
        return app.log().contains(QStringLiteral(u"окно истории: 2026-02-01_10-00-03"));
    }));

    const QString trash = app.root() + QStringLiteral("/.Trash/");
    const auto inTrash = [&](const char* name) { return QFileInfo::exists(trash + QLatin1String(name)); };
    const auto logged = [&](const QString& text) { return [&app, text] { return app.log().contains(text); }; };
    const struct {
        const char* word;
        std::function<bool()> done;
    } words[] = {
        {"meeting", [&] {
             static const QRegularExpression line(QStringLiteral(u"Zelmor: панель none → meeting\\(demo\\), мышь \\(-?\\d+, -?\\d+\\), событие 0\n"));
             return line.match(app.log()).hasMatch();
         }},
        {"call", logged(QStringLiteral(u"→ call(demo)"))},
        {"ended", logged(QStringLiteral(u"→ callEnded(demo)"))},
        {"voice", logged(QStringLiteral(u"callEnded(demo) → newVoice(Собеседник 1)"))},
        {"invited", logged(QStringLiteral(u"→ newVoice(Собеседник 2)"))},
        {"maybe", logged(QStringLiteral(u"newVoice(Собеседник 2) → newVoice(Собеседник 1)"))},
        {"record", logged(QStringLiteral(u"→ record,"))},
        {"history", logged(QStringLiteral(u"record → history"))},
        {"none", logged(QStringLiteral(u"history → none"))},
        {"settings", logged(QStringLiteral(u"окно истории: #settings"))},
        {"models", logged(QStringLiteral(u"окно истории: #models"))},
        {"storage", logged(QStringLiteral(u"окно истории: #storage"))},
        {"trash", logged(QStringLiteral(u"окно истории: #trash"))},
        {"recordpage", logged(QStringLiteral(u"окно истории: #record"))},
        {"meetings", [] { return true; }},
        {"nomeetings", [] { return true; }},
        {"delete", [&] { return inTrash("2026-02-01_10-00-01"); }},
        {"restore", [&] { return !inTrash("2026-02-01_10-00-01"); }},
        {"delete", [&] { return inTrash("2026-02-01_10-00-01"); }},
        {"erase", [&] { return QDir(trash).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty(); }},
        {"clearcaches", [&] { return !QFileInfo::exists(caches + QStringLiteral("/old.bin")); }},
        {"ask", logged(QStringLiteral(u"Zelmor: ответ: ошибка"))},
        {"summarize", [] { return true; }},
        {"toggle", [&] { return !runningRecording(app.root()).isEmpty(); }},
        {"toggle", [&] { return runningRecording(app.root()).isEmpty(); }},
    };
    for (const auto& w : words) {
        EXPECT_TRUE(send(QLatin1String(w.word))) << w.word;
        EXPECT_TRUE(waitUntil(w.done)) << w.word;
        // The list operations reload, which the program shows nowhere outside: the next word
        // gives that a while, or "restore" may find the trash still empty.
        waitUntil([] { return false; }, 200);
    }
    EXPECT_TRUE(app.running());
}

// A rule turns the debug lines of its module on, and no other's. A debug word passes through the
// core, which names it, to the history window, which says where it shows itself; then the line
// that is always written follows.
TEST_F(AppBinaryTest, ARuleTurnsOnTheDebugLinesOfItsModuleAlone) {
    const QString coreLine = QStringLiteral(u"\nZelmor: слово отладки: settings\n");
    const QString windowLine = QStringLiteral(u"\nZelmor: окно истории: #settings, рамка ");
    const struct {
        const char* rules;
        bool core, window;
    } cases[] = {
        {"zelmor.core.debug=true", true, false},
        {"zelmor.history-window.debug=true", false, true},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        QProcessEnvironment rules;
        rules.insert(QStringLiteral("QT_LOGGING_RULES"), QLatin1String(c.rules));
        AppProcess app({.debug = true, .extra = rules});
        app.start();
        awaitName(app);
        ASSERT_TRUE(waitUntil([&] {
            send(QStringLiteral("settings"));
            return app.log().contains(QStringLiteral(u"\nZelmor: окно истории: #settings\n"));
        })) << app.log().toStdString();
        const QString log = app.log();
        EXPECT_EQ(log.contains(coreLine), c.core) << log.toStdString();
        EXPECT_EQ(log.contains(windowLine), c.window) << log.toStdString();
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(), 0);
        ASSERT_TRUE(waitUntil([] { return AppProcess::nameOwner() == 0; }));
    }
}

TEST_F(AppBinaryTest, DebugWordsDoNothingWithoutDebugMode) {
    AppProcess app({});
    app.start();
    awaitName(app);
    // Nothing answers the debug method: the call fails and nothing starts.
    EXPECT_FALSE(send(QStringLiteral("toggle")));
    waitUntil([] { return false; }, 1000);
    EXPECT_TRUE(callFolders(app.root()).isEmpty());
}

TEST_F(AppBinaryTest, DebugWordsFromAnotherUserAreIgnored) {
    if (::geteuid() != 0 || runProcess(QStringLiteral("runuser"), {"-u", "nobody", "--", "true"}).exitCode != 0)
        GTEST_SKIP() << "switching to another user needs root and runuser";
    // A private bus that lets every user in, so that only the program's own check stands.
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                          QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    const QString config = dir.filePath(QStringLiteral("bus.conf"));
    writeFile(config, QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>)").arg(dir.path()).toUtf8());
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {"--config-file=" + config, "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForReadyRead(20000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());

    QProcessEnvironment env;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    AppProcess app({.debug = true, .extra = env});
    app.start();
    const QString bus = QStringLiteral("--bus=") + address;
    ASSERT_TRUE(waitUntil([&] { return send(QStringLiteral("record"), {}, bus); }));
    ASSERT_TRUE(app.waitForLog(QStringLiteral(u"панель none → record")));
    EXPECT_FALSE(send(QStringLiteral("history"),
                      {QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")}, bus));
    EXPECT_TRUE(send(QStringLiteral("none"), {}, bus));
    ASSERT_TRUE(app.waitForLog(QStringLiteral(u"record → none")));
    EXPECT_FALSE(app.log().contains(QStringLiteral(u"→ history")));
    daemon.kill();
    daemon.waitForFinished();
}

}  // namespace
