#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <stdexcept>

namespace zelmor::test {

namespace {
QString envPath(const char* name) {
    const QString v = qEnvironmentVariable(name);
    if (v.isEmpty()) throw std::runtime_error(std::string(name) + " is not set: run the tests through ctest");
    return v;
}
}  // namespace

QString buildDir() { return envPath("ZELMOR_BUILD"); }
QString fixturesDir() { return envPath("ZELMOR_FIXTURES"); }
QString sourceDir() { return envPath("ZELMOR_SOURCE"); }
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

quint16 freeLoopbackPort() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free loopback port");
    return s.serverPort();
}

}  // namespace zelmor::test
