#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace zelmor {

// Writes all of `bytes` to the descriptor. On a failure errno holds the system's reason; a write
// that takes nothing without giving one counts as a full disk, the one thing that makes it.
bool writeAll(int fd, const QByteArray& bytes);

// Writes bytes to a temporary file beside the destination and renames it into place, so readers
// see the old file or the new one, never a part. `mode` is applied before the rename; -1 keeps the
// process's default for new files (0666 less the umask).
// Returns false and leaves the destination untouched on any failure.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode = mode_t(-1));

// A file the user chose, replaced whole. The name the user gave may already be as long as the
// file system allows, so the temporary file has a short name of its own; it lies in the folder of
// the file finally written, which is a link's target (the link stays), and takes the mode of the
// file it replaces (the default for new files when there is none). Until commit() nothing
// changes at the destination; a file that is never committed is removed.
class AtomicFile {
public:
    // `suffix` ends the temporary name (".m4a"), for writers that judge a file by its name.
    explicit AtomicFile(const QString& destination, const QByteArray& suffix = {});
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // False when the temporary file could not be made.
    bool isOpen() const { return fd_ >= 0; }
    // Where to write, by this descriptor or by the path.
    int handle() const { return fd_; }
    QString temporaryPath() const;
    // Writes through the descriptor.
    bool write(const QByteArray& bytes);
    // Applies the mode, syncs the file and moves it over the destination.
    bool commit();

    // Writes `bytes` to `destination` in one step.
    static bool replace(const QString& destination, const QByteArray& bytes);

private:
    QByteArray target_;
    QByteArray temporary_;
    mode_t mode_ = 0;
    int fd_ = -1;
};

}  // namespace zelmor
