/*
 * Runs the built zelmor program as a QProcess child whose environment points its home, settings
 * and recordings at folders under one base path. The constructor makes the folders and fixes the
 * environment; start() launches the child, and waitForLog() and waitForExit() then poll it through
 * waitUntil(). Standard error gathers in err_, which the ready signal and log() both fill. The
 * static helpers work on the session bus and the display, not on one instance.
 */
#include "AppProcess.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <csignal>

namespace zelmor::test {

AppProcess::AppProcess(Options options) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only dir_ goes away with this object, so an AppProcess that lends its base() must outlive
    // the one sharing it.
    base_ = options.base.isEmpty() ? dir_.path() : options.base;
    const QString home = base_ + QStringLiteral("/home");
    root_ = options.home.isEmpty() ? base_ + QStringLiteral("/Zelmor") : options.home;
    for (const QString& d : QStringList{home + "/.config", home + "/.local/share", home + "/.cache", home + "/Documents", root_})
        QDir().mkpath(d);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("ZELMOR_HOME"), root_);
    env.insert(QStringLiteral("ZELMOR_SUPPORT"), base_ + QStringLiteral("/support"));
    // A value inherited from the test's own environment must not switch the child to debug mode.
    env.remove(QStringLiteral("ZELMOR_DEBUG"));
    if (options.debug) env.insert(QStringLiteral("ZELMOR_DEBUG"), QStringLiteral("1"));
    if (!options.testAudio.isEmpty()) env.insert(QStringLiteral("ZELMOR_TEST_AUDIO"), options.testAudio);
    // The order decides: extra overrides what is set above, and a key named in both extra and
    // unset ends up removed.
    for (const QString& key : options.extra.keys()) env.insert(key, options.extra.value(key));
    for (const QString& key : options.unset) env.remove(key);
    process_.setProcessEnvironment(env);
    process_.setProgram(buildDir() + QStringLiteral("/bin/zelmor"));
    process_.setArguments(options.arguments);
    QObject::connect(&process_, &QProcess::readyReadStandardError, [this] { err_ += process_.readAllStandardError(); });
}

AppProcess::~AppProcess() {
    if (running()) {
        process_.kill();
        // The child must be gone before dir_ is deleted under it.
        process_.waitForFinished(10000);
    }
}

void AppProcess::start() {
    process_.start();
    process_.waitForStarted(10000);
}

QString AppProcess::log() {
    // Reading takes the bytes out of the process, so this and the ready signal append to the same
    // buffer without doubling. The whole buffer is decoded each time, which keeps a UTF-8
    // character split between two reads intact.
    err_ += process_.readAllStandardError();
    return QString::fromUtf8(err_);
}

bool AppProcess::waitForLog(const QString& text, int timeoutMs) {
    return waitUntil([&] { return log().contains(text); }, timeoutMs);
}

int AppProcess::waitForExit(int timeoutMs) {
    // A timeout leaves the program running; the destructor then ends it.
    if (!waitUntil([&] { return !running(); }, timeoutMs)) return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

void AppProcess::signal(int number) { ::kill(pid_t(pid()), number); }

qint64 AppProcess::nameOwner() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    const QDBusReply<uint> owner = bus->servicePid(QStringLiteral("org.zelmor.Zelmor"));
    return owner.isValid() ? qint64(owner.value()) : 0;
}

bool AppProcess::hasWindow(qint64 pid, const QString& title) {
    // --all makes xdotool require both the pid and the name, where its default accepts either. The
    // title is matched as a regular expression.
    const ProcessResult r = runProcess(QStringLiteral("xdotool"),
                                       {"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", title}, 
                                       QProcessEnvironment::systemEnvironment(), 20000);
    return r.exitCode == 0 && !r.out.trimmed().isEmpty();
}

void AppProcess::press(const QString& keys) {
    runProcess(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

}  // namespace zelmor::test
