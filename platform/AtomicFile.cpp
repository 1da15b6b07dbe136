/*
 * Replaces a file whole: the bytes go to a temporary file in the destination's folder, which gets
 * its mode, is synced and only then renamed over the destination. writeFileAtomically does all
 * this in one call and renames over the very path it is given, while AtomicFile resolves links
 * first and keeps the descriptor open for its caller between construction and commit(). Both write
 * through writeAll and take the mode of new files from defaultMode.
 */
#include "AtomicFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmor {

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype size = bytes.size();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        // A signal came before anything was written, so the same bytes are tried again. A short
        // write is no failure either: the loop goes on with the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

namespace {

// The process's umask, read without changing it: setting it to read it back would give files
// that other threads create meanwhile the wrong permissions.
mode_t currentUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (!line.startsWith("Umask:")) continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok) return mode_t(mask & 0777);
        }
    }
    // Without the Umask line the mask can only be read by setting it. The static does that once
    // per process, which keeps the moment of a zero mask from recurring.
    static const mode_t atStart = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }();
    return atStart;
}

mode_t defaultMode() { return 0666 & ~currentUmask(); }

}  // namespace

bool writeFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode) {
    QByteArray tmpl = QFile::encodeName(path) + ".tmp-XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const mode_t finalMode = mode == mode_t(-1) ? defaultMode() : mode;
    bool ok = writeAll(fd, bytes) && ::fchmod(fd, finalMode) == 0 && ::fsync(fd) == 0;
    // close() stands first so that the descriptor is released even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmpl.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) ::unlink(tmpl.constData());
    return ok;
}

namespace {

// The file a path finally names: links are followed, also a dangling last one, whose target is
// then created. Gives up, as the system does, after 40 links.
QByteArray finalTarget(QByteArray path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        // One byte more than the link's length, so that a full buffer shows a link that grew since
        // lstat: a 5-byte target gets 6 bytes, and reading 6 gives up.
        QByteArray link(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, Qt::Uninitialized);
        const ssize_t n = ::readlink(path.constData(), link.data(), size_t(link.size()));
        if (n < 0 || n >= link.size()) return path;
        link.truncate(qsizetype(n));
        // A relative target counts from the link's own folder: "/a/b" pointing to "c" becomes
        // "/a/c".
        if (!link.startsWith('/')) {
            const qsizetype slash = path.lastIndexOf('/');
            link.prepend(slash < 0 ? QByteArray() : path.left(slash + 1));
        }
        path = link;
    }
    return path;
}

}  // namespace

AtomicFile::AtomicFile(const QString& destination, const QByteArray& suffix)
    : target_(finalTarget(QFile::encodeName(destination))) {
    const qsizetype slash = target_.lastIndexOf('/');
    temporary_ = (slash < 0 ? QByteArray() : target_.left(slash + 1)) + ".tmp-XXXXXX" + suffix;
    struct stat st {};
    mode_ = ::stat(target_.constData(), &st) == 0 ? mode_t(st.st_mode & 0777) : defaultMode();
    // mkostemps needs the suffix length to find the X's: for ".tmp-XXXXXX.m4a" it is 4. It writes
    // the name it chose back into temporary_.
    fd_ = ::mkostemps(temporary_.data(), int(suffix.size()), O_CLOEXEC);
}

AtomicFile::~AtomicFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temporary_.constData());
}

QString AtomicFile::temporaryPath() const { return QFile::decodeName(temporary_); }

bool AtomicFile::write(const QByteArray& bytes) { return isOpen() && writeAll(fd_, bytes); }

// Clears fd_ whatever the outcome, so a later write() or commit() returns false and the destructor
// has nothing left to do. It does not know of a failed write(): check that first, as replace()
// does.
bool AtomicFile::commit() {
    if (fd_ < 0) return false;
    bool ok = ::fchmod(fd_, mode_) == 0 && ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (ok) ok = ::rename(temporary_.constData(), target_.constData()) == 0;
    if (!ok) ::unlink(temporary_.constData());
    return ok;
}

bool AtomicFile::replace(const QString& destination, const QByteArray& bytes) {
    AtomicFile file(destination);
    return file.write(bytes) && file.commit();
}

}  // namespace zelmor
