// The tray program's own speeds, against its targets: from the start to a taken bus name and a
// tray icon on the panel, idle CPU and memory over a minute, and from the hot key to the first
// recorded buffer. Run inside scripts/test-env.sh (it needs the display with its tray host, the
// session bus and the sound server):
//   scripts/test-env.sh build/bin/zelmor_core_bench [start|idle|hotkey] [--runs N] [--seconds S]
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

// The vector comes by value, so sorting leaves the caller's order alone. An even count gives the
// upper of the two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A copy of the program with a home, settings and recordings root of its own.
struct App {
    // Declared before process and so destroyed after it: QProcess's destructor first ends a
    // program that is still running, then the folder is removed.
    QTemporaryDir dir;
    QProcess process;
    QString root() const { return dir.filePath("Zelmor"); }

    // The environment has to be set before process.start, as it applies only to a process started
    // afterwards. This returns once the process runs, not once it is ready; the benches poll
    // nameOwner for that.
    void start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = dir.filePath("home");
        for (const QString& d : QStringList{home + "/.config", home + "/.cache", home + "/.local/share", root()}) QDir().mkpath(d);
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("ZELMOR_HOME", root());
        env.insert("ZELMOR_SUPPORT", dir.filePath("support"));
        env.remove("ZELMOR_DEBUG");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationDirPath() + "/zelmor", QStringList());
        process.waitForStarted();
    }
    void stop() {
        ::kill(pid_t(process.processId()), SIGTERM);
        // An orderly exit gets 60 s before the process is killed. The last wait keeps a killed
        // process from overlapping the next run.
        if (!process.waitForFinished(60000)) process.kill();
        process.waitForFinished();
    }
};

// Zero means that nobody holds the name or that the query failed. Callers compare the result with
// the pid they started, so another copy holding the name is not mistaken for theirs.
qint64 nameOwner() {
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid("org.zelmor.Zelmor");
    return pid.isValid() ? qint64(pid.value()) : 0;
}

// A window of the process that the tray host took in and shows: its parent is not the root.
bool trayIconShown(xcb_connection_t* c, xcb_window_t root, xcb_atom_t pidAtom, qint64 pid) {
    // Walks the window tree depth first with a stack of its own, because the icon may sit at any
    // depth below the tray host's window. Each xcb reply is allocated for the caller and has to be
    // freed on every way out.
    std::vector<xcb_window_t> todo{root};
    while (!todo.empty()) {
        const xcb_window_t w = todo.back();
        todo.pop_back();
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        // A window can vanish between being listed and being queried; it then gives no reply and
        // the walk goes on with the rest.
        if (!tree) continue;
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t kid = kids[i];
            todo.push_back(kid);
            // Children of the root are queued so that their own children get looked at, but are
            // not tested themselves: an icon not yet taken in by the tray host would be one of
            // them.
            if (w == root) continue;
            xcb_get_property_reply_t* prop =
                xcb_get_property_reply(c, xcb_get_property(c, 0, kid, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            // One 32-bit item was asked for, so any length but 4 means the property is absent or
            // has another form. The length test has to come before the value is read.
            const bool ours = prop && xcb_get_property_value_length(prop) == 4 &&
                              *static_cast<const uint32_t*>(xcb_get_property_value(prop)) == uint32_t(pid);
            std::free(prop);
            if (!ours) continue;
            xcb_get_window_attributes_reply_t* attrs =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kid), nullptr);
            // Viewable means that the window and all its ancestors are mapped, so an icon inside a
            // hidden panel does not count.
            const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attrs);
            if (viewable) {
                std::free(tree);
                return true;
            }
        }
        std::free(tree);
    }
    return false;
}

