/*
 * Builds small file trees in the fixture's temporary folders and checks the storage report and the
 * clearing of caches against them. The expected sums come from lstat through the allocated helper,
 * so they hold whatever block size the file system uses. StorageInfo::measure reads the folders
 * named by the environment variables the fixture sets, and its rows are compared as one ordered
 * list of byte counts. The last two tests turn to clearCaches: what it removes, where it stops and
 * when it reports an error.
 */
#include "DiskUsage.h"
#include "StorageFolders.h"
#include "StorageInfo.h"
#include "TestSupport.h"
#include "ZelmorError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

class StorageTest : public StorageFolders {
protected:
    // Keeps the report's row order, so one comparison with a plain list checks both the amounts
    // and which row holds them.
    static std::vector<qint64> bytes(const StorageInfo& info) {
        std::vector<qint64> out;
        for (const StorageInfo::Part& p : info.parts) out.push_back(p.bytes);
        return out;
    }
};


}  // namespace

TEST_F(StorageTest, EachRowCountsTheAllocatedSpaceOfItsOwnFiles) {
    const QString call = root() + "/2026-03-01_10-00-00";
    // Measured as the files are made: with 4096-byte blocks, for example, the 5000-byte track
    // would take 8192 bytes. Unfinished .part tracks and tracks in subfolders belong to the audio
    // too.
    const qint64 audio = allocated(file(call + "/me.m4a", 70000)) + allocated(file(call + "/them.caf", 5000)) +
                         allocated(file(call + "/me.part.m4a", 9000)) + allocated(file(call + "/sub/deep.m4a", 3000));
    // A sparse track: the space it takes, not its length.
    {
        QFile sparse(call + "/them.part.caf");
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // Writing one byte after the seek gives a length of 50,000,001 bytes with a hole before
        // it.
        ASSERT_TRUE(sparse.seek(50 * 1000 * 1000));
        sparse.write("x", 1);
    }
    // Proves the file system really left the hole; without it, counting by length would give
    // nearly the same figure and the test would show nothing.
    ASSERT_LT(allocated(call + "/them.part.caf"), 1000 * 1000);
    const qint64 sparseAudio = allocated(call + "/them.part.caf");
    // The suffix match is exact: an upper-case .M4A and a file named just m4a fall in the text row
    // with the other files of the call.
    qint64 text = allocated(file(call + "/TRACK.M4A", 11000)) + allocated(file(call + "/.hidden", 100)) +
                  allocated(file(call + "/transcript.json", 20000)) + allocated(file(call + "/m4a", 100));
    // Lies at the top of the root, yet counts as text, unlike readme.txt below.
    text += allocated(file(root() + "/task-edits.json", 300));
    // Links count nothing, however large their target.
    file(outside() + "/big.m4a", 400000);
    ASSERT_TRUE(QFile::link(outside() + "/big.m4a", call + "/link.m4a"));
    ASSERT_TRUE(QFile::link(outside(), call + "/linked-folder"));
    // Named like a recording, so the name alone would let it in; being a link keeps it out.
    ASSERT_TRUE(QFile::link(outside(), root() + "/2026-03-02_10-00-00"));
    // Nowhere: a date without a time, a word, a stray file at the top.
    file(root() + "/2026-03-03/me.m4a", 8000);
    file(root() + "/notes/me.m4a", 8000);
    file(root() + "/readme.txt", 8000);

    const qint64 voices = allocated(file(root() + "/voices.json", 1200));
    const qint64 llm = allocated(file(models() + "/Qwen.gguf", 30000)) + allocated(file(models() + "/sub/x.gguf", 100));
    // What else lies in the models folder goes here, so an unfinished .gguf.part and an upper-case
    // .GGUF are not in the language model row.
    const qint64 speech = allocated(file(models() + "/ggml-small.bin", 40000)) +
                          allocated(file(models() + "/ggml-small.bin.part", 1000)) +
                          allocated(file(models() + "/Qwen.gguf.part", 2000)) + allocated(file(models() + "/X.GGUF", 100));
    const qint64 voiceModel = allocated(file(engine() + "/segmentation.onnx", 6000));
    // Everything under .Trash goes to one row, so the audio in it must not also raise the
    // recordings row.
    const qint64 trash = allocated(file(root() + "/.Trash/2026-02-01_10-00-00/me.m4a", 12000)) +
                         allocated(file(root() + "/.Trash/2026-02-01_10-00-00/deleted.json", 30));
    const qint64 cache = allocated(file(caches() + "/a/b", 500)) + allocated(file(caches() + "/.c", 700));

    const StorageInfo info = StorageInfo::measure(0);
    EXPECT_EQ(bytes(info), (std::vector<qint64>{audio + sparseAudio, text, voices, llm, speech, voiceModel, trash, cache}));
    EXPECT_EQ(info.caches, cache);
    EXPECT_EQ(info.shared, 0);
    EXPECT_EQ(StorageInfo::measure(0), info);  // nothing changed, nothing differs
}

