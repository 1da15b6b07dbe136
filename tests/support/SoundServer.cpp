/*
 * Runs a PulseAudio daemon as a child process from a configuration written into a temporary
 * folder. The constructor prepares the file and a changed environment; start() launches the daemon
 * and polls answers() until a pactl call succeeds. freeze() and resume() signal the child and do
 * nothing unless it runs. A failed wait leaves the daemon's standard error in errors_.
 */
#include "SoundServer.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QThread>
#include <csignal>

namespace zelmor::test {

PrivateSoundServer::PrivateSoundServer()
    : socket_(dir_.filePath(QStringLiteral("native"))), config_(dir_.filePath(QStringLiteral("default.pa"))) {
    writeFile(config_, ("load-module module-native-protocol-unix socket=" + socket_ +
                        " auth-anonymous=1\n"
                        "load-module module-null-sink sink_name=zelmor_speakers rate=48000 channels=2\n"
                        "load-module module-null-sink sink_name=zelmor_mic rate=48000 channels=1\n"
                        "set-default-sink zelmor_speakers\n"
                        "set-default-source zelmor_mic.monitor\n")
                           .toUtf8());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    env.insert(QStringLiteral("HOME"), dir_.path());
    // Away from the session's bus, whose server name the test environment's server holds.
    for (const char* name : {"PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"}) env.remove(QLatin1String(name));
    process_.setProcessEnvironment(env);
}

bool PrivateSoundServer::start() {
    stop();
    // --daemonize=no keeps the daemon a direct child, so that process_ knows its real state and
    // pid. -n skips the default script and -F loads the one written by the constructor.
    process_.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"), QStringLiteral("-F"),
                    config_});
    if (!process_.waitForStarted()) return false;
    QElapsedTimer t;
    t.start();
    while (!answers()) {
        // The limit is looked at between two calls of answers(), each of which may itself take 10
        // s. A daemon that has died ends the wait early.
        if (t.elapsed() > 20000 || process_.state() != QProcess::Running) {
            errors_ = QString::fromUtf8(process_.readAllStandardError());
            stop();
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

void PrivateSoundServer::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    // SIGKILL also ends a process held by SIGSTOP, so a frozen server needs no resume() first.
    process_.kill();
    process_.waitForFinished();
}

void PrivateSoundServer::freeze() {
    if (process_.state() == QProcess::Running) ::kill(pid_t(process_.processId()), SIGSTOP);
}

void PrivateSoundServer::resume() {
    if (process_.state() == QProcess::Running) ::kill(pid_t(process_.processId()), SIGCONT);
}

bool PrivateSoundServer::answers() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(address()));
    return runProcess(QStringLiteral("pactl"), {QStringLiteral("info")}, env, 10000).exitCode == 0;
}

}  // namespace zelmor::test
