#include "ChildProcess.h"

#include "SerialQueue.h"
#include "ErrorText.h"
#include "ZelmorError.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zelmor {

namespace {

// Helpers run below the user interface, like background batch work.
constexpr int helperNice = 10;

// A descriptor moved above 0-2 (when the program was started with those closed), so that placing
// the child's standard streams never overwrites another of its sources.
int aboveStandardStreams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

// A kill on the program's death is bound to the thread that forked the child, not to the
// process: every child is forked on this one thread, which is never ended.
SerialQueue& spawner() {
    static auto* queue = new SerialQueue("zelmor.spawn");  // never released
    return *queue;
}

// Everything the child needs, made before the fork: between the fork and the exec the child
// shares the parent's memory and may only make system calls.
struct SpawnPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    int input;
    int output;  // standard output and error
    pid_t parent;
    int lastFd;
};

// The child's side, in a frame of its own below the parent's (which it shares until the exec):
// it never writes over what the parent still needs. A failure's errno is left in `error`.
[[noreturn]] __attribute__((noinline)) void becomeChild(const SpawnPlan& plan, volatile int& error) {
    // The child dies with the program, also when the program died before this call.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != plan.parent) {
        error = ESRCH;
        ::_exit(127);
    }
    ::setpriority(PRIO_PROCESS, 0, helperNice);
    sched_param param{};
    ::sched_setscheduler(0, SCHED_BATCH, &param);
    if (::dup2(plan.input, STDIN_FILENO) < 0 || ::dup2(plan.output, STDOUT_FILENO) < 0 ||
        ::dup2(plan.output, STDERR_FILENO) < 0) {
        error = errno;
        ::_exit(127);
    }
    // Descriptors that others opened without close-on-exec (the recorder's tracks) stay here.
    if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0)
        for (int fd = STDERR_FILENO + 1; fd <= plan.lastFd; ++fd) ::close(fd);
    // Default handling and nothing blocked, whatever the program set up for itself (SIGTERM must
    // reach the child).
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.path, plan.argv, plan.envp);
    error = errno;
    ::_exit(127);
}

// Forks and execs; the child's failure to exec comes back in `error`. Returns the pid (-1 with
// `error` set when no child was made).
pid_t spawnChild(const SpawnPlan& plan, int& error) {
    // No handler of the program may run in the child while it shares the parent's memory.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    volatile int childError = 0;
    const pid_t pid = ::vfork();
    if (pid == 0) becomeChild(plan, childError);
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        error = forkError;
        return -1;
    }
    error = childError;
    if (error != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return pid;
}

}  // namespace

ChildProcess::ChildProcess(QString program, QStringList arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

ChildProcess::~ChildProcess() {
    closeRead();
    if (pid_ <= 0 || tryReap()) return;
    // Still running: let it end on its own, but never leave a zombie behind.
    const pid_t pid = pid_;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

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
    std::vector<QByteArray> argStore;
    argStore.push_back(path);
    for (const QString& a : arguments_) argStore.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStore;
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        const qsizetype eq = entry.indexOf('=');
        const QString name = QString::fromLocal8Bit(eq < 0 ? entry : entry.left(eq));
        bool replaced = false;
        for (const auto& [n, v] : environment_) replaced = replaced || n == name;
        for (const QString& prefix : droppedPrefixes_) replaced = replaced || name.startsWith(prefix);
        if (!replaced) envStore.push_back(entry);
    }
    for (const auto& [n, v] : environment_) envStore.push_back((n + QLatin1Char('=') + v).toLocal8Bit());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (output_ == Output::Pipe) {
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw ZelmorError(systemErrorText(errno));
        pipeFds[0] = aboveStandardStreams(pipeFds[0]);
        pipeFds[1] = aboveStandardStreams(pipeFds[1]);
    }
    const int nullFd = aboveStandardStreams(::open("/dev/null", O_RDWR | O_CLOEXEC));
    const auto closeAll = [&] {
        for (const int fd : {pipeFds[0], pipeFds[1], nullFd})
            if (fd >= 0) ::close(fd);
    };
    if (nullFd < 0 || (output_ == Output::Pipe && (pipeFds[0] < 0 || pipeFds[1] < 0))) {
        const int error = errno;
        closeAll();
        throw ZelmorError(systemErrorText(error));
    }

    rlimit files{};
    const int lastFd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                           ? int(std::min<rlim_t>(files.rlim_cur, 1 << 20)) - 1
                           : 1 << 16;
    const SpawnPlan plan{path.constData(), argv.data(), envp.data(), nullFd,
                         output_ == Output::Pipe ? pipeFds[1] : nullFd, ::getpid(), lastFd};
    int error = 0;
    pid_t pid = -1;
    spawner().sync([&] { pid = spawnChild(plan, error); });
    ::close(nullFd);
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (pid < 0 || error != 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        throw ZelmorError(systemErrorText(error) + QStringLiteral(": ") + program_);
    }
    pid_ = pid;
    readFd_ = pipeFds[0];
}

std::optional<QByteArray> ChildProcess::readLine() {
    constexpr qsizetype chunk = 64 * 1024;
    for (;;) {
        // Only the bytes that arrived since the last look are searched.
        const qsizetype nl = pending_.indexOf('\n', scanned_);
        if (nl >= 0) {
            QByteArray line = pending_.left(nl);
            pending_.remove(0, nl + 1);
            scanned_ = 0;
            if (skipping_) {
                skipping_ = false;
                continue;
            }
            if (line.endsWith('\r')) line.chop(1);
            line.truncate(longestLine);
            return line;
        }
        scanned_ = pending_.size();
        if (skipping_) {
            pending_.clear();
            scanned_ = 0;
        } else if (pending_.size() >= longestLine) {
            // The rest of the line, up to its end, is dropped.
            QByteArray line = pending_.left(longestLine);
            pending_.clear();
            scanned_ = 0;
            skipping_ = true;
            return line;
        }
        if (eof_ || readFd_ < 0) {
            if (pending_.isEmpty()) return std::nullopt;
            QByteArray line;
            line.swap(pending_);
            scanned_ = 0;
            if (line.endsWith('\r')) line.chop(1);
            return line;
        }
        const qsizetype had = pending_.size();
        pending_.resize(had + chunk);
        const ssize_t n = ::read(readFd_, pending_.data() + had, size_t(chunk));
        const int readError = errno;
        pending_.resize(had + std::max<qsizetype>(n, 0));
        if (n == 0) {
            eof_ = true;
        } else if (n < 0 && readError != EINTR) {
            throw ZelmorError(systemErrorText(readError));
        }
    }
}

void ChildProcess::closeRead() {
    if (readFd_ >= 0) ::close(readFd_);
    readFd_ = -1;
}

void ChildProcess::terminate() {
    std::lock_guard lock(mutex_);
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
    std::lock_guard lock(mutex_);
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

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
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) reapLocked(raw);
    else if (r < 0 && errno == ECHILD) reaped_ = true;
    return reaped_;
}

bool ChildProcess::hasExited() const {
    std::lock_guard lock(mutex_);
    return reaped_;
}

int ChildProcess::terminationStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool ChildProcess::endedBySignal() const {
    std::lock_guard lock(mutex_);
    return bySignal_;
}

}  // namespace zelmor