// Every run uses a new App, so each start finds an empty home, and stop() ends it before the next
// begins. Returns 2 without a display and 1 when a run passes 30 s; a missed target prints OVER
// but still returns 0.
int startBench(int runs) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display: run inside scripts/test-env.sh\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // 11 is the length of the name, which xcb does not work out itself. The 0 before it has the
    // server create the atom if it does not exist yet.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    const xcb_atom_t pidAtom = atom->atom;
    std::free(atom);
    std::vector<double> names, icons;
    for (int i = 0; i < runs; ++i) {
        App app;
        QElapsedTimer t;
        t.start();
        app.start();
        const qint64 pid = app.process.processId();
        double name = -1, icon = -1;
        QDeadlineTimer guard(30000);
        while ((name < 0 || icon < 0) && !guard.hasExpired()) {
            // -1 marks a time not yet taken, so each keeps its first sighting and the two may come
            // in either order. The resolution is the 0.5 ms pause plus the round trips of the
            // queries.
            if (name < 0 && nameOwner() == pid) name = t.nsecsElapsed() / 1e9;
            if (icon < 0 && trayIconShown(c, root, pidAtom, pid)) icon = t.nsecsElapsed() / 1e9;
            QThread::usleep(500);
        }
        app.stop();
        if (name < 0 || icon < 0) {
            std::fprintf(stderr, "run %d: no %s within 30 s\n", i, name < 0 ? "bus name" : "tray icon");
            return 1;
        }
        names.push_back(name);
        icons.push_back(icon);
    }
    xcb_disconnect(c);
    // The slower median decides the one verdict: 0.3 s for the name and 0.6 s for the icon print
    // OVER.
    const double both = std::max(median(names), median(icons));
    std::printf("start to the taken bus name: median %.3f s of %d starts\n", median(names), runs);
    std::printf("start to the tray icon shown: median %.3f s (target: both at most 0.5 s) %s\n", median(icons),
                both <= 0.5 ? "ok" : "OVER");
    return 0;
}

// Jiffies of CPU time of a process, and its resident and peak resident memory in kB.
struct Usage {
    long long ticks = 0;
    long long rssKb = 0, peakKb = 0;
};

