#include "AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
