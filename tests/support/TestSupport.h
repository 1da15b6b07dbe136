#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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

// A free TCP port on 127.0.0.1 at the time of asking.
quint16 freeLoopbackPort();

}  // namespace zelmor::test
