#pragma once

// Another process that holds the voice library's lock, as another copy of the program does while
// it stores a voice: tests/voice_writer ROOT --hold, built with the speaker tests.
#include "TestSupport.h"

#include <QProcess>
#include <QString>

namespace zelmor::test {

class VoiceLockHolder {
public:
    // Takes the lock of the library at the top of the recordings root `root`.
    explicit VoiceLockHolder(const QString& root) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(buildDir() + QStringLiteral("/tests/voice_writer"), {root, QStringLiteral("--hold")});
        if (!process_.waitForStarted(30000)) return;
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(30000)) return;
        held_ = process_.readLine() == "held\n";
    }
    ~VoiceLockHolder() { release(); }
    VoiceLockHolder(const VoiceLockHolder&) = delete;
    VoiceLockHolder& operator=(const VoiceLockHolder&) = delete;

    // The process has the lock and has not been told to let go.
    bool holds() const { return held_; }
    // Lets go and waits for the process's end; true when it ended well.
    bool release() {
        held_ = false;
        if (process_.state() != QProcess::NotRunning) {
            process_.write("go\n");
            process_.closeWriteChannel();
            if (!process_.waitForFinished(30000)) return false;
        }
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }

private:
    QProcess process_;
    bool held_ = false;
};

}  // namespace zelmor::test
