#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace zelmor {

// One helper program started directly from an argument list (never through a shell). Its
// standard input is the null device; its standard output and error go either together into one
// pipe that the owner reads, or to the null device; it inherits no other descriptor. It runs at a
// lower priority than the interface and is killed when the program ends, however it ends. Started
// only through `Helpers::launch`.
//
// Every started child is reaped: by `waitForExit`/`tryReap`, or, when the last reference goes
// while it still runs, by a detached waiter that lets it end on its own.
class ChildProcess {
public:
    enum class Output { Pipe, Null };

    ChildProcess(QString program, QStringList arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    const QString& program() const { return program_; }
    const QStringList& arguments() const { return arguments_; }

    // Before the start: where output goes (Pipe by default) and variables added to (or replacing
    // those of) the application's own environment.
    void setOutput(Output output) { output_ = output; }
    void setEnvironmentVariable(const QString& name, const QString& value);
    // Leaves the application's variables whose names begin with the prefix out of the child's.
    void dropEnvironmentPrefix(const QString& prefix) { droppedPrefixes_.append(prefix); }
    // Called by Helpers::stopAll after the terminate request, on the thread that quits: the
    // owner ends what it has open with the child (a server waits for an open request).
    void setStopHandler(std::function<void()> handler) { stopHandler_ = std::move(handler); }
    const std::function<void()>& stopHandler() const { return stopHandler_; }

    // Starts the program; throws ZelmorError with the system's description when it cannot.
    // Called by Helpers::launch under its lock.
    void start();

    pid_t pid() const { return pid_; }

    // The reading end of the merged output (Pipe only), owned by this object; -1 otherwise.
    int outputFd() const { return readFd_; }
    // Reads the next output line (without its line end), blocking; nullopt at the end of the
    // stream. Lines are split at "\n"; a "\r" before it is dropped; a line longer than
    // `longestLine` keeps only its first bytes. Throws ZelmorError when the read fails.
    std::optional<QByteArray> readLine();
    static constexpr qsizetype longestLine = 64 * 1024;

    // SIGTERM, unless the child has already been reaped (so a reused pid is never signalled).
    void terminate();
    void kill();

    // Blocks until the child has ended, reaps it and returns its termination status.
    int waitForExit();
    // Reaps the child if it has ended; never blocks.
    bool tryReap();
    bool hasExited() const;
    // The exit status of a normal exit, else the number of the signal that ended it.
    int terminationStatus() const;
    bool endedBySignal() const;

private:
    void closeRead();
    void reapLocked(int rawStatus);

    QString program_;
    QStringList arguments_;
    Output output_ = Output::Pipe;
    QList<QPair<QString, QString>> environment_;
    QStringList droppedPrefixes_;
    std::function<void()> stopHandler_;

    mutable std::mutex mutex_;  // guards the reaped state against terminate()
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    bool bySignal_ = false;

    int readFd_ = -1;
    QByteArray pending_;
    qsizetype scanned_ = 0;  // bytes of pending_ known to hold no line end
    bool skipping_ = false;  // dropping the rest of an overlong line
    bool eof_ = false;
};

}  // namespace zelmor