TEST_F(StorageTest, TheRowsKeepTheirTextsAndTheSharedNote) {
    const StorageInfo none = StorageInfo::measure(0);
    const StorageInfo shared = StorageInfo::measure(1);
    struct Row {
        const char16_t* title;
        const char16_t* note;
        const char* color;
    };
    const Row rows[] = {
        {u"Записи", u"Звук звонков", "blue"},
        {u"Расшифровки и итоги", u"Текст, саммари и задачи", "green"},
        {u"Образцы голосов", u"По ним Zelmor узнаёт людей", "pink"},
        {u"Языковая модель", u"Саммари, задачи и ответы", "purple"},
        {u"Модели расшифровки", u"Превращают звук в текст", "orange"},
        {u"Модель голосов", u"Различает собеседников", "amber"},
        {u"Корзина", u"Удалённые звонки, до 30 дней", "red"},
        {u"Кэши", u"Временные файлы, создаются заново", "gray"},
    };
    // Must stop the test on a mismatch, since the loop indexes the report's parts by the rows
    // here.
    ASSERT_EQ(none.parts.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(none.parts[i].title, QString::fromUtf16(rows[i].title));
        EXPECT_EQ(none.parts[i].note, QString::fromUtf16(rows[i].note));
        EXPECT_EQ(none.parts[i].color, QLatin1String(rows[i].color));
        // The shared count changes a note but no size.
        EXPECT_EQ(shared.parts[i].bytes, none.parts[i].bytes);
    }
    // Index 4 is the speech model row, fifth in the table above.
    EXPECT_EQ(shared.parts[4].note, QStringLiteral(u"Общая с SuperWhisper, лишнего места не занимает"));
    EXPECT_EQ(shared.shared, 1);
}

TEST_F(StorageTest, WithoutARecordingsRootTheOtherRowsStillCount) {
    // SetUp has just made the root, so it has to go again; the models and caches lie beside it and
    // are untouched.
    ASSERT_TRUE(QDir(root()).removeRecursively());
    const qint64 llm = allocated(file(models() + "/Qwen.gguf", 30000));
    const qint64 cache = allocated(file(caches() + "/a", 500));
    const StorageInfo info = StorageInfo::measure(0);
    EXPECT_EQ(bytes(info), (std::vector<qint64>{0, 0, 0, llm, 0, 0, 0, cache}));
}

TEST_F(StorageTest, OneItemCountsOnlyAsARegularFile) {
    const QString f = file(outside() + "/f", 10000);
    ASSERT_TRUE(QFile::link(f, outside() + "/link"));
    EXPECT_EQ(StorageInfo::allocatedSize(f), allocated(f));
    EXPECT_GT(StorageInfo::allocatedSize(f), 0);
    // The expected value is a plain 0 because the allocated helper would give -1 for the missing
    // path.
    for (const QString& other : QStringList{outside(), outside() + "/link", outside() + "/missing"})
        EXPECT_EQ(StorageInfo::allocatedSize(other), 0) << other.toStdString();
    EXPECT_EQ(StorageInfo::cachesFolder(), caches());
}

TEST_F(StorageTest, ClearingTheCachesStopsAtTheFirstEntryThatStays) {
    file(caches() + "/one/x", 10);
    file(caches() + "/two/y", 10);
    file(caches() + "/three", 10);
    file(outside() + "/kept", 10);
    // The folder's order is not known beforehand, so roles go by position: 0 becomes the link, 1
    // is held, 2 must be left alone.
    const std::vector<QString> order = disk::listFolder(caches()).value();
    ASSERT_EQ(order.size(), 3u);
    // The second entry in the folder's order cannot be removed; the first is a link outside.
    const QString first = caches() + "/" + order[0];
    ASSERT_TRUE(QDir(first).removeRecursively() || QFile::remove(first));
    ASSERT_TRUE(QFile::link(outside(), first));
    const QString second = caches() + "/" + order[1];
    // When the entry is a folder, the file inside it is held, which keeps the folder from being
    // removed as well.
    const QString held = QFileInfo(second).isDir() ? second + "/" + QDir(second).entryList(QDir::Files).first() : second;
    Unremovable guard(held);
    if (!guard.works()) GTEST_SKIP() << "no way to make a file unremovable here";

    const QString error = errorOf([] { StorageInfo::clearCaches(); });
    EXPECT_TRUE(error.contains(second)) << error.toStdString();
    // QFileInfo::exists follows links, so the second check is needed to notice a link whose target
    // is gone.
    EXPECT_FALSE(QFileInfo::exists(first) || QFileInfo(first).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside() + "/kept"));
    EXPECT_TRUE(QFileInfo::exists(held));
    // Still there because clearing ended at the second entry instead of going on to the third.
    EXPECT_TRUE(QFileInfo::exists(caches() + "/" + order[2]));
    EXPECT_TRUE(QFileInfo(caches()).isDir());
}

TEST_F(StorageTest, ClearingTheCachesSucceedsOnlyWhenTheFolderIsMissingOrEmptied) {
    // SetUp removed the cache folder and nothing has made it since.
    EXPECT_EQ(errorOf([] { StorageInfo::clearCaches(); }), "<no error>");  // missing
    file(caches() + "/a/b", 10);
    file(caches() + "/.c", 10);
    EXPECT_EQ(errorOf([] { StorageInfo::clearCaches(); }), "<no error>");
    EXPECT_EQ(disk::listFolder(caches()), std::vector<QString>{});
    EXPECT_EQ(errorOf([] { StorageInfo::clearCaches(); }), "<no error>");  // empty

    // The folder is something that cannot be listed: that is no success.
    ASSERT_TRUE(QDir(caches()).removeRecursively());
    // Puts a plain file at the cache folder's own path.
    file(caches(), 10);
    EXPECT_NE(errorOf([] { StorageInfo::clearCaches(); }), "<no error>");
    // A link in the folder's place is never followed into what it points to.
    ASSERT_TRUE(QFile::remove(caches()));
    file(outside() + "/kept", 10);
    ASSERT_TRUE(QFile::link(outside(), caches()));
    EXPECT_NE(errorOf([] { StorageInfo::clearCaches(); }), "<no error>");
    EXPECT_TRUE(QFileInfo::exists(outside() + "/kept"));
}
