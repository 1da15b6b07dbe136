#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace zelmor::test {

// The program bin/zelmor of the build tree as a child, in the test desktop, with its own home,
// settings, recordings root and support folder.
class AppProcess {
public:
    struct Options {
        bool debug = false;
        QString home;     // the recordings root; a folder of its own when empty
        QString testAudio;  // ZELMOR_TEST_AUDIO (debug mode only)
        QProcessEnvironment extra;  // set on top
        QStringList unset;          // removed from the environment
        QStringList arguments;
        // The folder of home, recordings root and support folder: another copy's base() to share
        // them (a second session of the same user); a folder of its own when empty.
        QString base;
    };

    explicit AppProcess(Options options);
    ~AppProcess();  // kills the program if it still runs

    void start();
    qint64 pid() const { return process_.processId(); }
    const QString& root() const { return root_; }
    QString home() const { return base_ + QStringLiteral("/home"); }
    const QString& base() const { return base_; }
    // Everything the program wrote on standard error so far.
    QString log();
    bool waitForLog(const QString& text, int timeoutMs = 60000);
    // Waits for the end; the exit status, or -1 when it did not end or crashed.
    int waitForExit(int timeoutMs = 60000);
    bool running() const { return process_.state() != QProcess::NotRunning; }
    void signal(int number);

    // The process that owns the well-known bus name; 0 for none.
    static qint64 nameOwner();
    // Whether a window titled `title` of the process is on the display.
    static bool hasWindow(qint64 pid, const QString& title);
    // Presses a key combination on the display with xdotool.
    static void press(const QString& keys);

private:
    QTemporaryDir dir_;
    QString base_;
    QString root_;
    QProcess process_;
    QByteArray err_;
};

}  // namespace zelmor::test
