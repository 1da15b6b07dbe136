#pragma once

#include <QString>

namespace zelmor {

// An exclusive lock on a file, held while the object holds it: an open file description lock,
// which conflicts with every other open of the file, in this process or another, and which the
// kernel drops when the process ends however it ends.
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
    // Lets go; with `removeFile` the file goes first, while it is still held.
    void release(bool removeFile = false);
    bool holds() const { return fd_ >= 0; }

    // Whether another open of the file holds a lock on it; a missing file is not held. Takes
    // nothing, so that a look never stands in another's way.
    static bool held(const QString& path);

private:
    int fd_ = -1;
    QString path_;
};

}  // namespace zelmor
