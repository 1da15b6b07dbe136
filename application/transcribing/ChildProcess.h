#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace zelmor {

// One helper program started directly from an argument list (never through a shell). Its
// standard input is the null device; its standard output and error go either together into one
// pipe that the owner reads, or to the null device. Started only through `Helpers::launch`.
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

    // Starts the program; throws ZelmorError with the system's description when it cannot.
    // Called by Helpers::launch under its lock.
    void start();

    pid_t pid() const { return pid_; }

    // The reading end of the merged output (Pipe only), owned by this object; -1 otherwise.
    int outputFd() const { return readFd_; }
    // Reads the next output line (without its line end), blocking; nullopt at the end of the
    // stream. Lines are split at "\n"; a "\r" before it is dropped. Throws ZelmorError when the
    // read fails.
    std::optional<QByteArray> readLine();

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

    mutable std::mutex mutex_;  // guards the reaped state against terminate()
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    bool bySignal_ = false;

    int readFd_ = -1;
    QByteArray pending_;
    bool eof_ = false;
};

}  // namespace zelmor
