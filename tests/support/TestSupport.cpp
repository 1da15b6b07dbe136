#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>
#include <QTcpServer>
#include <stdexcept>
#include <unistd.h>
#include <cstdio>
#include <QTemporaryFile>
#include <QDir>

namespace zelmor::test {

namespace {
QString envPath(const char* name, const char* builtIn) {
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? QString::fromUtf8(builtIn) : v;
}
}  // namespace

QString buildDir() { return envPath("ZELMOR_BUILD", ZELMOR_TEST_BUILD); }
QString fixturesDir() { return envPath("ZELMOR_FIXTURES", ZELMOR_TEST_FIXTURES); }
QString sourceDir() { return envPath("ZELMOR_SOURCE", ZELMOR_TEST_SOURCE); }
QString helperDir() { return buildDir() + QStringLiteral("/libexec/zelmor"); }

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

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
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    HttpResult r;
    if (reply->isFinished()) {
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = reply->readAll();
    } else {
        reply->abort();
    }
    reply->deleteLater();
    return r;
}

quint16 freeLoopbackPort() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free loopback port");
    return s.serverPort();
}

StderrCapture::StderrCapture() {
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/zelmor-stderr-XXXXXX"));
    file.setAutoRemove(false);
    if (!file.open()) return;
    path_ = file.fileName();
    file.close();
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    std::FILE* out = std::fopen(QFile::encodeName(path_).constData(), "w");
    ::dup2(::fileno(out), STDERR_FILENO);
    std::fclose(out);
}

QString StderrCapture::text() {
    if (!restored_ && saved_ >= 0) {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        restored_ = true;
    }
    QFile file(path_);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

StderrCapture::~StderrCapture() {
    text();
    QFile::remove(path_);
}

}  // namespace zelmor::test
