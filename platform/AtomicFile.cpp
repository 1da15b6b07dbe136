#include "AtomicFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmor {

namespace {

bool writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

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
    bool ok = writeAll(fd, bytes.constData(), bytes.size()) && ::fchmod(fd, finalMode) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmpl.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) ::unlink(tmpl.constData());
    return ok;
}

}  // namespace zelmor
