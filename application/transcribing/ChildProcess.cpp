/*
 * Starts one program with posix_spawn, hands out its output line by line and collects its exit
 * status. Output and environment are set before start; afterwards the owner reads until the stream
 * ends and then waits. With a pipe, reading comes first, because a child that fills the pipe
 * blocks and would never exit. The mutex covers the reaped flag and the status, so a child can be
 * signalled from another thread during a wait. The read buffer has no lock and needs a single
 * reader at a time.
 */
#include "ChildProcess.h"

#include "ZelmorError.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zelmor {

namespace {

QString systemMessage(int error) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be the buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

// Helpers run below the user interface, like background batch work.
constexpr int helperNice = 10;

}  // namespace

ChildProcess::ChildProcess(QString program, QStringList arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

ChildProcess::~ChildProcess() {
    // With the reading end closed, a child that goes on writing gets SIGPIPE or a write error
    // instead of blocking on a full pipe.
    closeRead();
    if (pid_ <= 0 || tryReap()) return;
    // Still running: let it end on its own, but never leave a zombie behind.
    const pid_t pid = pid_;
    // The thread may outlive this object, so it takes the pid by value and touches no member.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// A name is stored once: setting it again replaces the value, so the child gets the last one.
void ChildProcess::setEnvironmentVariable(const QString& name, const QString& value) {
    for (auto& entry : environment_) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    environment_.append({name, value});
}

void ChildProcess::start() {
    if (pid_ > 0) throw ZelmorError(QStringLiteral("Процесс уже запущен: ") + program_);

    const QByteArray path = program_.toLocal8Bit();
    // argStore owns the bytes that argv points to and must live until the spawn. Pointers are
    // taken only after the last push, and the list ends with a null pointer, as posix_spawn
    // requires.
    std::vector<QByteArray> argStore;
    argStore.push_back(path);
    for (const QString& a : arguments_) argStore.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStore;
    // Inherited entries are copied as raw bytes unless their name was set here. With LANG=C set
    // and LANG=ru_RU inherited, the child sees only LANG=C.
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        const qsizetype eq = entry.indexOf('=');
        const QString name = QString::fromLocal8Bit(eq < 0 ? entry : entry.left(eq));
        bool replaced = false;
        for (const auto& [n, v] : environment_) replaced = replaced || n == name;
        if (!replaced) envStore.push_back(entry);
    }
    for (const auto& [n, v] : environment_) envStore.push_back((n + QLatin1Char('=') + v).toLocal8Bit());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of other children. One that inherited the writing end
    // would hold the stream open after this child had ended.
    if (output_ == Output::Pipe && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw ZelmorError(systemMessage(errno));
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullFd < 0) {
        // Saved first, because the close calls may overwrite errno.
        const int error = errno;
        if (pipeFds[0] >= 0) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        throw ZelmorError(systemMessage(error));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors made by dup2 do not carry close-on-exec, so the child keeps these three while
    // the originals close at exec.
    posix_spawn_file_actions_adddup2(&actions, nullFd, STDIN_FILENO);
    const int outFd = output_ == Output::Pipe ? pipeFds[1] : nullFd;
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDERR_FILENO);

    // The child starts with default signal handling and nothing blocked, whatever the
    // application's threads have set up for themselves (SIGTERM must reach it).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // SCHED_BATCH accepts no static priority but 0.
    sched_param param{};
    param.sched_priority = 0;
    posix_spawnattr_setschedpolicy(&attr, SCHED_BATCH);
    posix_spawnattr_setschedparam(&attr, &param);
    // An attribute set above takes effect only if its flag is named here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSCHEDULER);

    pid_t pid = -1;
    // The error comes back as the return value, not in errno. The path is used as given, with no
    // search through PATH.
    const int rc = ::posix_spawn(&pid, path.constData(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(nullFd);
    // The parent must drop its own writing end, or read would never report the end of the stream.
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (rc != 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        throw ZelmorError(systemMessage(rc) + QStringLiteral(": ") + program_);
    }
    ::setpriority(PRIO_PROCESS, id_t(pid), helperNice);
    // Set only after a successful spawn, so a failed start leaves pid_ at -1 and may be repeated.
    // With Null output readFd_ stays -1.
    pid_ = pid;
    readFd_ = pipeFds[0];
}

// Takes a line from pending_ if it holds one, else reads more and looks again. The output
// "a\r\n\nb" gives "a", an empty line, "b" without its line end, and then nullopt.
std::optional<QByteArray> ChildProcess::readLine() {
    for (;;) {
        const qsizetype nl = pending_.indexOf('\n');
        if (nl >= 0) {
            QByteArray line = pending_.left(nl);
            pending_.remove(0, nl + 1);
            if (line.endsWith('\r')) line.chop(1);
            return line;
        }
        if (eof_ || readFd_ < 0) {
            if (pending_.isEmpty()) return std::nullopt;
            QByteArray line;
            line.swap(pending_);
            if (line.endsWith('\r')) line.chop(1);
            return line;
        }
        // One read may bring several lines or part of one; the surplus waits in pending_ for later
        // calls.
        char buffer[4096];
        const ssize_t n = ::read(readFd_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, n);
        } else if (n == 0) {
            eof_ = true;
        } else if (errno != EINTR) {
            throw ZelmorError(systemMessage(errno));
        }
    }
}

void ChildProcess::closeRead() {
    if (readFd_ >= 0) ::close(readFd_);
    readFd_ = -1;
}

void ChildProcess::terminate() {
    std::lock_guard lock(mutex_);
    // Until it is reaped, even an ended child keeps its pid, and reaping through this object needs
    // the same lock, so the pid cannot change hands between the check and the signal.
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
    std::lock_guard lock(mutex_);
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

// The caller holds mutex_. Exit code 3 is stored as 3 and death by SIGTERM as 15 with bySignal_
// set, which alone tells it from a normal exit with 15.
void ChildProcess::reapLocked(int rawStatus) {
    reaped_ = true;
    bySignal_ = WIFSIGNALED(rawStatus);
    status_ = bySignal_ ? WTERMSIG(rawStatus) : WEXITSTATUS(rawStatus);
}

int ChildProcess::waitForExit() {
    if (pid_ <= 0) return -1;
    {
        std::lock_guard lock(mutex_);
        if (reaped_) return status_;
    }
    // Wait without reaping, so that terminate() can never hit a pid that was reused meanwhile;
    // the reap itself happens under the lock.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    // Checked again, since tryReap on another thread may have reaped the child between the wait
    // and the lock. If it was reaped outside this object, status_ stays -1.
    if (!reaped_) {
        int raw = 0;
        pid_t r;
        while ((r = ::waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
        }
        if (r == pid_) reapLocked(raw);
        else reaped_ = true;  // someone else reaped it; nothing is left to wait for
    }
    return status_;
}

bool ChildProcess::tryReap() {
    if (pid_ <= 0) return false;
    std::lock_guard lock(mutex_);
    if (reaped_) return true;
    int raw = 0;
    // Returns 0 while the child still runs, which leaves reaped_ false. ECHILD means there is no
    // such child to wait for any more, so it counts as reaped with its status unknown.
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) reapLocked(raw);
    else if (r < 0 && errno == ECHILD) reaped_ = true;
    return reaped_;
}

// Reports what was recorded and does not ask the system: a child that has ended counts as running
// until waitForExit or tryReap reaps it.
bool ChildProcess::hasExited() const {
    std::lock_guard lock(mutex_);
    return reaped_;
}

// Stays -1 until the child has been reaped.
int ChildProcess::terminationStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool ChildProcess::endedBySignal() const {
    std::lock_guard lock(mutex_);
    return bySignal_;
}

}  // namespace zelmor
