#pragma once

#include "ModelState.h"
#include "WhisperModel.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QSettings;

namespace zelmor {

// One catalogue of model files: which are installed, which one is selected, the running
// downloads with their checks, the one-time adoption of a file another dictation program
// already has, and moving a file to the Trash. Lives on the main thread; entries are named by
// their id everywhere.
class ModelStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap states READ statesMap NOTIFY statesChanged)
    Q_PROPERTY(QString selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(QVariantList catalog READ catalogList CONSTANT)
    Q_PROPERTY(QStringList tasks READ tasks NOTIFY tasksChanged)
    Q_PROPERTY(zelmor::WhisperModel recommended READ recommended CONSTANT)
    Q_PROPERTY(qint64 ownBytes READ ownBytes NOTIFY statesChanged)
    Q_PROPERTY(qint64 sharedBytes READ sharedBytes NOTIFY statesChanged)

public:
    // `shared` is the other program's model folder, none for a store without one. The settings
    // object must outlive the store; `key` is "model" or "llm".
    ModelStore(QString folder, std::optional<QString> shared, QUrl host, QList<WhisperModel> catalog,
               QSettings& defaults, QString key, QObject* parent = nullptr);
    ~ModelStore() override;

    // One state per catalogue entry.
    const QHash<QString, ModelState>& states() const { return states_; }
    // The entry's state; absent for an unknown id.
    ModelState state(const QString& id) const;
    QVariantMap statesMap() const;

    QString selected() const { return selected_; }
    // Every assignment is stored under `key`, at once.
    void setSelected(const QString& id);

    const QList<WhisperModel>& catalog() const { return catalog_; }
    QVariantList catalogList() const;
    const QString& folder() const { return folder_; }
    const std::optional<QString>& shared() const { return shared_; }
    const QUrl& host() const { return host_; }
    const QString& key() const { return key_; }

    // Ids with a running download (from its start to the end of its check).
    QStringList tasks() const;

    // folder/id when id is in the catalogue and that file has exactly the catalogue size.
    std::optional<QString> installedURL(const QString& id) const;
    Q_INVOKABLE bool isInstalled(const QString& id) const { return installedURL(id).has_value(); }

    // Selects the best installed entry: highest quality, then larger file, then catalogue order.
    Q_INVOKABLE void reselect();
    WhisperModel recommended() const;

    // The installed file of id is our clone of the other program's file.
    Q_INVOKABLE bool isShared(const QString& id) const;
    qint64 sharedBytes() const;
    qint64 ownBytes() const;

    // Starts a download of the entry, unless one runs or the disk lacks room for it.
    Q_INVOKABLE void download(const QString& id);
    // Cancels the running download of id; nothing when there is none.
    Q_INVOKABLE void stop(const QString& id);
    // Moves the installed file of id to the Trash.
    Q_INVOKABLE void deleteModel(const QString& id);

    // Redirects a download follows: the hub sends it on to the file's storage once or twice.
    static constexpr int maxRedirects = 5;

    // The fraction to publish after `written` bytes of a `total`-byte file, or none when it
    // moves the published one by less than half a percent.
    static std::optional<double> nextFraction(const ModelState& current, qint64 written, qint64 total);

    // Texts of the failures this store reports itself.
    static QString noSpaceMessage();
    static QString badDigestMessage();
    static QString serverMessage(int status);
    // The sentence for a transfer that the network ended (QNetworkReply::NetworkError).
    static QString transferMessage(int networkError);
    // The log line's start when the other program's file is not adopted.
    static QString adoptionFailure();

Q_SIGNALS:
    void statesChanged();
    void selectedChanged();
    void tasksChanged();

private:
    struct Download {
        QNetworkReply* reply = nullptr;  // null once it has finished
        int fd = -1;                     // the ".part" file, open from the first byte of a 200 answer
        qint64 written = 0;
        QString error;  // a local file failure or a wrong length that ended the transfer
        bool stopped = false;
    };

    const WhisperModel* entry(const QString& id) const;
    QString filePath(const QString& id) const;
    QString partPath(const QString& id) const;
    void setState(const QString& id, const ModelState& state);
    // Removes the part files of this store's entries; at the start no download holds one.
    void removeLeftoverParts();
    // Clones the other program's file beside its final name; the clone takes that name only
    // once its digest is the published one (`adopted`, on the main thread).
    void adoptShared();
    QCoro::Task<void> checkAdopted(WhisperModel entry, QString part);
    void adopted(const WhisperModel& entry, const std::optional<QString>& digest);
    void received(const QString& id);
    QString storeBody(const QString& id, Download& d, QNetworkReply* reply);
    void finished(const QString& id);
    // Takes over `fd`, the part file still open for writing, and syncs it before the check.
    void verify(const QString& id, const QString& part, int fd);
    QCoro::Task<void> check(QString id, QString part, int fd);
    // `syncError`: the file did not reach the disk whole, whatever its digest.
    void applyDigest(const QString& id, const QString& part, const std::optional<QString>& digest,
                     const QString& syncError);
    void endTask(const QString& id, bool discardPart);

    QHash<QString, ModelState> states_;
    QString selected_;
    QSettings& defaults_;
    QString key_;
    QString folder_;
    std::optional<QString> shared_;
    QUrl host_;
    QList<WhisperModel> catalog_;
    std::map<QString, Download> tasks_;
    QString adopting_;  // the entry whose adopted clone is being checked
    QNetworkAccessManager* session_ = nullptr;
};

}  // namespace zelmor
