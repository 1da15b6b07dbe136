/*
 * Supplies model files as bytes checked against the manifest, from disk when possible and from the
 * network otherwise. `prepare` first tries the folder without a lock; if something is missing it
 * takes the lock, looks again and downloads what is still absent. `download` tries an entry's
 * sources in order, and `downloadFrom` does one transfer. Downloaded bytes are not handed back
 * directly: `prepare` reads the finished file through `readVerified`, so cached and fresh files
 * pass the same check.
 */
#include "ModelCache.h"

#include "DiarizationEngine.h"
#include "FileLock.h"
#include "Paths.h"
#include "Sha256.h"
#include "SpeakersLog.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <unistd.h>

namespace zelmor::diarization {

namespace {

constexpr auto lockPollInterval = std::chrono::milliseconds(100);

QByteArray sha256Hex(const QByteArray& bytes) { return Sha256::hex(bytes); }


// Recognises "localhost" and numeric loopback addresses. Other host names are not resolved: they
// leave the address null and count as remote.
bool isLoopback(const QUrl& url) {
    if (url.host() == QLatin1String("localhost")) return true;
    QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

}  // namespace

ModelCache::ModelCache(QString folder, std::vector<ModelEntry> manifest)
    : folder_(std::move(folder)), manifest_(std::move(manifest)) {}

QString ModelCache::defaultFolder() { return paths::supportDir() + QStringLiteral("/Zelmor/Diarization"); }

// A missing file, a wrong size and a wrong hash all give nullopt, so the caller treats a damaged
// file like an absent one and fetches it again.
std::optional<QByteArray> ModelCache::readVerified(const ModelEntry& entry) const {
    QFile file(folder_ + u'/' + entry.fileName);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const qint64 size = file.size();
    bool sizeKnown = false;
    // The cheap size test saves reading and hashing a file that cannot match. A file may come from
    // any source: for the embedding entry both 26530309 and 26530550 bytes pass here, and the hash
    // is then compared with the source of that same size.
    for (const auto& source : entry.sources) sizeKnown = sizeKnown || source.size == size;
    if (!sizeKnown) return std::nullopt;
    QByteArray bytes = file.readAll();
    const QByteArray hash = sha256Hex(bytes);
    for (const auto& source : entry.sources)
        if (source.size == bytes.size() && source.sha256 == hash) return bytes;
    return std::nullopt;
}

QCoro::Task<std::map<QString, QByteArray>> ModelCache::prepare() {
    std::map<QString, QByteArray> loaded;
    bool complete = true;
    for (const auto& entry : manifest_) {
        if (auto bytes = readVerified(entry)) loaded.emplace(entry.fileName, std::move(*bytes));
        else complete = false;
    }
    // With a complete cache the lock is never touched, so ready files do not wait for someone
    // else's download.
    if (complete) co_return loaded;

    if (!QDir().mkpath(folder_)) {
        logLine(speakersLog(), QStringLiteral("диаризация: не удалось создать папку моделей ") + folder_);
        throw DiarizationError("Не удалось подготовить модель голосов.");
    }
    // Another process, or another task of this one, may be fetching the same files.
    FileLock lock;
    FileLock::Outcome outcome;
    // Sleeps in the coroutine between attempts, leaving the thread free while another holder
    // downloads. The `lock` object lives until the coroutine ends, so it spans the second look and
    // the downloads.
    while ((outcome = lock.take(folder_ + QStringLiteral("/.lock"))) == FileLock::Outcome::held)
        co_await QCoro::sleepFor(lockPollInterval);
    if (outcome == FileLock::Outcome::failed) throw DiarizationError("Не удалось подготовить модель голосов.");

    // Whoever held the lock before may have fetched what was missing.
    for (const auto& entry : manifest_) {
        // Files verified in the first pass are kept and not hashed twice.
        if (loaded.count(entry.fileName)) continue;
        auto bytes = readVerified(entry);
        if (!bytes && co_await download(entry)) bytes = readVerified(entry);
        if (bytes) {
            loaded.emplace(entry.fileName, std::move(*bytes));
        } else if (entry.optional) {
            logLine(speakersLog(), QStringLiteral("диаризация: нет файла ") + entry.fileName);
        } else {
            throw DiarizationError("Не удалось скачать модель голосов.");
        }
    }
    co_return loaded;
}

// Stops at the first source that delivers; a false result means they all failed, and `prepare`
// decides whether that matters.
QCoro::Task<bool> ModelCache::download(const ModelEntry& entry) {
    for (const auto& source : entry.sources) {
        if (co_await downloadFrom(entry, source)) co_return true;
    }
    co_return false;
}

QCoro::Task<bool> ModelCache::downloadFrom(const ModelEntry& entry, const ModelSource& source) {
    const QString target = folder_ + u'/' + entry.fileName;
    const QString partPath = target + QStringLiteral(".part");
    // The part file has one fixed name per entry and is truncated here, so two writers would spoil
    // each other's data. Call this with the folder lock held, as `prepare` does.
    QFile part(partPath);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logLine(speakersLog(), QStringLiteral("диаризация: не удалось открыть ") + partPath);
        co_return false;
    }

    const QUrl url(source.url);
    QNetworkAccessManager manager;
    // A system proxy generally cannot reach this machine's own loopback address, so it is
    // bypassed.
    if (isLoopback(url)) manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    // Follows redirects, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(60000);  // a stalled transfer fails instead of hanging

    Sha256 hash;
    qint64 received = 0;
    bool writeFailed = false;
    QNetworkReply* reply = manager.get(request);
    // Hashes and writes each chunk as it arrives, so the whole file is not collected in memory. An
    // abort ends the reply with an error, which also wakes the `co_await` below.
    auto drain = [&] {
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (received > source.size) {
            reply->abort();  // longer than the manifest says: not the file we want
            return;
        }
        hash.addData(chunk);
        if (part.write(chunk) != chunk.size()) {
            writeFailed = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QIODevice::readyRead, reply, drain);
    co_await reply;
    // Takes bytes still buffered when the reply finished; without this the tail could be missing
    // from both file and hash.
    if (reply->error() == QNetworkReply::NoError) drain();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto error = reply->error();
    const QString errorText = reply->errorString();
    reply->deleteLater();

    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool flushed = part.flush() && ::fsync(part.handle()) == 0;
    part.close();
    bool ok = error == QNetworkReply::NoError && status == 200 && !writeFailed && flushed && received == source.size &&
              hash.hexResult() == source.sha256;
    // `std::rename` replaces an existing target in one step, which `QFile::rename` refuses to do;
    // a damaged old file is thus overwritten.
    if (ok) ok = std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(target).constData()) == 0;
    if (!ok) {
        QFile::remove(partPath);
        logLine(speakersLog(), QStringLiteral("диаризация: не удалось скачать %1 с %2 (%3)")
                    .arg(entry.fileName, source.url,
                         error != QNetworkReply::NoError ? errorText
                         : status != 200                 ? QStringLiteral("HTTP %1").arg(status)
                                         : QStringLiteral("размер или хэш не совпали")));
    }
    co_return ok;
}

}  // namespace zelmor::diarization
