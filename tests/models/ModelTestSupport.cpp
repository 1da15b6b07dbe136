/*
 * Serves canned HTTP answers on the loopback interface and builds the files, catalogue entries and
 * environment that the model tests work in. A connection's progress lives in properties on its
 * socket: bytes gather until the request head is complete, then one route is looked up and
 * answered. This happens in slots, so a test has to let the event loop run before a client gets
 * its answer. The sandbox swaps environment variables of the whole process and puts them back when
 * it is destroyed.
 */
#include "ModelTestSupport.h"

#include "FileClone.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryFile>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace zelmor::test {

ModelServer::ModelServer() {
    // No port is given, so the system picks a free one and host() reads it back afterwards.
    if (!server_.listen(QHostAddress::LocalHost)) ADD_FAILURE() << "the test server cannot listen";
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            // Deferred, because the socket is still emitting this signal; the QPointer in held_
            // turns null once it is gone.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QUrl ModelServer::host() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/models/").arg(server_.serverPort()));
}

// A second route of the same name replaces the first, so a test can change the answer between two
// downloads; the request count goes on.
void ModelServer::route(const QString& name, Route route) { routes_.insert(name, std::move(route)); }

void ModelServer::release() {
    // A held socket may be gone already, for example after the client dropped the download, so the
    // pointer is tested first.
    for (const QPointer<QTcpSocket>& socket : held_)
        if (socket) socket->disconnectFromHost();
    held_.clear();
}

void ModelServer::serve(QTcpSocket* socket) {
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // The head may arrive in pieces, so what came before is kept on the socket and joined with the
    // new bytes until the blank line is there.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n")) return;
    socket->setProperty("answered", true);

    // "GET /models/good.bin HTTP/1.1" splits into three parts and gives the name "good.bin"; a
    // line without a second part gives an empty path and so a 404.
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    const QByteArray path = line.value(1);
    const QString name = QString::fromUtf8(path.mid(path.lastIndexOf('/') + 1));
    Route route;
    if (!path.startsWith("/models/") || !routes_.contains(name)) {
        route.status = 404;
        route.body = "not here";
    } else {
        route = routes_.value(name);
        // Unknown names are not counted; a name's first request starts from zero.
        requests_[name] += 1;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " Status\r\n";
    if (!route.location.isEmpty()) head += "Location: " + route.location + "\r\n";
    if (route.status != 204) head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
    head += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    socket->write(head);
    if (route.mode == Route::Mode::Whole) {
        if (route.status != 204) socket->write(route.body);
        // Closes only after the bytes still waiting in the socket have been written.
        socket->disconnectFromHost();
        return;
    }
    // The header has announced the full size, so the client knows that the rest is missing.
    socket->write(route.body.left(route.body.size() / 2));
    if (route.mode == Route::Mode::Cut)
        socket->disconnectFromHost();
    else
        held_.append(socket);
}

// The same size and seed give the same bytes again, so a test can rebuild a body instead of
// keeping it.
QByteArray randomBytes(int size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes) c = char(random.bounded(256));
    return bytes;
}

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Size and digest come from the body itself, so a file with these bytes passes the check and one
// with a single bit changed does not.
WhisperModel testModel(const QString& id, const QByteArray& body, int quality) {
    return {id, QStringLiteral("Тест"), QStringLiteral("Файл для проверки."), body.size(), sha256Hex(body), 1, quality};
}

void makeSparseFile(const QString& path, qint64 bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed ASSERT leaves just this function; the calling test runs on with the failure
    // recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_TRUE(file.resize(bytes));
}

// Finds out by cloning a real 4096-byte file, then removes both files so that later listings of
// the folder do not show them.
bool canClone(const QString& folder) {
    QDir().mkpath(folder);
    const QString source = folder + QStringLiteral("/clone-probe");
    const QString copy = source + QStringLiteral(".copy");
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QByteArray(4096, 'x'));
    file.close();
    const bool ok = cloneFile(source, copy);
    QFile::remove(copy);
    QFile::remove(source);
    return ok;
}

ModelSandbox::ModelSandbox() {
    // Kept apart from the values, so that a variable that was set but empty is not restored as
    // unset.
    hadSupport_ = qEnvironmentVariableIsSet("ZELMOR_SUPPORT");
    hadDataHome_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    oldSupport_ = qgetenv("ZELMOR_SUPPORT");
    oldDataHome_ = qgetenv("XDG_DATA_HOME");
    QDir().mkpath(support());
    QDir().mkpath(dataHome());
    qputenv("ZELMOR_SUPPORT", QFile::encodeName(support()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    settings_ = std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
}

ModelSandbox::~ModelSandbox() {
    // Pending settings are written while the temporary folder still exists.
    settings_.reset();
    if (hadSupport_) qputenv("ZELMOR_SUPPORT", oldSupport_); else qunsetenv("ZELMOR_SUPPORT");
    if (hadDataHome_) qputenv("XDG_DATA_HOME", oldDataHome_); else qunsetenv("XDG_DATA_HOME");
}

// QSettings objects on one file share their values within a process, so a change shows here
// without a sync() first.
std::unique_ptr<QSettings> ModelSandbox::reopenSettings() const {
    return std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
}

}  // namespace zelmor::test