// A file that cannot be opened leaves its figures at 0.
Usage usage(qint64 pid) {
    Usage u;
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // The program name stands in parentheses and may itself hold spaces or a ")", so the split
        // starts after the last one. Index 0 is then the third field of the line, which puts
        // fields 14 and 15 at 11 and 12.
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 12) u.ticks = f[11].toLongLong() + f[12].toLongLong();  // utime, stime
    }
    QFile status(QString("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& l : status.readAll().split('\n')) {
            if (l.startsWith("VmRSS:")) u.rssKb = l.mid(6).trimmed().split(' ').first().toLongLong();
            if (l.startsWith("VmHWM:")) u.peakKb = l.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return u;
}

int idleBench(int seconds) {
    App app;
    app.start();
    const qint64 pid = app.process.processId();
    QDeadlineTimer guard(30000);
    while (nameOwner() != pid && !guard.hasExpired()) QThread::msleep(10);
    QThread::sleep(5);  // past the launch's own work
    const Usage before = usage(pid);
    QThread::sleep(seconds);
    const Usage after = usage(pid);
    app.stop();
    // Ticks divided by the clock rate are seconds of CPU: at 100 ticks a second, 6 ticks over 60 s
    // are 0.06 s, or 0.1 %.
    const double share = double(after.ticks - before.ticks) / double(sysconf(_SC_CLK_TCK)) / seconds * 100;
    std::printf("idle for %d s: %.3f %% of a core (target at most 0.1 %%) %s\n", seconds, share,
                share <= 0.1 ? "ok" : "OVER");
    // The peak covers the whole life of the process, launch included, and it is the peak that is
    // held against the target: 120 MB is 122880 kB.
    std::printf("resident %.1f MB, peak %.1f MB (target at most 120 MB) %s\n", after.rssKb / 1024.0,
                after.peakKb / 1024.0, after.peakKb <= 120 * 1024 ? "ok" : "OVER");
    return 0;
}

// The first buffer is in the track once the microphone's file grows past the size it was made with.
// The test server's null devices, while nobody reads them, render in blocks of up to 2 s, which a
// new stream waits out; a reader with a short latency on each keeps them running as hardware runs.
int hotKeyBench(int runs) {
    std::vector<std::unique_ptr<QProcess>> readers;
    for (const char* device : {"zelmor_mic.monitor", "zelmor_speakers.monitor"}) {
        auto reader = std::make_unique<QProcess>();
        reader->setStandardOutputFile(QProcess::nullDevice());
        reader->start("parec", {"--latency-msec=10", "-d", device});
        reader->waitForStarted();
        readers.push_back(std::move(reader));
    }
    App app;
    app.start();
    const qint64 pid = app.process.processId();
    QDeadlineTimer guard(30000);
    while (nameOwner() != pid && !guard.hasExpired()) QThread::msleep(10);
    QThread::sleep(2);  // the keys are grabbed by now
    std::vector<double> delays;
    for (int i = 0; i < runs; ++i) {
        // Folders already there belong to earlier runs; one that is not in this list is the
        // recording about to start.
        const QStringList before = QDir(app.root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QElapsedTimer t;
        t.start();
        // execute blocks until xdotool exits, so its own run time is part of the delay.
        QProcess::execute("xdotool", {"key", "ctrl+alt+super+r"});
        double first = -1;
        qint64 madeWith = -1;
        QDeadlineTimer wait(20000);
        while (first < 0 && !wait.hasExpired()) {
            for (const QString& f : QDir(app.root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (before.contains(f)) continue;
                const QFileInfo caf(app.root() + "/" + f + "/me.caf");
                if (!caf.exists()) continue;
                // A new QFileInfo asks the file system again, where caf may answer from what it
                // cached.
                const qint64 size = QFileInfo(caf.filePath()).size();
                // The first sighting only sets the base size; a later, larger one stops the clock.
                // Sizes of 4096, 4096 and 8192 on three looks set the time on the third.
                if (madeWith < 0) madeWith = size;
                else if (size > madeWith) first = t.nsecsElapsed() / 1e9;
            }
            QThread::usleep(200);
        }
        if (first < 0) {
            std::fprintf(stderr, "run %d: no buffer within 20 s\n", i);
            app.stop();
            return 1;
        }
        delays.push_back(first);
        QThread::msleep(500);
        // The same key ends the recording. The loop below waits for that, so that the next run's
        // press starts a new recording.
        QProcess::execute("xdotool", {"key", "ctrl+alt+super+r"});
        // The stop ends once the tracks are compressed and recording.json is gone.
        QDeadlineTimer stopped(60000);
        while (!stopped.hasExpired()) {
            bool running = false;
            for (const QString& f : QDir(app.root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                running |= QFileInfo::exists(app.root() + "/" + f + "/recording.json");
            if (!running) break;
            QThread::msleep(20);
        }
        QThread::msleep(300);
    }
    app.stop();
    for (auto& reader : readers) reader->kill();
    for (auto& reader : readers) reader->waitForFinished();
    const double m = median(delays);
    std::printf("hot key to the first recorded buffer: median %.3f s of %d, counted from the start of xdotool, with the "
                "devices running (target at most 0.3 s) %s\n", m, runs, m <= 0.3 ? "ok" : "OVER");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // The mode is taken off only if the first argument is not an option, so the rest is pairs:
    // "hotkey --runs 5" leaves "--runs" and "5". Without a mode all three benches run.
    const QString mode = args.isEmpty() || args.first().startsWith("--") ? QString() : args.takeFirst();
    int runs = 10, seconds = 60;
    // Steps over name and value together; an option at the end without a value is ignored.
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--runs") runs = args[i + 1].toInt();
        if (args[i] == "--seconds") seconds = args[i + 1].toInt();
    }
    // A bench that fails does not stop the later ones. Their codes are combined bit by bit, so a 2
    // and a 1 exit with 3.
    int status = 0;
    if (mode.isEmpty() || mode == "start") status |= startBench(runs);
    if (mode.isEmpty() || mode == "idle") status |= idleBench(seconds);
    if (mode.isEmpty() || mode == "hotkey") status |= hotKeyBench(runs);
    return status;
}
