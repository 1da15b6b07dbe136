/*
 * Gives the tests blocking helpers over asynchronous or system things: files, child processes,
 * HTTP, the event loop and standard error. The waiting functions return a value that tells failure
 * (exit code -1, status 0, false) when time runs out or nothing starts, while writeFile() and
 * freeLoopbackPort() throw. The guard classes change process or file state in their constructor
 * and undo it in their destructor, so the length of their scope is the length of the change.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>
#include <cstdio>
#include <chrono>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmor::test {

namespace {
QString envPath(const char* name, const char* builtIn) {
    // A variable set to nothing counts as unset here: both give the built-in path.
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? QString::fromUtf8(builtIn) : v;
}
}  // namespace

QString buildDir() { return envPath("ZELMOR_BUILD", ZELMOR_TEST_BUILD); }
QString fixturesDir() { return envPath("ZELMOR_FIXTURES", ZELMOR_TEST_FIXTURES); }
QString sourceDir() { return envPath("ZELMOR_SOURCE", ZELMOR_TEST_SOURCE); }
QString helperDir() { return buildDir() + QStringLiteral("/libexec/zelmor"); }

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

ProcessResult runProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                         int timeoutMs) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProcessResult r;
    // A program that cannot be started gives the untouched result, exit code -1, so a caller that
    // compares with 0 sees a failure.
    if (!p.waitForStarted(10000)) return r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.crashed = true;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.crashed = r.crashed || p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    return r;
}

HttpResult httpRequest(const QByteArray& method, const QString& url, const QByteArray& body,
                       const QList<QPair<QByteArray, QByteArray>>& headers, int timeoutMs) {
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest req{QUrl(url)};
    for (const auto& [name, value] : headers) req.setRawHeader(name, value);
    QNetworkReply* reply = nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is the timer's context object: once this function has returned and the loop is
    // gone, a timer still pending calls nothing.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    HttpResult r;
    if (reply->isFinished()) {
        // A refused connection also finishes the reply. It has no status attribute, and the
        // invalid value converts to 0.
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = reply->readAll();
    } else {
        reply->abort();
    }
    reply->deleteLater();
    return r;
}

QString errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

bool isRussian(const QString& text) {
    // ё and Ё lie outside the ranges а-я and А-Я, so they are listed by themselves.
    static const QRegularExpression cyrillic(QStringLiteral(u"[а-яА-ЯёЁ]"));
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    return text.contains(cyrillic) && !text.contains(latin);
}

bool makeFifo(const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

// done_ and blocked_ are declared before watch_, so both have their values before the thread
// starts to read them.
FifoWatch::FifoWatch(QStringList fifos, int timeoutMs)
    : watch_([this, fifos = std::move(fifos), timeoutMs] {
          // First the hang guard: the thread looks at done_ every 20 ms and touches no FIFO until
          // timeoutMs has passed.
          const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
          while (!done_ && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          while (!done_) {
              // A non-blocking open for writing fails on a FIFO without a reader, so a descriptor
              // here means that somebody still has the reading end open or waits to open it. The
              // rounds go on because the reader may open the FIFO again.
              for (const QString& fifo : fifos)
                  if (const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
                      blocked_ = true;
                      ::close(fd);
                  }
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
      }) {}

FifoWatch::~FifoWatch() {
    // Has to come before the join: both loops of the thread end on this flag.
    done_ = true;
    watch_.join();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer guard(timeoutMs);
    // Sleeps between events instead of spinning: eight tests waiting at once must leave the
    // processor to what they wait for. The timer wakes the wait to look again.
    QTimer wake;
    wake.start(5);
    // The condition is looked at before the guard, so one that already holds gives true without
    // handling an event, even with a timeout of 0.
    while (!done()) {
        if (guard.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool soundServerAnswers() {
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return p.waitForFinished() && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

quint16 freeLoopbackPort() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free loopback port");
    return s.serverPort();
}

StderrCapture::StderrCapture() {
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/zelmor-stderr-XXXXXX"));
    // The object serves to find a free name; the file must outlive it, and the destructor of the
    // capture removes it.
    file.setAutoRemove(false);
    if (!file.open()) return;
    path_ = file.fileName();
    file.close();
    std::fflush(stderr);
    // Keeps the real standard error under another descriptor, for text() to put back.
    saved_ = ::dup(STDERR_FILENO);
    std::FILE* out = std::fopen(QFile::encodeName(path_).constData(), "w");
    ::dup2(::fileno(out), STDERR_FILENO);
    // Descriptor 2 is a copy of its own and stays open after this.
    std::fclose(out);
}

QString StderrCapture::text() {
    // Restores once. A later call, such as the destructor's, finds restored_ set and just reads
    // the file again.
    if (!restored_ && saved_ >= 0) {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        restored_ = true;
    }
    QFile file(path_);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString StderrCapture::peek() const {
    std::fflush(stderr);
    QFile file(path_);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

StderrCapture::~StderrCapture() {
    text();
    QFile::remove(path_);
}

// Root may remove anything but an immutable file; anyone else nothing from a folder without
// write permission.
Unremovable::Unremovable(const QString& file) {
    if (::geteuid() == 0) {
        fd_ = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            // Added to the flags read above, since the call writes the whole set and would
            // otherwise drop the others.
            flags |= FS_IMMUTABLE_FL;
            works_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
        }
    } else {
        // The folder is opened rather than the file, because removing a file needs write
        // permission on its folder. Through the descriptor the destructor reaches the same folder
        // even after a rename.
        fd_ = ::open(QFile::encodeName(QFileInfo(file).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        works_ = fd_ >= 0 && ::fchmod(fd_, 0555) == 0;
    }
}

Unremovable::~Unremovable() {
    if (fd_ < 0) return;
    if (works_) {
        if (::geteuid() == 0) {
            int flags = 0;
            if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
            }
        } else {
            ::fchmod(fd_, 0755);
        }
    }
    ::close(fd_);
}

RequestListener::RequestListener() : server_(std::make_unique<QTcpServer>()) {
    server_->listen(QHostAddress::LocalHost);
    QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            ++connections_;
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { received_ += socket->readAll(); });
        }
    });
}

RequestListener::~RequestListener() = default;

QString RequestListener::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(server_->serverPort()) + path;
}

bool RequestListener::settle() {
    // Example: with two connections counted, its own makes three, the wait ends, and the
    // subtraction below gives two again.
    const int before = connections_;
    QTcpSocket own;
    own.connectToHost(QHostAddress::LocalHost, server_->serverPort());
    if (!waitUntil([&] { return connections_ > before; }, 20000)) return false;
    --connections_;  // its own
    return true;
}

}  // namespace zelmor::test

