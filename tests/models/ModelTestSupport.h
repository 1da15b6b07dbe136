#pragma once

#include "Paths.h"
#include "TestSupport.h"
#include "WhisperModel.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>

class QSettings;

namespace zelmor::test {

// How the local server answers one file.
struct Route {
    enum class Mode {
        Whole,  // status, headers and the whole body, then close
        Cut,    // announces the whole body, sends half of it, then closes
        Hold,   // announces the whole body, sends half of it and keeps the connection open
    };
    int status = 200;
    QByteArray body;
    Mode mode = Mode::Whole;
    QByteArray location;  // a Location header, for redirects
};

// A plain HTTP/1.1 file server on 127.0.0.1 that serves the routes under "/models/".
class ModelServer : public QObject {
public:
    ModelServer();
    QUrl host() const;
    void route(const QString& name, Route route);
    int requests(const QString& name) const { return requests_.value(name); }
    // Ends the connections held open by Hold routes.
    void release();

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QString, Route> routes_;
    QHash<QString, int> requests_;
    QList<QPointer<QTcpSocket>> held_;
};

QByteArray randomBytes(int size, quint32 seed);
QString sha256Hex(const QByteArray& bytes);
WhisperModel testModel(const QString& id, const QByteArray& body, int quality = 1);

// A file of exactly `bytes` bytes that takes no disk space.
void makeSparseFile(const QString& path, qint64 bytes);

// Whether the file system under `folder` can clone files.
bool canClone(const QString& folder);

// A private support folder, Trash and settings file for one test. The store's folders follow
// the application's layout under the support folder.
class ModelSandbox {
public:
    ModelSandbox();
    ~ModelSandbox();
    QString root() const { return dir_.path(); }
    QString support() const { return root() + QStringLiteral("/support"); }
    QString folder() const { return paths::modelsDir(); }
    QString shared() const { return support() + QStringLiteral("/superwhisper"); }
    QString dataHome() const { return root() + QStringLiteral("/data"); }
    QString settingsPath() const { return root() + QStringLiteral("/Zelmor.conf"); }
    QSettings& settings() { return *settings_; }
    // A fresh settings object on the same file, as the next start of the program sees it.
    std::unique_ptr<QSettings> reopenSettings() const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<QSettings> settings_;
    QByteArray oldSupport_, oldDataHome_;
    bool hadSupport_ = false, hadDataHome_ = false;
};

}  // namespace zelmor::test
