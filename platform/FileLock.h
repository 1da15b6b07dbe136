#pragma once

#include <QString>

namespace zelmor {

// Exclusive locks that hold across processes: flock(2) on an open file, which ends with the last
// descriptor of it, and so with the process when that crashes: nothing is ever left held.

// Takes the lock on an open file or folder without waiting; false when another holds it.
bool tryLockExclusive(int fd);

// A lock file held for the object's life. The file is made owner-only when missing and stays:
// removing a lock file would let a waiter on the old file and a newcomer on a new one in at once.
class LockFile {
public:
    // Waits until the lock is ours. Not held when the file could not be opened (errno says why).
    explicit LockFile(const QString& path);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace zelmor
