#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zelmor::test {

// A sound server of the test's own, for tests that kill or restart it: PulseAudio on a socket in
// a private folder, with the devices of the test environment (the default sink "zelmor_speakers",
// the sink "zelmor_mic" whose monitor is the default source).
class PrivateSoundServer {
public:
    PrivateSoundServer();
    ~PrivateSoundServer() { stop(); }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Starts it and waits until it answers; false when it cannot run here.
    bool start();
    // Kills it, as a crash would.
    void stop();
    // Stops it with SIGSTOP, as a hung server: connections stay open and nothing answers. Undone
    // by resume().
    void freeze();
    void resume();
    // The value of PULSE_SERVER that reaches it.
    QByteArray address() const { return "unix:" + socket_.toUtf8(); }
    QString errors() const { return errors_; }

private:
    bool answers();

    QTemporaryDir dir_;
    QString socket_;
    QString config_;
    QProcess process_;
    QString errors_;
};

}  // namespace zelmor::test
