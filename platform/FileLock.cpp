/*
 * Takes whole-file write locks with fcntl's open file description commands, so a lock belongs to
 * the opened descriptor and not to the process. Both ways of locking share one function, which
 * keeps the descriptor only once the lock is granted. A descriptor in fd_ therefore means a lock
 * is held, and closing it ends the lock.
 */
#include "FileLock.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zelmor {

namespace {
struct flock wholeFile(short type) {
    // Zeroed, the range has start 0 and length 0, which reaches the end of the file however far it
    // grows; the F_OFD commands also need l_pid to be 0.
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    return range;
}
}  // namespace

bool tryLockExclusive(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

FileLock::Outcome FileLock::take(const QString& path) { return lock(path, false); }

FileLock::Outcome FileLock::wait(const QString& path) { return lock(path, true); }

FileLock::Outcome FileLock::lock(const QString& path, bool waiting) {
    release();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Outcome::failed;
    struct flock range = wholeFile(F_WRLCK);
    int result;
    while ((result = ::fcntl(fd, waiting ? F_OFD_SETLKW : F_OFD_SETLK, &range)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        // Kept before close, which may change errno.
        const int error = errno;
        ::close(fd);
        return error == EAGAIN || error == EACCES ? Outcome::held : Outcome::failed;
    }
    fd_ = fd;
    path_ = path;
    return Outcome::taken;
}

void FileLock::release(bool removeFile) {
    if (fd_ < 0) return;
    if (removeFile) QFile::remove(path_);
    ::close(fd_);
    fd_ = -1;
}

bool FileLock::held(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // A read lock's test: it conflicts with any write lock of another open.
    struct flock range = wholeFile(F_RDLCK);
    // The call overwrites the range with a conflicting lock, or sets its type to F_UNLCK when
    // there is none.
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

}  // namespace zelmor
