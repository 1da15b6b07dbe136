#include "ModelStore.h"

#include "Background.h"
#include "ErrorText.h"
#include "FileClone.h"
#include "Guard.h"
#include "ModelsLog.h"
#include "Sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QStandardPaths>
#include <QPointer>
#include <QStorageInfo>

#include <cerrno>
#include <filesystem>
#include <limits>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zelmor {

namespace {

// Room a download must leave on the disk besides the file itself.
constexpr qint64 spareBytes = 500'000'000;
constexpr qint64 digestChunk = 8 * 1024 * 1024;
// A transfer that moves no byte for this long is given up, as the usual HTTP client default.
constexpr int idleTimeoutMs = 60'000;

bool makeFolder(const QString& path, QString* error) {
    std::error_code ec;
    std::filesystem::create_directories(QFile::encodeName(path).toStdString(), ec);
    if (!ec) return true;
    *error = systemErrorText(ec.value());
    return false;
}

// Free bytes on the volume of `path`, looked up at its nearest existing folder.
std::optional<qint64> availableBytes(QString path) {
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        if (parent == path) return std::nullopt;
        path = parent;
    }
    // statvfs on the path itself: QStorageInfo looks the path up in the mount table first, which
    // fails inside a chroot or a container whose mounts it cannot see.
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(path).constData(), &fs) != 0) return std::nullopt;
    const auto free = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    return qint64(std::min<unsigned long long>(free, std::numeric_limits<qint64>::max()));
}

