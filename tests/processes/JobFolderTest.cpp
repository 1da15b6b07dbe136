// Job folders in the temporary directory: private, locked while their job lives, and cleared
// once nobody holds them.
#include "JobFolder.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

using namespace zelmor;

namespace {

QString jobName() { return QStringLiteral("zelmor_") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

TEST(JobFolder, LeftoversGoWhileHeldFoldersAndOthersStay) {
    QTemporaryDir root;
    const QString parent = root.filePath(QStringLiteral("tmp/nested"));
    auto held = std::make_unique<JobFolder>(parent);
    const QString heldPath = held->path();
    EXPECT_EQ(QFileInfo(heldPath).path(), parent);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(heldPath).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    test::writeFile(heldPath + QStringLiteral("/audio.wav"), "held");

    // A crashed job's folder: nobody holds it.
    const QString abandoned = parent + u'/' + jobName();
    QDir().mkpath(abandoned + QStringLiteral("/inner"));
    test::writeFile(abandoned + QStringLiteral("/inner/out.json"), "{}");
    // Not job folders: another name, a file and a link to a folder named like one.
    const QString other = parent + QStringLiteral("/zelmor_notes");
    QDir().mkpath(other);
    const QString file = parent + u'/' + jobName();
    test::writeFile(file, "x");
    const QString target = root.filePath(QStringLiteral("target"));
    QDir().mkpath(target);
    test::writeFile(target + QStringLiteral("/keep"), "x");
    const QString link = parent + u'/' + jobName();
    ASSERT_TRUE(QFile::link(target, link));

    JobFolder::removeAbandoned({parent});
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_TRUE(QFile::exists(heldPath + QStringLiteral("/audio.wav")));
    for (const QString& kept : QStringList{other, file, link, target + QStringLiteral("/keep")})
        EXPECT_TRUE(QFileInfo(kept).exists() || QFileInfo(kept).isSymLink()) << kept.toStdString();

    held.reset();
    EXPECT_FALSE(QFileInfo::exists(heldPath));
}

}  // namespace
