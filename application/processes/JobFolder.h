#pragma once

#include <QString>
#include <QStringList>

namespace zelmor {

// A private folder for one job's files in the temporary directory: "zelmor_" and a new UUID,
// owner-only, held under a lock for as long as the object lives and removed with it. A crash
// ends the lock with the process, so `removeAbandoned` can tell such leftovers from folders of
// jobs that still run (in this process or another).
class JobFolder {
public:
    // In `parent`, created with any missing folders above it. Throws ZelmorError.
    explicit JobFolder(const QString& parent);
    ~JobFolder();
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;

    const QString& path() const { return path_; }

    // Where jobs make their folders: the temporary directory, and the short one beside it that
    // a socket's path may need.
    static QStringList places();
    // Removes the job folders in these places that no living job holds. Any thread; the call
    // at the start of the program clears what a crash or a quit in the middle of a job left.
    static void removeAbandoned(const QStringList& parents = places());
    // Removes the folders of every job folder of this process that is still alive, for the quit
    // once the helpers have stopped: jobs suspended then never resume to remove their own.
    static void removeHeld();

private:
    QString path_;
    int lock_ = -1;
};

}  // namespace zelmor
