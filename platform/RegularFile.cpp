/*
 * Reads whole files through a descriptor that is opened first and examined afterwards. Both public
 * readers only open, and hand over even a failed descriptor, so that clearing tooLarge, checking
 * and closing happen in one place. Type and size are asked of the open descriptor, so a path
 * replaced meanwhile cannot swap the file between check and read.
 */
#include "RegularFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmor {

namespace {

constexpr qsizetype readAhead = 64;

// Takes ownership of `fd`.
std::optional<QByteArray> readOpened(int fd, qint64 limit, bool* tooLarge) {
    if (tooLarge) *tooLarge = false;
    if (fd < 0) return std::nullopt;
    std::optional<QByteArray> bytes;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && limit >= 0 && st.st_size > limit && tooLarge) *tooLarge = true;
    if (regular && (limit < 0 || st.st_size <= limit)) {
        // Read straight into the result. The room beyond the size sees a file that grew, and stays
        // for parsers that read ahead in whole blocks (transcripts are decoded in place).
        QByteArray read(qsizetype(st.st_size) + readAhead, Qt::Uninitialized);
        qsizetype size = 0;
        for (;;) {
            // A full buffer must grow before the next read: asked for zero bytes, read returns 0,
            // which would pass for the end of the file.
            if (size == read.size()) read.resize(read.size() * 2);
            const ssize_t n = ::read(fd, read.data() + size, size_t(read.size() - size));
            if (n < 0 && errno == EINTR) continue;
            // An error midway leaves the result empty, so part of a file is never returned as the
            // whole.
            if (n < 0) break;
            // Only a read of 0 ends the file: 100 bytes get a buffer of 164, the first read may
            // bring all 100, the next brings 0, and the size is cut to 100.
            if (n == 0) {
                read.truncate(size);
                bytes = std::move(read);
                break;
            }
            size += qsizetype(n);
        }
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit, bool* tooLarge) {
    return readOpened(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), limit, tooLarge);
}

std::optional<QByteArray> readRegularFileAt(int folder, const char* name, Links links, qint64 limit, bool* tooLarge) {
    const int noLink = links == Links::refuse ? O_NOFOLLOW : 0;
    return readOpened(::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | noLink), limit, tooLarge);
}

bool isRegularFile(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace zelmor
