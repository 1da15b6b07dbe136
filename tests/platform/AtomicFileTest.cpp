#include "AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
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
    EXPECT_EQ(::umask(saved), mode_t(027));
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
