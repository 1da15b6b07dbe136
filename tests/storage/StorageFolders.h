#pragma once

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zelmor::test {

// The space the file system gives one item, as lstat reports it; -1 when there is none.
inline qint64 allocated(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

// A file of `bytes` bytes of data.
inline QString file(const QString& path, int bytes) {
    QDir().mkpath(QFileInfo(path).path());
    writeFile(path, QByteArray(bytes, 'z'));
    return path;
}

// The recordings root, support and cache folders stay the same for the whole program (the
// task-edit file's place is worked out once); each test empties them.
class StorageFolders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base_ = new QTemporaryDir;
        qputenv("ZELMOR_HOME", QFile::encodeName(base_->filePath("calls")));
        qputenv("ZELMOR_SUPPORT", QFile::encodeName(base_->filePath("support")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(base_->filePath("cache")));
    }
    static void TearDownTestSuite() {
        delete base_;
        base_ = nullptr;
    }
    void SetUp() override {
        for (const char* name : {"calls", "support", "cache", "outside"}) QDir(base_->filePath(name)).removeRecursively();
        QDir().mkpath(root());
    }

    static QString root() { return base_->filePath("calls"); }
    static QString models() { return base_->filePath("support/Zelmor/Models"); }
    static QString engine() { return base_->filePath("support/Zelmor/Diarization"); }
    static QString caches() { return base_->filePath("cache/org.zelmor.Zelmor"); }
    static QString outside() { return base_->filePath("outside"); }

    static inline QTemporaryDir* base_ = nullptr;
};

}  // namespace zelmor::test
