/*
 * Creates the destination itself, then asks the file system to share the source's blocks with it;
 * a failure after the creation unlinks the new file.
 */
#include "FileClone.h"

#include <QFile>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zelmor {

bool cloneFile(const QString& source, const QString& destination) {
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const QByteArray dst = QFile::encodeName(destination);
    // O_EXCL makes an existing destination fail here, so the unlink below can only meet a file
    // this call created.
    const int out = ::open(dst.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    const bool ok = ::ioctl(out, FICLONE, in) == 0;
    ::close(in);
    const bool closed = ::close(out) == 0;
    if (!ok || !closed) {
        ::unlink(dst.constData());
        return false;
    }
    return true;
}

}  // namespace zelmor
