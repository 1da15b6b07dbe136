#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

class QTcpServer;

namespace zelmor::test {

QString buildDir();
QString fixturesDir();
QString sourceDir();
// libexec/zelmor of the build tree: zelmor-whisper, llama-server and their libraries.
QString helperDir();

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

struct ProcessResult {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};
// Runs a program to its end with separate standard output and error.
ProcessResult runProcess(const QString& program, const QStringList& args,
                         const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                         int timeoutMs = 120000);

struct HttpResult {
    int status = 0;  // 0: no answer
    QByteArray body;
};
// One blocking HTTP request (no proxy). `headers` are name/value pairs.
HttpResult httpRequest(const QByteArray& method, const QString& url, const QByteArray& body = {},
                       const QList<QPair<QByteArray, QByteArray>>& headers = {}, int timeoutMs = 60000);

// The description of what `f` throws (for our errors, their sentence), or "<no error>".
QString errorOf(const std::function<void()>& f);
// Whether a text the user reads is Russian: Cyrillic words and no Latin letter at all (take the
// names of files and devices out first).
bool isRussian(const QString& text);

// Waits with the event loop running until `done` holds; false after the hang guard.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60000);

// Makes a FIFO at `path` (nothing may be there); false on failure.
bool makeFifo(const QString& path);

// While it lives, a reader that the hang guard finds still blocked on one of `fifos` is let go:
// each FIFO is opened for writing and closed again, which gives its reader the end of the file,
// until the watch goes. blocked() tells whether that was needed.
class FifoWatch {
public:
    explicit FifoWatch(QStringList fifos, int timeoutMs = 20000);
    ~FifoWatch();
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;
    bool blocked() const { return blocked_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<bool> blocked_{false};
    std::thread watch_;
};

// The sound server of the test environment answers.
bool soundServerAnswers();
#define REQUIRE_SOUND_SERVER()                  \
    if (!::zelmor::test::soundServerAnswers()) \
    GTEST_SKIP() << "no sound server: run inside scripts/test-env.sh"

// A free TCP port on 127.0.0.1 at the time of asking.
quint16 freeLoopbackPort();

// A listener on 127.0.0.1 that takes every connection and keeps what comes in, answering
// nothing: whatever fetches a URL of it shows up here. Main thread.
class RequestListener {
public:
    RequestListener();
    ~RequestListener();
    RequestListener(const RequestListener&) = delete;
    RequestListener& operator=(const RequestListener&) = delete;
    // "http://127.0.0.1:PORT/" followed by `path`.
    QString url(const QString& path) const;
    int connections() const { return connections_; }
    // What the connections sent so far.
    QByteArray received() const { return received_; }
    // Once this returns, every connection opened before the call has been counted: one of its
    // own goes through the same queue.
    bool settle();

private:
    std::unique_ptr<QTcpServer> server_;
    int connections_ = 0;
    QByteArray received_;
};

// Runs a task to its end in a nested event loop and returns its value or rethrows its error
// (QCoro::waitFor of this QCoro version never returns from a task that throws).
template <typename T>
T runTask(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    auto run = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value = true;
            } else {
                value = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<> running = run();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// What the code under test writes to standard error while this object lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Everything so far; standard error is restored, so later output is not captured.
    QString text();
    // Everything so far, capturing on.
    QString peek() const;

private:
    int saved_ = -1;
    QString path_;
    bool restored_ = false;
};

// Makes one file impossible to remove (its folder's entries, for a user other than root) until
// the guard goes; it follows the file across renames.
class Unremovable {
public:
    explicit Unremovable(const QString& file);
    ~Unremovable();
    Unremovable(const Unremovable&) = delete;
    Unremovable& operator=(const Unremovable&) = delete;
    // False where this system allows neither way: the test cannot run here.
    bool works() const { return works_; }

private:
    int fd_ = -1;
    bool works_ = false;
};

// Puts an environment variable back as it was when the guard goes; the second form also sets it
// (a null value unsets it).
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {}
    EnvGuard(const char* name, const QByteArray& value) : EnvGuard(name) {
        if (value.isNull()) qunsetenv(name);
        else qputenv(name, value);
    }
    ~EnvGuard() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

}  // namespace zelmor::test
