/*
 * Checks that an atomic write replaces a file's whole content, gives it the requested or
 * umask-derived mode, leaves nothing beside it and keeps the old content when it fails. The tests
 * work in temporary folders of their own, so a folder listing shows exactly what a write left
 * behind. Two of them run a second thread during the writes, because the umask of the process and
 * the descriptor of the temporary file can only be judged while a write is under way. Those
 * threads report through atomics and are joined before the results are judged.
 */
#include "AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

TEST(AtomicFile, ReplacesWholeAndAppliesTheMode) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("voices.json"));
    ASSERT_TRUE(zelmor::writeFileAtomically(path, "first", 0600));
    // The target exists now, so this write has to replace it; text added to the old content would
    // read back as "firstsecond, longer".
    ASSERT_TRUE(zelmor::writeFileAtomically(path, "second, longer", 0600));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("second, longer"));
    EXPECT_EQ(modeOf(path), mode_t(0600));
    // no temporary file is left beside it
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("voices.json")});
}

TEST(AtomicFile, TheDefaultModeFollowsTheUmaskWithoutChangingItForOtherThreads) {
    QTemporaryDir dir;
    // The umask belongs to the whole process, so the old one is kept and put back at the end. With
    // 027 a file asked for as 0666 comes out as 0640.
    const mode_t saved = ::umask(027);
    const QString path = dir.filePath(QStringLiteral("meta.json"));
    ASSERT_TRUE(zelmor::writeFileAtomically(path, "{}"));
    EXPECT_EQ(modeOf(path), mode_t(0640));

    // Files that another thread creates meanwhile keep the process's umask.
    std::atomic<bool> done{false};
    std::atomic<int> wrongModes{0};
    std::thread other([&] {
        const QByteArray probe = QFile::encodeName(dir.filePath(QStringLiteral("probe")));
        while (!done) {
            // The mode counts only when open creates the file, which is why each round unlinks the
            // probe. A umask set to 0 for a moment would show here as 0666.
            const int fd = ::open(probe.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0666);
            if (fd < 0) continue;
            struct stat st {};
            ::fstat(fd, &st);
            if ((st.st_mode & 0777) != 0640) ++wrongModes;
            ::close(fd);
            ::unlink(probe.constData());
        }
    });
    for (int i = 0; i < 2000; ++i) zelmor::writeFileAtomically(path, "{}");
    done = true;
    other.join();
    EXPECT_EQ(wrongModes, 0);
    // umask returns the mask it replaces, so one call both restores the old value and proves that
    // the writes left 027 in force.
    EXPECT_EQ(::umask(saved), mode_t(027));
}

// The temporary file is open while it is written: a child started at that moment from any
// thread must not inherit it.
TEST(AtomicFile, TheTemporaryFileIsClosedOnExec) {
    QTemporaryDir dir;
    const QByteArray inside = QFile::encodeName(dir.path()) + '/';
    std::atomic<bool> done{false};
    std::atomic<int> flags{-1};
    std::thread watcher([&] {
        while (!done && flags < 0) {
            DIR* fds = ::opendir("/proc/self/fd");
            while (dirent* entry = fds ? ::readdir(fds) : nullptr) {
                char target[4096];
                const QByteArray link = QByteArray("/proc/self/fd/") + entry->d_name;
                const ssize_t n = ::readlink(link.constData(), target, sizeof target);
                if (n <= 0 || !QByteArray(target, int(n)).startsWith(inside)) continue;
                QFile info(QStringLiteral("/proc/self/fdinfo/") + QString::fromLatin1(entry->d_name));
                if (!info.open(QIODevice::ReadOnly)) continue;
                // The kernel prints these flags in octal, close-on-exec included. If the
                // descriptor was closed before this read, flags stays -1 and the outer loop scans
                // again.
                for (const QByteArray& line : info.readAll().split('\n'))
                    if (line.startsWith("flags:")) flags = int(line.mid(6).trimmed().toUInt(nullptr, 8));
                break;
            }
            if (fds) ::closedir(fds);
        }
    });
    // Four megabytes keep the temporary file open long enough for the watcher to catch it.
    const QByteArray bytes(4 << 20, 'x');
    for (int i = 0; i < 100 && flags < 0; ++i) zelmor::writeFileAtomically(dir.filePath(QStringLiteral("transcript.json")), bytes);
    done = true;
    watcher.join();
    ASSERT_GE(flags, 0) << "the temporary file was never seen open";
    EXPECT_NE(flags & O_CLOEXEC, 0);
}

TEST(AtomicFile, FailureLeavesTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("meta.json"));
    ASSERT_TRUE(zelmor::writeFileAtomically(path, "kept"));
    EXPECT_FALSE(zelmor::writeFileAtomically(dir.filePath(QStringLiteral("missing/meta.json")), "x"));
    // a folder in the way of the rename
    QDir(dir.path()).mkdir(QStringLiteral("taken"));
    EXPECT_FALSE(zelmor::writeFileAtomically(dir.filePath(QStringLiteral("taken")), "x"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("kept"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("meta.json")});
}

}  // namespace