// Writes all of `data`; on a failure `error` is the system's reason. A write that takes nothing
// without giving one counts as a full disk, the one thing that makes it.
bool writeAll(int fd, const char* data, qint64 size, QString* error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = systemErrorText(n < 0 ? errno : ENOSPC);
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool hasSize(const QString& path, qint64 bytes) {
    const QFileInfo info(path);
    return info.isFile() && info.size() == bytes;
}

// Makes sure the home Trash exists before Qt is asked to use it: Qt creates only its last
// folder, and where it cannot, moves the file below the working folder and calls that success.
bool prepareHomeTrash(const QString& path, QString* error) {
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (home.isEmpty() || QStorageInfo(path) != QStorageInfo(QDir::homePath())) return true;
    const QString trash = home + QStringLiteral("/Trash");
    const bool existed = QFileInfo(trash).isDir();
    if (!makeFolder(trash + QStringLiteral("/files"), error) || !makeFolder(trash + QStringLiteral("/info"), error))
        return false;
    if (!existed) QFile::setPermissions(trash, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

// Highest quality, then the larger file, then the earlier entry.
const WhisperModel* best(const QList<const WhisperModel*>& entries) {
    const WhisperModel* chosen = nullptr;
    for (const WhisperModel* e : entries) {
        if (!chosen || e->quality > chosen->quality ||
            (e->quality == chosen->quality && e->bytes > chosen->bytes))
            chosen = e;
    }
    return chosen;
}

}  // namespace

QString ModelStore::adoptionFailure() { return QStringLiteral("модель SuperWhisper не скопирована: "); }
QString ModelStore::noSpaceMessage() { return QStringLiteral("Не хватает места на диске"); }
QString ModelStore::badDigestMessage() { return QStringLiteral("Файл скачался с ошибкой, попробуй ещё раз"); }
QString ModelStore::serverMessage(int status) { return QStringLiteral("Сервер ответил ") + QString::number(status); }

QString ModelStore::transferMessage(int networkError) {
    // Qt's own descriptions are English and name hosts and protocols; the user gets what went wrong
    // and what to do.
    switch (QNetworkReply::NetworkError(networkError)) {
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral(u"Сервер с моделями не найден, проверь подключение к интернету.");
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral(u"Сервер с моделями не принял подключение, попробуй позже.");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral(u"Сервер с моделями прервал загрузку, попробуй ещё раз.");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:  // only the idle timeout aborts unasked
        return QStringLiteral(u"Время ожидания запроса истекло.");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral(u"Нет подключения к сети, проверь интернет и попробуй ещё раз.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral(u"Не удалось установить защищённое соединение с сервером моделей.");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::ProtocolUnknownError:  // a redirect to another scheme, or to no address
        return QStringLiteral(u"Сервер с моделями перенаправил загрузку по недопустимому адресу.");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral(u"Прокси-сервер не пропустил загрузку, проверь настройки прокси.");
    default:
        return QStringLiteral(u"Сервер с моделями ответил с ошибкой, попробуй позже.");
    }
}

ModelStore::ModelStore(QString folder, std::optional<QString> shared, QUrl host, QList<WhisperModel> catalog,
                       QSettings& defaults, QString key, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      key_(std::move(key)),
      folder_(std::move(folder)),
      shared_(std::move(shared)),
      host_(std::move(host)),
      catalog_(std::move(catalog)) {
    selected_ = defaults_.value(key_).toString();
    removeLeftoverParts();
    adoptShared();
    for (const WhisperModel& e : catalog_)
        states_.insert(e.id, e.id == adopting_        ? ModelState::checking()
                             : installedURL(e.id) ? ModelState::ready()
                                                  : ModelState::absent());
    // A selection that the running adoption may install is kept until its check ends.
    if (adopting_.isEmpty() && !installedURL(selected_)) reselect();
}

ModelStore::~ModelStore() {
    if (!adopting_.isEmpty()) QFile::remove(partPath(adopting_));
    // A transfer cut short by the store's end leaves no half-written file behind.
    for (auto& [id, d] : tasks_) {
        if (d.reply) {
            disconnect(d.reply, nullptr, this, nullptr);
            d.reply->abort();
        }
        if (d.fd >= 0) {
            ::close(d.fd);
            QFile::remove(partPath(id));
        }
    }
}

const WhisperModel* ModelStore::entry(const QString& id) const {
    for (const WhisperModel& e : catalog_)
        if (e.id == id) return &e;
    return nullptr;
}

QString ModelStore::filePath(const QString& id) const { return folder_ + QLatin1Char('/') + id; }
QString ModelStore::partPath(const QString& id) const { return filePath(id) + QStringLiteral(".part"); }

ModelState ModelStore::state(const QString& id) const { return states_.value(id, ModelState::absent()); }

QVariantMap ModelStore::statesMap() const {
    QVariantMap map;
    for (auto it = states_.cbegin(); it != states_.cend(); ++it) map.insert(it.key(), QVariant::fromValue(it.value()));
    return map;
}

QVariantList ModelStore::catalogList() const {
    QVariantList list;
    for (const WhisperModel& e : catalog_) list.append(QVariant::fromValue(e));
    return list;
}

QStringList ModelStore::tasks() const {
    QStringList ids;
    for (const auto& [id, d] : tasks_) ids.append(id);
    return ids;
}

void ModelStore::setState(const QString& id, const ModelState& state) {
    auto it = states_.find(id);
    if (it != states_.end() && it.value() == state) return;
    states_.insert(id, state);
    Q_EMIT statesChanged();
}

void ModelStore::setSelected(const QString& id) {
    defaults_.setValue(key_, id);
    defaults_.sync();
    if (selected_ == id) return;
    selected_ = id;
    Q_EMIT selectedChanged();
}

std::optional<QString> ModelStore::installedURL(const QString& id) const {
    const WhisperModel* e = entry(id);
    if (!e) return std::nullopt;
    const QString path = filePath(id);
    if (!hasSize(path, e->bytes)) return std::nullopt;
    return path;
}

void ModelStore::reselect() {
    QList<const WhisperModel*> installed;
    for (const WhisperModel& e : catalog_)
        if (installedURL(e.id)) installed.append(&e);
    const WhisperModel* chosen = best(installed);
    setSelected(chosen ? chosen->id : QString());
}

WhisperModel ModelStore::recommended() const {
    if (const WhisperModel* e = entry(QStringLiteral("ggml-large-v3-turbo-q5_0.bin"))) return *e;
    return catalog_.isEmpty() ? WhisperModel{} : catalog_.first();
}

bool ModelStore::isShared(const QString& id) const {
    const WhisperModel* e = entry(id);
    if (!e || !shared_) return false;
    if (defaults_.value(key_ + QStringLiteral(".clone")).toString() != id) return false;
    if (!installedURL(id)) return false;
    return hasSize(*shared_ + QLatin1Char('/') + id, e->bytes);
}

qint64 ModelStore::sharedBytes() const {
    qint64 sum = 0;
    for (const WhisperModel& e : catalog_)
        if (isShared(e.id)) sum += e.bytes;
    return sum;
}

qint64 ModelStore::ownBytes() const {
    qint64 sum = 0;
    for (const WhisperModel& e : catalog_)
        if (state(e.id).kind == ModelState::Kind::Ready && !isShared(e.id)) sum += e.bytes;
    return sum;
}

void ModelStore::removeLeftoverParts() {
    for (const WhisperModel& e : catalog_) {
        const QString part = partPath(e.id);
        if (QFileInfo(part).isFile() && !QFile::remove(part))
            logLine(modelsLog(), QStringLiteral("недокачанный файл не удалён: ") + part);
    }
}

void ModelStore::adoptShared() {
    if (!shared_) return;
    if (defaults_.value(key_ + QStringLiteral(".adopted")).toBool()) return;
    if (installedURL(selected_)) return;

    QList<const WhisperModel*> candidates;
    for (const WhisperModel& e : catalog_)
        if (hasSize(*shared_ + QLatin1Char('/') + e.id, e.bytes)) candidates.append(&e);
    if (candidates.isEmpty()) return;
    const WhisperModel* chosen = nullptr;
    for (const WhisperModel* e : candidates)
        if (e->id == selected_) chosen = e;
    if (!chosen) chosen = best(candidates);

    QString error;
    if (!makeFolder(folder_, &error)) {
        logLine(modelsLog(), adoptionFailure() + error);
        return;
    }
    if (QFileInfo::exists(filePath(chosen->id)) || QFileInfo(filePath(chosen->id)).isSymLink()) {
        logLine(modelsLog(), adoptionFailure() + systemErrorText(EEXIST));
        return;
    }
    errno = 0;
    const QString part = partPath(chosen->id);
    if (!cloneFile(*shared_ + QLatin1Char('/') + chosen->id, part)) {
        const int code = errno;
        logLine(modelsLog(), adoptionFailure() + (code ? systemErrorText(code) : QStringLiteral("клон файла не создан")));
        return;
    }
    // The size alone does not make the file the published one: the other program's copy may be
    // damaged or another file. Checked once, away from the main thread, like a download.
    adopting_ = chosen->id;
    startGuarded(this, checkAdopted(*chosen, part), [](const QString& failure) { logLine(modelsLog(), adoptionFailure() + failure); });
}

QCoro::Task<void> ModelStore::checkAdopted(WhisperModel entry, QString part) {
    const QPointer<ModelStore> self(this);
    QCoro::Task<std::optional<QString>> hashing = inBackground([part] { return sha256OfFile(part, digestChunk); });
    const std::optional<QString> digest = co_await std::move(hashing);
    if (self) adopted(entry, digest);
}

void ModelStore::adopted(const WhisperModel& entry, const std::optional<QString>& digest) {
    const QString part = partPath(entry.id);
    adopting_.clear();
    auto fail = [&](const QString& reason) {
        QFile::remove(part);
        logLine(modelsLog(), adoptionFailure() + reason);
        setState(entry.id, ModelState::absent());
        if (!installedURL(selected_)) reselect();
    };
    if (!digest) return fail(QStringLiteral("файл не читается"));  // tried again at the next start
    if (*digest != entry.sha256) {
        // Not the published file: no later start reads its gigabytes again.
        defaults_.setValue(key_ + QStringLiteral(".adopted"), true);
        defaults_.sync();
        return fail(QStringLiteral("файл не совпадает с опубликованным"));
    }
    // Never over a file that took the name meanwhile.
    if (::renameat2(AT_FDCWD, QFile::encodeName(part).constData(), AT_FDCWD,
                    QFile::encodeName(filePath(entry.id)).constData(), RENAME_NOREPLACE) != 0)
        return fail(systemErrorText(errno));
    defaults_.setValue(key_ + QStringLiteral(".adopted"), true);
    defaults_.setValue(key_ + QStringLiteral(".clone"), entry.id);
    setState(entry.id, ModelState::ready());
    if (!installedURL(selected_)) setSelected(entry.id);
    else defaults_.sync();
}

std::optional<double> ModelStore::nextFraction(const ModelState& current, qint64 written, qint64 total) {
    const double fraction = total > 0 ? std::min(1.0, double(written) / double(total)) : 1.0;
    if (current.kind == ModelState::Kind::Downloading && fraction - current.fraction < 0.005) return std::nullopt;
    return fraction;
}

void ModelStore::download(const QString& id) {
    const WhisperModel* e = entry(id);
    if (!e || tasks_.count(id) || id == adopting_) return;
    const qint64 needed =
        e->bytes > std::numeric_limits<qint64>::max() - spareBytes ? std::numeric_limits<qint64>::max() : e->bytes + spareBytes;
    if (const auto free = availableBytes(folder_); free && *free < needed) {
        setState(id, ModelState::failed(noSpaceMessage()));
        return;
    }
    if (!session_) {
        session_ = new QNetworkAccessManager(this);
        session_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        session_->setTransferTimeout(idleTimeoutMs);
    }
    QUrl url = host_;
    url.setPath(host_.path() + id);
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(maxRedirects);
    // Uncompressed, so the announced length is the file's and can be held against the catalogue.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = session_->get(request);
    qCDebug(modelsLog).noquote() << QStringLiteral(u"модель %1: скачивание с %2").arg(id, url.toDisplayString());
    tasks_[id].reply = reply;
    // The headers alone can already show that the answer is not this file.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, id] { received(id); });
    connect(reply, &QNetworkReply::readyRead, this, [this, id] { received(id); });
    connect(reply, &QNetworkReply::finished, this, [this, id] { finished(id); });
    setState(id, ModelState::downloading(0));
    Q_EMIT tasksChanged();
}

void ModelStore::stop(const QString& id) {
    auto it = tasks_.find(id);
    if (it == tasks_.end() || !it->second.reply) return;
    it->second.stopped = true;
    it->second.reply->abort();
}

// Writes what has arrived of a 200 answer to the ".part" file; the body of any other answer is
// not the model and is dropped. A length other than the catalogue's, announced or sent, is not
// the model either: the transfer ends before a byte more than the file's size reaches the disk.
// Returns the failure that ends the transfer, or an empty text.
QString ModelStore::storeBody(const QString& id, Download& d, QNetworkReply* reply) {
    const QByteArray data = reply->readAll();
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return {};
    // After a redirect Qt may announce the new answer's status while its headers are still the
    // last one's: the length is judged once the body begins, or at the end.
    if (data.isEmpty() && !reply->isFinished()) return {};
    const WhisperModel* e = entry(id);
    if (!e) return {};
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() != e->bytes) return badDigestMessage();
    if (data.size() > e->bytes - d.written) return badDigestMessage();
    QString error;
    if (d.fd < 0) {
        if (!makeFolder(folder_, &error)) return error;
        d.fd = ::open(QFile::encodeName(partPath(id)).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (d.fd < 0) return systemErrorText(errno);
    }
    if (!writeAll(d.fd, data.constData(), data.size(), &error)) return error;
    d.written += data.size();
    return {};
}

void ModelStore::received(const QString& id) {
    auto it = tasks_.find(id);
    if (it == tasks_.end() || !it->second.reply) return;
    Download& d = it->second;
    if (!d.error.isEmpty() || d.stopped) {
        d.reply->readAll();
        return;
    }
    if (const QString error = storeBody(id, d, d.reply); !error.isEmpty()) {
        d.error = error;
        d.reply->abort();  // finishes the task at once; `d` is gone afterwards
        return;
    }
    if (d.written == 0) return;
    if (const WhisperModel* e = entry(id))
        if (const auto fraction = nextFraction(state(id), d.written, e->bytes))
            setState(id, ModelState::downloading(*fraction));
}

void ModelStore::endTask(const QString& id, bool discardPart) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    if (discardPart && it->second.fd >= 0) {
        ::close(it->second.fd);
        QFile::remove(partPath(id));
    }
    tasks_.erase(it);
    Q_EMIT tasksChanged();
}

void ModelStore::finished(const QString& id) {
    auto it = tasks_.find(id);
    if (it == tasks_.end() || !it->second.reply) return;
    Download& d = it->second;
    QNetworkReply* reply = d.reply;
    d.reply = nullptr;
    reply->deleteLater();

    if (d.error.isEmpty() && !d.stopped && reply->error() == QNetworkReply::NoError) {
        d.error = storeBody(id, d, reply);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    qCDebug(modelsLog).noquote() << QStringLiteral(u"модель %1: скачивание закончено, ответ %2, код сети %3%4")
                                        .arg(id)
                                        .arg(status.toInt())
                                        .arg(int(reply->error()))
                                        .arg(d.stopped ? QStringLiteral(u", остановлено") : QString());
    auto fail = [&](const ModelState& state) {
        endTask(id, true);
        setState(id, state);
    };
    if (!d.error.isEmpty()) return fail(ModelState::failed(d.error));
    if (d.stopped) return fail(ModelState::absent());
    // A redirect that is the last answer was not followed, and the network's error says why.
    const bool redirect = status.isValid() && status.toInt() >= 300 && status.toInt() < 400;
    const bool unfollowed = redirect && reply->error() != QNetworkReply::NoError;
    if (status.isValid() && status.toInt() != 200 && !unfollowed)
        return fail(ModelState::failed(serverMessage(status.toInt())));
    if (reply->error() != QNetworkReply::NoError) return fail(ModelState::failed(transferMessage(reply->error())));
    if (!status.isValid()) return fail(ModelState::failed(serverMessage(0)));

    const int fd = d.fd;
    d.fd = -1;
    verify(id, partPath(id), fd);
}

void ModelStore::verify(const QString& id, const QString& part, int fd) {
    setState(id, ModelState::checking());
    startGuarded(this, check(id, part, fd), [this, id](const QString& failure) { setState(id, ModelState::failed(failure)); });
}

QCoro::Task<void> ModelStore::check(QString id, QString part, int fd) {
    const QPointer<ModelStore> self(this);
    struct Checked {
        std::optional<QString> digest;
        QString error;  // the file did not reach the disk whole
    };
    // Synced before the check, so the file that takes the model's name after it is on the disk
    // whole; a crash cannot leave an installed model with lost blocks. Both take long for a
    // model of gigabytes and run away from the main thread.
    QCoro::Task<Checked> checking = inBackground([part, fd] {
        Checked checked;
        const bool synced = ::fsync(fd) == 0;
        const int syncError = errno;
        if (::close(fd) != 0 || !synced) {
            checked.error = systemErrorText(synced ? errno : syncError);
            return checked;
        }
        checked.digest = sha256OfFile(part, digestChunk);
        return checked;
    });
    const Checked checked = co_await std::move(checking);
    if (self) applyDigest(id, part, checked.digest, checked.error);
}

void ModelStore::applyDigest(const QString& id, const QString& part, const std::optional<QString>& digest,
                             const QString& syncError) {
    const WhisperModel* e = entry(id);
    qCDebug(modelsLog).noquote() << QStringLiteral(u"модель %1: сумма SHA-256 %2")
                                        .arg(id, !digest ? QStringLiteral(u"не посчитана")
                                                 : e && *digest == e->sha256 ? QStringLiteral(u"совпала")
                                                                              : QStringLiteral(u"не совпала"));
    if (!syncError.isEmpty()) {
        setState(id, ModelState::failed(syncError));
    } else if (e && digest && *digest == e->sha256) {
        const QString cloneKey = key_ + QStringLiteral(".clone");
        if (defaults_.value(cloneKey).toString() == id) {
            defaults_.remove(cloneKey);
            defaults_.sync();
        }
        // rename(2) replaces an older file in one step, so a failure keeps it installed.
        if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(filePath(id)).constData()) != 0) {
            setState(id, ModelState::failed(systemErrorText(errno)));
        } else {
            setState(id, ModelState::ready());
            if (!installedURL(selected_)) setSelected(id);
        }
    } else {
        setState(id, ModelState::failed(badDigestMessage()));
    }
    endTask(id, false);
    if (QFileInfo::exists(part)) QFile::remove(part);
}

void ModelStore::deleteModel(const QString& id) {
    if (!entry(id)) return;
    const QString path = filePath(id);
    if (!QFileInfo::exists(path)) return;
    QString error;
    if (!prepareHomeTrash(path, &error)) {
        setState(id, ModelState::failed(error));
        return;
    }
    QFile file(path);
    errno = 0;
    if (!file.moveToTrash()) {
        // Qt's description is the C library's, which follows the locale: the system's reason in
        // Russian instead.
        const int code = errno;
        setState(id, ModelState::failed(code ? systemErrorText(code) : QStringLiteral(u"Корзина недоступна.")));
        return;
    }
    if (QFileInfo(file.fileName()).isRelative()) {
        // Qt found no trash folder and moved the file below the working folder: put it back.
        const QString misplaced = QFileInfo(file.fileName()).absoluteFilePath();
        std::rename(QFile::encodeName(misplaced).constData(), QFile::encodeName(path).constData());
        setState(id, ModelState::failed(QStringLiteral("Корзина недоступна.")));
        return;
    }
    setState(id, installedURL(id) ? ModelState::ready() : ModelState::absent());
    if (!installedURL(selected_)) reselect();
}

}  // namespace zelmor
