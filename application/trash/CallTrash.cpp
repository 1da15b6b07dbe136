#include "CallTrash.h"

#include "AtomicFile.h"
#include "CallFolder.h"
#include "DiskUsage.h"
#include "ErrorText.h"
#include "Json.h"
#include "Paths.h"
#include "RegularFile.h"
#include "TrashedCall.h"
#include "TrashLog.h"
#include "ZelmorError.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmor::CallTrash {

namespace {

const QString stampName = QStringLiteral("deleted.json");
// Folders being erased take this prefix, which is no call folder's name, so the list skips them.
const QString erasingPrefix = QStringLiteral(".erasing-");
constexpr qint64 retentionMs = qint64(retentionDays) * 86400 * 1000;
// The stamp counts seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 referenceMs = 978307200000LL;
// Far beyond any real time, yet well inside what a date and a difference of two can hold.
constexpr double farSeconds = 1e13;

QString notInTrash() { return QStringLiteral(u"Этой записи нет в корзине"); }

QByteArray native(const QString& path) { return QFile::encodeName(path); }

ZelmorError fileError(int code, const QString& path) { return ZelmorError(fileErrorText(code, path)); }

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

// 0 or the error; an item already at `to` is never replaced.
int moveNoReplace(const QString& from, const QString& to) {
    return ::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0
               ? 0
               : errno;
}

QString nameOf(const QString& cleanPath) { return cleanPath.mid(cleanPath.lastIndexOf(QLatin1Char('/')) + 1); }

QDateTime dateOf(double seconds) {
    const double bounded = std::clamp(seconds, -farSeconds, farSeconds);
    return QDateTime::fromMSecsSinceEpoch(referenceMs + qint64(std::llround(bounded * 1000)), Qt::UTC);
}

double secondsOf(const QDateTime& date) { return double(date.toMSecsSinceEpoch() - referenceMs) / 1000.0; }

// The stamp of a folder in the trash, read without following a link: neither the folder nor its
// deleted.json may be one. Nothing when it is missing or is no stamp.
std::optional<double> readStamp(const QString& folder) {
    const int dir = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return std::nullopt;
    // A stamp is a few dozen bytes; anything large is no stamp of ours.
    const std::optional<QByteArray> bytes = readRegularFileAt(dir, native(stampName).constData(), Links::refuse, 64 * 1024);
    ::close(dir);
    if (!bytes) return std::nullopt;
    const nlohmann::ordered_json value = json::parse(bytes->toStdString());
    if (!value.is_object()) return std::nullopt;
    const auto at = value.find("deletedAt");
    if (at == value.end() || !at->is_number()) return std::nullopt;
    const double seconds = at->get<double>();
    if (!std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

// Removes a trashed folder with everything in it, meta.json and then the stamp last, so that a
// removal that fails partway leaves a call that still lists with its stamp. 0 or the error of
// the first part that could not be removed; nothing after it is removed.
int removeCall(const QString& folder) {
    int code = 0;
    const std::optional<std::vector<QString>> names = disk::listFolder(folder, &code, false);
    if (!names) return code;
    const QString meta = QLatin1String(CallFolder::metaName);
    for (const QString& name : *names)
        if (name != meta && name != stampName)
            if ((code = disk::removeTree(folder + QLatin1Char('/') + name))) return code;
    for (const QString& name : {meta, stampName})
        if (::unlink(native(folder + QLatin1Char('/') + name).constData()) != 0 && errno != ENOENT) return errno;
    return ::rmdir(native(folder).constData()) == 0 ? 0 : errno;
}

// Erases the trashed folder at `path` when its stamp, read now, passes `wanted`; false when it
// does not. The folder first takes a private name, and its stamp is checked once more there, so
// that nothing else can reach it while it is removed.
bool eraseStamped(const QString& path, const std::function<bool(double)>& wanted) {
    const std::optional<double> stamp = readStamp(path);
    if (!stamp) throw ZelmorError(notInTrash());
    if (!wanted(*stamp)) return false;
    const QString hidden = folder() + QLatin1Char('/') + erasingPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (const int code = moveNoReplace(path, hidden)) {
        if (code == ENOENT) throw ZelmorError(notInTrash());
        throw fileError(code, path);
    }
    if (const std::optional<double> again = readStamp(hidden); !again || !wanted(*again)) {
        // Something else took the name between the look and the move: give it back.
        moveNoReplace(hidden, path);
        if (!again) throw ZelmorError(notInTrash());
        return false;
    }
    if (const int code = removeCall(hidden)) {
        // The call stays whole enough to list, under its own name, for another erase or purge.
        moveNoReplace(hidden, path);
        throw fileError(code, path);
    }
    return true;
}

}  // namespace

QString folder() { return paths::recordingsRoot() + QStringLiteral("/.Trash"); }

void move(const QString& callFolder) {
    const QString trash = folder();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(native(trash).toStdString()), error);
    if (error) throw fileError(error.value(), trash);

    const QString source = QDir::cleanPath(callFolder);
    const QString target = trash + QLatin1Char('/') + nameOf(source);
    const QString nameTaken = QStringLiteral(u"В корзине уже есть запись с таким именем");
    if (exists(target)) throw ZelmorError(nameTaken);
    // Only the link would move while the stamp went into its target, and the trash never follows
    // links: the call would be in neither list.
    struct stat st {};
    if (::lstat(native(source).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        throw ZelmorError(QStringLiteral(u"Эту запись нельзя удалить: её папка — ссылка на другое место."));

    nlohmann::json mark;
    mark["deletedAt"] = secondsOf(QDateTime::currentDateTimeUtc());
    const QString stamp = source + QLatin1Char('/') + stampName;
    if (!writeFileAtomically(stamp, QByteArray::fromStdString(json::dump(mark, json::compact))))
        throw ZelmorError(QStringLiteral(u"Не удалось записать файл ") + stamp);

    if (const int code = moveNoReplace(source, target)) {
        ::unlink(native(stamp).constData());
        if (code == EEXIST) throw ZelmorError(nameTaken);
        throw fileError(code, source);
    }
}

void restore(const QString& trashedFolder) {
    const QString source = QDir::cleanPath(trashedFolder);
    const QString target = paths::recordingsRoot() + QLatin1Char('/') + nameOf(source);
    const QString nameTaken = QStringLiteral(u"В истории уже есть запись с таким именем");
    if (exists(target)) throw ZelmorError(nameTaken);
    if (const int code = moveNoReplace(source, target)) {
        if (code == EEXIST) throw ZelmorError(nameTaken);
        throw fileError(code, source);
    }
    ::unlink(native(target + QLatin1Char('/') + stampName).constData());
}

void erase(const QString& trashedFolder) {
    const QString path = QDir::cleanPath(trashedFolder);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || path.left(slash) != QDir::cleanPath(folder())) throw ZelmorError(notInTrash());
    struct stat st {};
    if (::lstat(native(path).constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (::unlink(native(path).constData()) != 0) throw fileError(errno, path);
        return;
    }
    eraseStamped(path, [](double) { return true; });
}

std::vector<TrashedCall> list() {
    const QString trash = folder();
    const std::optional<std::vector<QString>> names = disk::listFolder(trash);
    if (!names) return {};
    struct Found {
        double stamp;
        TrashedCall call;
    };
    std::vector<Found> found;
    for (const QString& name : *names) {
        const QString path = trash + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(native(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        std::optional<CallRecord> call = CallRecord::read(path);
        if (!call) continue;
        const std::optional<double> stamp = readStamp(path);
        if (!stamp) continue;
        // The stamp is the trash's own: the call takes what its page showed before the move.
        call->bytes = std::max<qint64>(0, call->bytes - disk::allocatedSize(path + QLatin1Char('/') + stampName));
        found.push_back({*stamp, TrashedCall{std::move(*call), dateOf(*stamp)}});
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.stamp > b.stamp; });
    std::vector<TrashedCall> calls;
    calls.reserve(found.size());
    for (Found& f : found) calls.push_back(std::move(f.call));
    return calls;
}

void purge(const QDateTime& now) { purge(now, list()); }

void purge(const QDateTime& now, const std::vector<TrashedCall>& listed) {
    auto old = [&](const QDateTime& deletedAt) { return deletedAt.msecsTo(now) > retentionMs; };
    int due = 0;
    for (const TrashedCall& entry : listed) {
        if (!old(entry.deletedAt)) continue;
        ++due;
        try {
            eraseStamped(QDir::cleanPath(entry.call.url), [&](double stamp) { return old(dateOf(stamp)); });
        } catch (const std::exception& e) {
            logLine(trashLog(), QStringLiteral(u"корзина: ") + QString::fromUtf8(e.what()));
        }
    }
    qCDebug(trashLog).noquote() << QStringLiteral(u"корзина: звонков %1, старше срока хранения %2").arg(listed.size()).arg(due);
}

}  // namespace zelmor::CallTrash
