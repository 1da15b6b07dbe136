/*
 * Checks the storage page against real files: the size rows, the bar, the biggest calls and the
 * clearing of caches. Measuring runs on another thread and its result arrives with infoChanged, so
 * tests begin it through `measure`, which waits for that signal, and read rows, bar and total
 * afterwards. The biggest calls need no measuring, as they come from the records given to
 * setCalls. Questions and actions outside the page, such as whether a transcriber is busy or how a
 * call is deleted, are plugged in as functions.
 */
#include "CallRecord.h"
#include "PageTestSupport.h"
#include "StorageFolders.h"
#include "StoragePage.h"
#include "TestSupport.h"
#include "TextHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QThreadPool>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// A file of `bytes` bytes and the space it takes.
qint64 sized(const QString& path, int bytes) { return allocated(file(path, bytes)); }

// The name must be a valid call folder name such as "2026-03-01_10-00-00", because the parsed date
// is dereferenced without a check. No file is made, so `bytes` can be any number. The duration of
// 95 appears in a row's detail as 2 minutes.
CallRecord callOf(const QString& name, qint64 bytes) {
    CallRecord c;
    c.url = QStringLiteral("/calls/") + name;
    c.date = *CallRecord::dateFromFolderName(name);
    c.title = name;
    c.duration = 95;
    c.bytes = bytes;
    return c;
}


class StoragePageTest : public StorageFolders {
protected:
    void SetUp() override {
        StorageFolders::SetUp();
        // The function reads the field at the time of the call, so a test changes the answer just
        // by setting `busy`.
        page.transcriberBusy = [this] { return busy; };
    }
    // Waits for the measurement begun by `start`.
    void measure(const std::function<void()>& start) {
        bool changed = false;
        // Connected before `start` so that the signal can't be missed, and disconnected at the end
        // because the lambda refers to the local `changed`, which is gone once this method
        // returns.
        auto connection = QObject::connect(&page, &StoragePage::infoChanged, [&] { changed = true; });
        start();
        EXPECT_TRUE(waitUntil([&] { return changed; }));
        QObject::disconnect(connection);
    }

    StoragePage page;
    bool busy = false;
};

}  // namespace

