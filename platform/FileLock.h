#pragma once

#include <QString>

namespace zelmor {

// Exclusive locks that hold across processes and end with the process however it ends, so that
// nothing is ever left held.

// Takes the flock(2) lock on an open file or folder without waiting; false when another holds it.
// Folders can only be locked this way (a record lock needs a file open for writing).
bool tryLockExclusive(int fd);

// A lock on a file, held while the object holds it: an open file description lock, which
// conflicts with every other open of the file, in this process or another.
class FileLock {
public:
    enum class Outcome { taken, held, failed };

    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks the file at `path`, made for this user only when it is missing; `held` when another
    // holds it, `failed` when the file cannot be opened. A lock held before is let go first.
    Outcome take(const QString& path);
    // The same, but waits while another holds it: `taken` or `failed`.
    Outcome wait(const QString& path);
    // Lets go; with `removeFile` the file goes first, while it is still held. A lock file that
    // others may wait on stays: removing it would let a waiter on the old file and a newcomer on a
    // new one in at once.
    void release(bool removeFile = false);
    bool holds() const { return fd_ >= 0; }

    // Whether another open of the file holds a lock on it; a missing file is not held. Takes
    // nothing, so that a look never stands in another's way.
    static bool held(const QString& path);

private:
    Outcome lock(const QString& path, bool waiting);

    int fd_ = -1;
    QString path_;
};

}  // namespace zelmor
