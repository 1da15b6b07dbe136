#include "JobFolder.h"

#include "Paths.h"
#include "ErrorText.h"
#include "FileLock.h"
#include "ZelmorError.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>
#include <cerrno>
#include <mutex>
#include <set>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmor {

namespace {

const QRegularExpression& jobName() {
    static const QRegularExpression re(
        QStringLiteral("^zelmor_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return re;
}

// The folder itself, opened without following a link in its place.
int openFolder(const QByteArray& path) { return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// The living job folders of this process.
struct Living {
    std::mutex lock;
    std::set<const JobFolder*> all;
};

Living& living() {
    static Living* shared = new Living;  // never released: folders may outlive statics
    return *shared;
}

}  // namespace

JobFolder::JobFolder(const QString& parent) {
    if (!QDir().mkpath(parent)) throw ZelmorError(QStringLiteral("Папка не создалась: ") + parent);
    // A cleaner in another process may take a folder between its creation and its lock, and then
    // removes it: such a folder is given up for a new one.
    for (int attempt = 0;; ++attempt) {
        const QString path = parent + QStringLiteral("/zelmor_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) != 0) {
            if (errno == EEXIST && attempt < 8) continue;
            throw ZelmorError(systemErrorText(errno) + QStringLiteral(": ") + path);
        }
        ::chmod(native.constData(), 0700);
        const int fd = openFolder(native);
        if (fd < 0) {
            if (errno == ENOENT && attempt < 8) continue;
            throw ZelmorError(systemErrorText(errno) + QStringLiteral(": ") + path);
        }
        struct stat held {}, named {};
        if (tryLockExclusive(fd) && ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(native.constData(), &named) == 0 &&
            named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
            path_ = path;
            lock_ = fd;
            std::lock_guard guard(living().lock);
            living().all.insert(this);
            return;
        }
        ::close(fd);
        if (attempt >= 8) throw ZelmorError(QStringLiteral("Папка не создалась: ") + path);
    }
}

JobFolder::~JobFolder() {
    std::lock_guard guard(living().lock);
    living().all.erase(this);
    // Removed while still locked, so that no cleaner works on it at the same time.
    QDir(path_).removeRecursively();
    ::close(lock_);
}

void JobFolder::removeHeld() {
    std::lock_guard guard(living().lock);
    for (const JobFolder* folder : living().all) QDir(folder->path_).removeRecursively();
}

QStringList JobFolder::places() {
    QStringList out{QDir::cleanPath(paths::tempDir())};
    if (!out.contains(QStringLiteral("/tmp"))) out.append(QStringLiteral("/tmp"));
    return out;
}

void JobFolder::removeAbandoned(const QStringList& parents) {
    for (const QString& parent : parents) {
        const QStringList names =
            QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort).filter(jobName());
        for (const QString& name : names) {
            const QString path = parent + u'/' + name;
            const int fd = openFolder(QFile::encodeName(path));
            if (fd < 0) continue;
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && tryLockExclusive(fd)) QDir(path).removeRecursively();
            ::close(fd);
        }
    }
}

}  // namespace zelmor