TEST_F(StoragePageTest, AnEarlierMeasurementNeverReplacesALaterOne) {
    // The first measurement is held until the second has been shown.
    QSemaphore release;
    // Atomic because the measuring threads raise it while the test's thread reads it.
    std::atomic<int> begun = 0;
    page.setMeasure([&](qint64 shared) {
        StorageInfo info;
        info.shared = shared;
        if (++begun == 1) release.acquire();
        return info;
    });
    qint64 shared = 0;
    // Numbers the measurements: the first load carries 1 and the second 2, so info()->shared tells
    // which of them the page is showing.
    page.sharedBytes = [&] { return ++shared; };
    page.load();
    // The second load must not begin before the first has entered the function, or the wrong one
    // could be held at the semaphore.
    ASSERT_TRUE(waitUntil([&] { return begun == 1; }));
    measure([&] { page.load(); });
    ASSERT_TRUE(page.info());
    EXPECT_EQ(page.info()->shared, 2);
    release.release();
    // An idle pool means the late measurement has finished, and processEvents then delivers
    // whatever it queued for this thread. Without both steps the last check could pass simply
    // because the old result had not arrived yet.
    ASSERT_TRUE(waitUntil([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(page.info()->shared, 2);
}

TEST_F(StoragePageTest, RowsAndTotalAreTheAllocatedSpaceOfTheTree) {
    const QString call = root() + "/2026-03-01_10-00-00";
    const qint64 audio = sized(call + "/me.m4a", 70000) + sized(call + "/them.m4a", 123456);
    const qint64 text = sized(call + "/transcript.json", 20000) + sized(call + "/meta.json", 300);
    const qint64 voices = sized(root() + "/voices.json", 1200);
    const qint64 trash = sized(root() + "/.Trash/2026-02-01_10-00-00/me.m4a", 12000);
    // One file lies in a subfolder and one is hidden, so the caches row is right only if the
    // measurement goes down the tree and counts dot files.
    const qint64 cache = sized(caches() + "/a/b", 500) + sized(caches() + "/.c", 700);
    EXPECT_FALSE(page.measured());
    EXPECT_EQ(page.total(), QString());

    measure([&] { page.show(); });
    const QVariantList rows = page.rows();
    EXPECT_EQ(field(rows, "size"), (QStringList{fileSizeText(audio), fileSizeText(text), fileSizeText(voices), "0 КБ",
                                                "0 КБ", "0 КБ", fileSizeText(trash), fileSizeText(cache)}));
    // The rows have a fixed order, with the trash seventh and the caches last. Only the caches can
    // be cleared here, and only the trash can be opened.
    EXPECT_EQ(field(rows, "clear"), (QStringList{"false", "false", "false", "false", "false", "false", "false", "true"}));
    EXPECT_EQ(field(rows, "open"), (QStringList{"false", "false", "false", "false", "false", "false", "true", "false"}));
    EXPECT_EQ(page.totalBytes(), audio + text + voices + trash + cache);
    EXPECT_EQ(page.total(), fileSizeText(audio + text + voices + trash + cache));
    EXPECT_EQ(page.footer(), QString());

    // The bar: a segment per part that takes space, at least 3 points wide.
    const QVariantList bar = page.bar(216);
    // Five of the eight rows have a size above zero, hence five segments; the three empty ones get
    // none.
    EXPECT_EQ(field(bar, "color"), (QStringList{"blue", "green", "pink", "red", "gray"}));
    double width = 0;
    for (const QVariant& s : bar) {
        EXPECT_GE(s.toMap().value("width").toDouble(), 3);
        width += s.toMap().value("width").toDouble();
    }
    // Raising all five segments to the 3-point minimum can add at most 3 * 5 = 15 to 200, so the
    // sum has to stay below 215.
    EXPECT_LT(width, 200 + 3 * 5);

    // A new call in the list measures again.
    page.setTrashCount(0);
    EXPECT_EQ(field(page.rows(), "size")[0], fileSizeText(audio));
    // The file has to be on disk before setCalls, since that call starts the measurement which
    // should find it.
    const qint64 more = sized(root() + "/2026-03-02_10-00-00/me.m4a", 400000);
    measure([&] { page.setCalls({callOf("2026-03-02_10-00-00", more)}); });
    EXPECT_EQ(field(page.rows(), "size")[0], fileSizeText(audio + more));
}

TEST_F(StoragePageTest, SharedModelsStayOutOfTheTotalAndTheBar) {
    sized(base_->filePath("support/Zelmor/Models/ggml-small.bin"), 80000);
    page.sharedBytes = [] { return qint64(1); };
    measure([&] { page.show(); });
    EXPECT_EQ(page.footer(), QStringLiteral(u"Модель, общая с SuperWhisper, в сумму не входит."));
    qint64 sum = 0;
    for (const StorageInfo::Part& p : page.info()->parts) sum += p.bytes;
    // The one shared byte is counted among the parts but taken off the total, which is therefore
    // one less than their sum.
    EXPECT_EQ(page.totalBytes(), sum - 1);
    EXPECT_EQ(field(page.bar(200), "color"), QStringList());
}

TEST_F(StoragePageTest, TheBiggestCallsAreTheEightLargestInAStableOrder) {
    std::vector<CallRecord> calls;
    const qint64 sizes[] = {5, 900, 0, 70, 900, 3, 4000, 1, 2, 800000};
    // Day 20 - i gives each size its date: 800000 at index 9 falls on the 11th and 4000 at index 6
    // on the 14th. The two calls of 900 keep the order they were given in, the 19th before the
    // 16th. The sizes 0 and 1 are the two left out.
    for (int i = 0; i < 10; ++i) calls.push_back(callOf(QStringLiteral("2026-03-%1_10-00-00").arg(20 - i), sizes[i]));
    page.setCalls(calls);
    EXPECT_EQ(field(page.biggest(), "id"),
              (QStringList{"2026-03-11_10-00-00", "2026-03-14_10-00-00", "2026-03-19_10-00-00", "2026-03-16_10-00-00",
                           "2026-03-17_10-00-00", "2026-03-20_10-00-00", "2026-03-15_10-00-00", "2026-03-12_10-00-00"}));
    EXPECT_EQ(field(page.biggest(), "size")[0], fileSizeText(800000));
    EXPECT_EQ(field(page.biggest(), "detail")[0], dayText(calls[9].date) + ", 10:00 · 2 мин");
    // A call that takes no space is still listed when there is room for it.
    page.setCalls({calls[2]});
    EXPECT_EQ(field(page.biggest(), "size"), QStringList{"0 КБ"});
    page.setCalls({});
    EXPECT_TRUE(page.biggest().isEmpty());

    QStringList selected;
    std::vector<QString> deleted;
    page.select = [&](const QString& id) { selected << id; };
    page.deleteCall = [&](const CallRecord& c) { deleted.push_back(c.id()); };
    // The list was just emptied, so it is filled again before calls are opened and trashed by id.
    // The trash goes through the same `select` function as a call, under the id "#trash".
    page.setCalls(calls);
    page.openCall("2026-03-11_10-00-00");
    page.openTrash();
    page.trashCall("2026-03-12_10-00-00");
    EXPECT_EQ(selected, (QStringList{"2026-03-11_10-00-00", "#trash"}));
    EXPECT_EQ(deleted, std::vector<QString>{"2026-03-12_10-00-00"});
}

TEST_F(StoragePageTest, ClearingCachesIsRefusedWhileBusyAndReportsWhatStayed) {
    sized(caches() + "/a/b", 5000);
    sized(caches() + "/z", 5000);
    measure([&] { page.show(); });
    const StorageInfo before = *page.info();
    ASSERT_GT(before.caches, 0);
    std::atomic<int> measured = 0;
    // Wraps the real measurement in a counter. It is installed after the first one, so only what
    // `clear` sets off is counted.
    page.setMeasure([&](qint64 shared) {
        ++measured;
        return StorageInfo::measure(shared);
    });

    const QString refusal = QStringLiteral(u"Сейчас идёт запись или расшифровка, очисти кэши чуть позже");
    busy = true;
    page.clear();
    EXPECT_EQ(page.problem(), refusal);
    busy = false;
    page.setRecording(true);
    page.clear();
    EXPECT_EQ(page.problem(), refusal);
    page.setRecording(false);
    // Gives anything a refused clear might have queued the chance to arrive before the checks that
    // nothing was measured or deleted.
    QCoreApplication::processEvents();
    EXPECT_EQ(measured, 0);
    EXPECT_TRUE(QFileInfo::exists(caches() + "/a/b"));
    EXPECT_EQ(*page.info(), before);

    {
        // Held in its own block so that the guard is gone before the next clear, which has to be
        // able to delete the file.
        Unremovable stuck(caches() + "/z");
        if (!stuck.works()) GTEST_SKIP() << "no way to make a file unremovable here";
        measure([&] { page.clear(); });
        EXPECT_TRUE(page.problem().startsWith(QStringLiteral(u"Не всё удалилось: "))) << page.problem().toStdString();
        EXPECT_TRUE(QFileInfo::exists(caches() + "/z"));
    }
    measure([&] { page.clear(); });
    EXPECT_EQ(page.problem(), QString());
    EXPECT_TRUE(QDir(caches()).exists());
    // The folder itself stays and only its contents go. QDir::Hidden is needed because isEmpty
    // would otherwise overlook leftover dot files.
    EXPECT_TRUE(QDir(caches()).isEmpty(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden));
    EXPECT_EQ(field(page.rows(), "size")[7], "0 КБ");
    // With nothing left in the caches, the row no longer offers to clear them.
    EXPECT_EQ(field(page.rows(), "clear")[7], "false");
    // One measurement for each clear that ran, including the one that could not delete everything,
    // and none for the two refusals.
    EXPECT_EQ(measured, 2);
}
