/*
 * Runs the trash through its whole cycle on real folders: a call is moved in with a deletion
 * stamp, listed, then restored, erased or purged by age. The fixture gives each test a temporary
 * directory and points ZELMOR_HOME at the calls folder inside it, which is where CallTrash and
 * CallLibrary then work. Helpers plant call folders and stamps straight on disk, so damaged,
 * linked and very old entries can be set up without going through a move. Ages are measured from a
 * fixed moment handed to the purge and to daysLeft, while a move stamps with the real clock.
 * Failures are provoked with taken names, links, a FIFO, a second file system and unremovable
 * files, then judged by what is left on disk.
 */
#include "CallLibrary.h"
#include "CallRecord.h"
#include "CallTrash.h"
#include "DiskUsage.h"
#include "TestSupport.h"
#include "TrashedCall.h"
#include "ZelmorError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// A stamp counts seconds from this moment, not from 1970. The fixture's `now`, 1760000000000 ms,
// becomes (1760000000000 - 978307200000) / 1000 = 781692800. A stamp of 0 is therefore 2001, long
// past the retention.
constexpr qint64 referenceMs = 978307200000LL;  // 2001-01-01 00:00:00 UTC
constexpr qint64 dayMs = 86400LL * 1000;


// QFileInfo::exists follows links and is false for a dangling one, so a check that nothing is left
// at a path needs this as well.
bool isLink(const QString& path) { return QFileInfo(path).isSymLink(); }

class TrashTest : public ::testing::Test {
protected:
    // Only the calls folder is made here. The trash folder is left out so that tests can also
    // start without one.
    void SetUp() override { QDir().mkpath(root()); }

    QString root() const { return dir.filePath("calls"); }
    QString trash() const { return root() + "/.Trash"; }
    QString inRoot(const QString& name) const { return root() + "/" + name; }
    QString inTrash(const QString& name) const { return trash() + "/" + name; }

    // A call folder as the library reads one.
    QString makeCall(const QString& folder) {
        // mkpath creates missing parents and accepts an existing folder, so a call made under
        // inTrash also brings the trash folder into being, and a call can be made twice.
        QDir().mkpath(folder);
        writeFile(folder + "/meta.json", R"({"duration_sec" : 42})");
        writeFile(folder + "/me.m4a", "audio");
        return folder;
    }
    // A call already in the trash, deleted at `deletedAt`.
    QString trashed(const QString& name, const QDateTime& deletedAt) {
        const QString folder = makeCall(inTrash(name));
        // The conversion to double comes before the division, which keeps the milliseconds: the
        // purge test depends on a stamp just 1 ms past the limit.
        writeStamp(folder, double(deletedAt.toMSecsSinceEpoch() - referenceMs) / 1000);
        return folder;
    }
    static void writeStamp(const QString& folder, double seconds) {
        writeFile(folder + "/deleted.json", QByteArray::fromStdString(nlohmann::json{{"deletedAt", seconds}}.dump()));
    }
    static QStringList ids(const std::vector<TrashedCall>& calls) {
        QStringList out;
        for (const TrashedCall& c : calls) out << c.id();
        return out;
    }

    QTemporaryDir dir;
    // Must stay declared after `dir`: members are initialised in order of declaration and this
    // value is built from dir. It names the same folder as root().
    EnvGuard home{"ZELMOR_HOME", QFile::encodeName(dir.filePath("calls"))};
    // A whole number of seconds, so it survives the trip through a stamp exactly and can be
    // compared with ==.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000LL, Qt::UTC);
};

}  // namespace

TEST_F(TrashTest, ACallGoesToTheTrashComesBackAndIsErased) {
    const QString call = makeCall(inRoot("2026-03-01_10-00-00"));
    writeStamp(call, 1.5);  // left over from a restore whose clean-up failed
    const QDateTime before = QDateTime::currentDateTimeUtc();
    CallTrash::move(call);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(QFileInfo::exists(call));
    const QByteArray stamp = readFile(inTrash("2026-03-01_10-00-00/deleted.json"));
    // The stamp's form on disk is pinned too: compact JSON, with no blank and no line break.
    EXPECT_TRUE(stamp.startsWith("{\"deletedAt\":") && !stamp.contains(' ') && !stamp.contains('\n')) << stamp.toStdString();

    std::vector<TrashedCall> listed = CallTrash::list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id(), "2026-03-01_10-00-00");
    EXPECT_EQ(listed[0].call.url, inTrash("2026-03-01_10-00-00"));
    EXPECT_EQ(listed[0].call.duration, 42);
    // The lower bound also proves that the stale 1.5 was overwritten, as it would read as 2001.
    // The millisecond of slack on both sides allows for rounding when the time is kept as
    // fractional seconds.
    EXPECT_GE(listed[0].deletedAt, before.addMSecs(-1));
    EXPECT_LE(listed[0].deletedAt, after.addMSecs(1));
    EXPECT_EQ(listed[0].daysLeft(), CallTrash::retentionDays);

    CallTrash::restore(listed[0].call.url);
    EXPECT_TRUE(QFileInfo::exists(call + "/me.m4a"));
    EXPECT_FALSE(QFileInfo::exists(call + "/deleted.json"));
    EXPECT_TRUE(CallTrash::list().empty());

    CallTrash::move(call);
    CallTrash::erase(inTrash("2026-03-01_10-00-00"));
    EXPECT_FALSE(QFileInfo::exists(inTrash("2026-03-01_10-00-00")));
    // Compared with a list that is present but empty, so a folder that could not be read does not
    // pass as an empty one. It also shows that the erase leaves no leftovers under another name.
    EXPECT_EQ(disk::listFolder(trash()), std::vector<QString>{});
}

// The trash row and the call's page name one size: the stamp is the trash's, not the call's.
TEST_F(TrashTest, ATrashedCallKeepsTheSizeItsPageShowed) {
    const QString call = makeCall(inRoot("2026-03-01_10-00-00"));
    writeFile(call + "/transcript.md", QByteArray(5000, 'x'));
    const qint64 shown = CallRecord::read(call)->bytes;
    // Without this, two sizes of 0 would agree and the comparisons below would prove nothing.
    ASSERT_GT(shown, 0);
    CallTrash::move(call);
    const std::vector<TrashedCall> listed = CallTrash::list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].call.bytes, shown);
    CallTrash::restore(listed[0].call.url);
    EXPECT_EQ(CallRecord::read(call)->bytes, shown);
}

TEST_F(TrashTest, ATakenNameRefusesTheMoveOrTheRestoreAndChangesNothing) {
    const QString name = "2026-03-01_10-00-00";
    struct Case {
        const char* what;
        std::function<void()> occupy;
    };
    // The dangling link is the hard case: an existence check that follows links reports its name
    // as free.
    const Case cases[] = {
        {"folder", [&] { QDir().mkpath(inTrash(name)); }},
        {"file", [&] { writeFile(inTrash(name), "x"); }},
        {"dangling link", [&] { QFile::link(dir.filePath("nowhere"), inTrash(name)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's occupant. The call itself is still in the calls folder after
        // a refused move, and makeCall simply writes it again.
        QDir(trash()).removeRecursively();
        QDir().mkpath(trash());
        const QString call = makeCall(inRoot(name));
        c.occupy();
        EXPECT_EQ(errorOf([&] { CallTrash::move(call); }), QStringLiteral(u"В корзине уже есть запись с таким именем"));
        EXPECT_TRUE(QFileInfo::exists(call + "/me.m4a"));
        EXPECT_FALSE(QFileInfo::exists(call + "/deleted.json"));
    }

    // The call refused in the last round still lies in the calls folder, and it is what now
    // occupies the name for the restore.
    QDir(trash()).removeRecursively();
    const QString folder = trashed(name, now);
    EXPECT_EQ(errorOf([&] { CallTrash::restore(folder); }), QStringLiteral(u"В истории уже есть запись с таким именем"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/deleted.json"));
    EXPECT_TRUE(QFileInfo::exists(inRoot(name) + "/meta.json"));
}

TEST_F(TrashTest, AFailedStampOrMoveLeavesTheCallWhereItWas) {
    // The stamp cannot be written: its name is taken by a folder.
    const QString call = makeCall(inRoot("2026-03-01_10-00-00"));
    QDir().mkpath(call + "/deleted.json");
    EXPECT_NE(errorOf([&] { CallTrash::move(call); }), "<no error>");
    EXPECT_TRUE(QFileInfo::exists(call + "/me.m4a"));
    EXPECT_FALSE(QFileInfo::exists(inTrash("2026-03-01_10-00-00")));
    // The obstacle has to go, or the second half would fail at the stamp again and not reach the
    // move.
    QDir(call + "/deleted.json").removeRecursively();

    // The move cannot be made: the trash lies on another file system.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/zelmor-trash-XXXXXX"));
    // A rename cannot cross file systems, so differing device numbers are what makes the move
    // fail. Where both paths share a device the rest is skipped, after the stamp half has already
    // been checked.
    struct stat here {}, there {};
    if (!elsewhere.isValid() || ::stat(QFile::encodeName(root()).constData(), &here) != 0 ||
        ::stat(QFile::encodeName(elsewhere.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system for the trash";
    // The link needs the name free. removeRecursively also returns true when there is no such
    // folder, so it does not matter whether the failed move had created the trash.
    ASSERT_TRUE(QDir(trash()).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), trash()));
    EXPECT_NE(errorOf([&] { CallTrash::move(call); }), "<no error>");
    EXPECT_TRUE(QFileInfo::exists(call + "/me.m4a"));
    // By this point the stamp could already have been written into the call, so a failed move has
    // to leave none behind.
    EXPECT_FALSE(QFileInfo::exists(call + "/deleted.json"));
    EXPECT_EQ(disk::listFolder(elsewhere.path()), std::vector<QString>{});
}

TEST_F(TrashTest, ARestoreWhoseStampStaysStillSucceeds) {
    const QString folder = trashed("2026-03-01_10-00-00", now);
    QFile::remove(folder + "/deleted.json");
    QDir().mkpath(folder + "/deleted.json/held");  // a folder that unlink cannot remove
    // Called without errorOf, so an exception would fail the test. The folder has no readable
    // stamp here, which shows that a restore does not depend on one.
    CallTrash::restore(folder);
    EXPECT_TRUE(QFileInfo::exists(inRoot("2026-03-01_10-00-00") + "/me.m4a"));
    EXPECT_TRUE(QFileInfo::exists(inRoot("2026-03-01_10-00-00") + "/deleted.json/held"));
}

TEST_F(TrashTest, EraseRefusesWhatIsNotAStampedCallOfTheTrash) {
    const QString outside = makeCall(inRoot("2026-03-01_10-00-00"));
    writeStamp(outside, 0);
    const QString nested = trashed("2026-03-02_10-00-00", now) + "/2026-03-03_10-00-00";
    makeCall(nested);
    writeStamp(nested, 0);
    const QString unstamped = makeCall(inTrash("2026-03-04_10-00-00"));
    const QString damaged = trashed("2026-03-05_10-00-00", now);
    writeFile(damaged + "/deleted.json", "{\"deletedAt\":");
    // Resolves to `outside`, though its text begins with the trash path. `nested` begins with it
    // too, so comparing prefixes would accept both; an entry must lie directly in the trash.
    const QString sideways = trash() + "/../2026-03-01_10-00-00";
    for (const QString& folder : {outside, nested, unstamped, damaged, sideways}) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(errorOf([&] { CallTrash::erase(folder); }), QStringLiteral(u"Этой записи нет в корзине"));
        EXPECT_TRUE(QFileInfo::exists(folder + "/me.m4a"));
    }
}

TEST_F(TrashTest, LinksAreRemovedAsLinksAndNeverFollowed) {
    // Outside the trash: a folder that looks like a stamped, long-deleted call.
    const QString outside = makeCall(dir.filePath("outside/2026-03-01_10-00-00"));
    // Old enough to be purged at once, so if the purge followed `entry` the outside files would be
    // lost.
    writeStamp(outside, 0);
    const QString entry = inTrash("2026-03-01_10-00-00");
    QDir().mkpath(trash());
    ASSERT_TRUE(QFile::link(outside, entry));
    // A trashed call holding links to the outside folder and to an outside stamp.
    const QString call = trashed("2026-03-02_10-00-00", now.addMSecs(-40 * dayMs));
    ASSERT_TRUE(QFile::link(QFileInfo(outside).path(), call + "/linked"));
    const QString linkedStamp = makeCall(inTrash("2026-03-03_10-00-00"));
    ASSERT_TRUE(QFile::link(outside + "/deleted.json", linkedStamp + "/deleted.json"));

    // Neither a linked folder nor a folder whose stamp is a link is listed, although both lead to
    // valid contents.
    EXPECT_EQ(ids(CallTrash::list()), QStringList{"2026-03-02_10-00-00"});
    CallTrash::purge(now);
    EXPECT_FALSE(QFileInfo::exists(call));
    // The purge passes over the link, whereas the explicit erase below does accept it and removes
    // just the link, leaving its target.
    EXPECT_TRUE(isLink(entry));
    EXPECT_EQ(errorOf([&] { CallTrash::erase(linkedStamp); }), QStringLiteral(u"Этой записи нет в корзине"));

    CallTrash::erase(entry);
    EXPECT_FALSE(QFileInfo::exists(entry) || isLink(entry));
    for (const char* file : {"meta.json", "me.m4a", "deleted.json"})
        EXPECT_TRUE(QFileInfo::exists(outside + "/" + file)) << file;
}

TEST_F(TrashTest, TheListHoldsStampedCallsOnlyLatestFirst) {
    EXPECT_TRUE(CallTrash::list().empty());  // no trash folder at all

    trashed("2026-03-01_10-00-00", now.addSecs(-300));
    trashed("2026-03-02_10-00-00", now);
    trashed("2026-03-03_10-00-00", now.addSecs(-600));
    trashed("2026-03-04_10-00-00", now.addSecs(-300));  // same time as the first
    writeFile(inTrash("2026-03-05_10-00-00"), "a stray file");
    QDir().mkpath(inTrash("2026-03-06_10-00-00"));  // no meta.json
    writeStamp(inTrash("2026-03-06_10-00-00"), 0);
    makeCall(inTrash("2026-03-07_10-00-00"));  // no stamp
    makeCall(inTrash("not a call"));
    writeStamp(inTrash("not a call"), 0);
    // Each folder below is a complete call, so the stamp alone keeps it off the list. The cases
    // are an empty file, cut-off JSON, a top level that is no object, a string for the number, a
    // missing key, and numbers too large for a double.
    const QByteArray damaged[] = {"",
                                  "{",
                                  "[]",
                                  "null",
                                  R"({"deletedAt":"780000000"})",
                                  R"({"other":780000000})",
                                  R"({"deletedAt":1e400})",
                                  "{\"deletedAt\":1" + QByteArray(100000, '0') + "}"};
    // Starting at 10 keeps the day at two digits without padding; the eight stamps use days 10 to
    // 17.
    int day = 10;
    for (const QByteArray& stamp : damaged) {
        const QString folder = makeCall(inTrash(QStringLiteral("2026-03-%1_10-00-00").arg(day++)));
        writeFile(folder + "/deleted.json", stamp);
    }

    // Equal times keep the folder's own order.
    QStringList sameTime;
    // The order in which a directory returns its names is not fixed, so the expected order of the
    // two equal times is read from the disk, not assumed.
    const std::vector<QString> order = disk::listFolder(trash()).value();
    for (const QString& name : order)
        if (name == "2026-03-01_10-00-00" || name == "2026-03-04_10-00-00") sameTime << name;
    EXPECT_EQ(ids(CallTrash::list()),
              (QStringList{"2026-03-02_10-00-00", sameTime[0], sameTime[1], "2026-03-03_10-00-00"}));
}

TEST_F(TrashTest, DaysLeftCountWholeDaysOfTheRetention) {
    struct Case {
        qint64 elapsedMs;
        qint64 days;
    };
    // The values follow 30 minus the elapsed days cut toward zero, with 0 as the floor. 29 days 23
    // hours counts as 29 and leaves 1. Minus 12 hours counts as 0 and leaves 30, where rounding
    // down would give 31. There is no upper cap: a little over a day in the future gives 31.
    const Case cases[] = {
        {0, 30},
        {23 * 3600 * 1000LL, 30},
        {29 * dayMs + 23 * 3600 * 1000LL, 1},
        {30 * dayMs, 0},
        {40 * dayMs, 0},
        {-12 * 3600 * 1000LL, 30},  // deleted "in the future": the clock went back
        {-dayMs - 1000, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsedMs);
        // The extra parentheses keep the macro from splitting its argument at the comma inside the
        // braces.
        EXPECT_EQ((TrashedCall{{}, now.addMSecs(-c.elapsedMs)}.daysLeft(now)), c.days);
    }
}

TEST_F(TrashTest, ThePurgeErasesWhatIsOlderThanTheRetentionAndGoesOnAfterAFailure) {
    const qint64 retention = CallTrash::retentionDays * dayMs;
    trashed("2026-03-01_10-00-00", now.addMSecs(-retention));      // exactly 30 days: stays
    trashed("2026-03-02_10-00-00", now.addMSecs(-retention - 1));  // a moment more: goes
    const QString stuck = trashed("2026-03-03_10-00-00", now.addMSecs(-retention - 5000));
    // Older than the stuck call, so it comes after it in the list; it must still go although the
    // stuck one fails.
    trashed("2026-03-04_10-00-00", now.addMSecs(-retention - 9000));
    const QString absurdOld = makeCall(inTrash("2026-03-05_10-00-00"));
    // In milliseconds neither this nor 1e300 fits a 64-bit integer. The far future must still sort
    // first with at least 30 days left, and not wrap round into an expired date.
    writeStamp(absurdOld, -1e300);
    const QString absurdNew = makeCall(inTrash("2026-03-06_10-00-00"));
    writeStamp(absurdNew, 1e300);
    makeCall(inTrash("2026-03-07_10-00-00"));  // no stamp: never purged
    // Must stay in scope until the purge and the checks are done, because the file can be removed
    // again once the guard is gone.
    Unremovable held(stuck + "/me.m4a");
    if (!held.works()) GTEST_SKIP() << "no way to make a file unremovable here";

    StderrCapture log;
    CallTrash::purge(now);
    const QString lines = log.text();
    // One line for one failure: the calls that were erased or kept are not logged.
    EXPECT_EQ(lines.count(QStringLiteral(u"Zelmor: корзина: ")), 1) << lines.toStdString();
    EXPECT_TRUE(lines.contains("2026-03-03_10-00-00")) << lines.toStdString();

    // The call that could not be removed whole keeps its name and stamp: the next purge tries again.
    EXPECT_EQ(ids(CallTrash::list()), (QStringList{"2026-03-06_10-00-00", "2026-03-01_10-00-00", "2026-03-03_10-00-00"}));
    EXPECT_GE(CallTrash::list()[0].daysLeft(now), 30);
    EXPECT_TRUE(QFileInfo::exists(inTrash("2026-03-07_10-00-00")));
}

TEST_F(TrashTest, AnEraseThatFailsPartwayLeavesTheCallListedToBeErasedAgain) {
    const QString name = "2026-03-01_10-00-00";
    const QString folder = trashed(name, now);
    QDir().mkpath(folder + "/notes/held");
    writeFile(folder + "/notes/held/a.txt", "a");
    writeFile(folder + "/transcript.md", "# Звонок\n");
    // Hidden names are included, so a leftover that the erase had renamed to a dot name would show
    // up in the comparison below.
    const QStringList before = QDir(trash()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    {
        // Root ignores permission bits: the file is made immutable instead (a user's read-only
        // folder fails the same way).
        Unremovable held(folder + "/notes/held/a.txt");
        if (!held.works()) GTEST_SKIP() << "no way to make a file unremovable here";
        const QString error = errorOf([&] { CallTrash::erase(folder); });
        // The message ends with the call's own path in the trash, not with the file inside that
        // blocked the removal.
        EXPECT_TRUE(error.endsWith(folder)) << error.toStdString();
        EXPECT_EQ(QDir(trash()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        const std::vector<TrashedCall> listed = CallTrash::list();
        // Being listed takes both meta.json and a valid stamp, so a failed erase must not have
        // removed either of them.
        ASSERT_EQ(ids(listed), QStringList{name});
        EXPECT_EQ(listed[0].deletedAt, now);
        EXPECT_TRUE(QFileInfo::exists(folder + "/notes/held/a.txt"));
    }
    // The guard's scope has ended, so the same request now goes through. It could not if the first
    // attempt had lost the name or the stamp.
    CallTrash::erase(folder);
    EXPECT_TRUE(CallTrash::list().empty());
    EXPECT_EQ(disk::listFolder(trash()), std::vector<QString>{});
}

TEST_F(TrashTest, ACallFolderThatIsALinkIsNotMovedAndStaysInTheHistory) {
    const QString target = makeCall(dir.filePath("elsewhere/2026-03-01_10-00-00"));
    const QString link = inRoot("2026-03-01_10-00-00");
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_EQ(errorOf([&] { CallTrash::move(link); }),
              QStringLiteral(u"Эту запись нельзя удалить: её папка — ссылка на другое место."));
    EXPECT_TRUE(isLink(link));
    // A stamp written through the link would have landed in the target folder.
    EXPECT_FALSE(QFileInfo::exists(target + "/deleted.json"));
    EXPECT_FALSE(QFileInfo::exists(inTrash("2026-03-01_10-00-00")) || isLink(inTrash("2026-03-01_10-00-00")));
    const std::vector<CallRecord> calls = CallLibrary::all();
    // The history still shows the call under the link's path, not the target's.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].url, link);
}

// A FIFO would block its reader for ever; a stamp that is none is simply no stamp.
TEST_F(TrashTest, AStampThatIsAFifoNeitherBlocksNorCounts) {
    const QString folder = makeCall(inTrash("2026-03-01_10-00-00"));
    trashed("2026-03-02_10-00-00", now.addMSecs(-40 * dayMs));
    ASSERT_TRUE(makeFifo(folder + "/deleted.json"));
    // Set up before the list, the first call that could open the FIFO.
    FifoWatch watch({folder + "/deleted.json"});
    EXPECT_EQ(ids(CallTrash::list()), QStringList{"2026-03-02_10-00-00"});
    EXPECT_EQ(errorOf([&] { CallTrash::erase(folder); }), QStringLiteral(u"Этой записи нет в корзине"));
    CallTrash::purge(now);
    // The 40-day-old neighbour is gone, so the FIFO did not stop the purge from reaching it.
    EXPECT_TRUE(CallTrash::list().empty());
    EXPECT_TRUE(QFileInfo::exists(folder + "/me.m4a"));
    EXPECT_FALSE(watch.blocked()) << "blocked on the FIFO";
}

TEST_F(TrashTest, ThePurgeReadsEachStampAgainBeforeTheRemoval) {
    const QString name = "2026-03-01_10-00-00";
    trashed(name, now.addMSecs(-40 * dayMs));
    const std::vector<TrashedCall> listed = CallTrash::list();
    ASSERT_EQ(listed.size(), 1u);
    // Meanwhile the user restores the call and deletes it again.
    CallTrash::restore(listed[0].call.url);
    CallTrash::move(inRoot(name));

    // `listed` still carries the 40-day-old time, while the folder now has a fresh stamp under the
    // same name. A purge that relied on the list would erase a call deleted moments ago. The real
    // clock is passed because the second move stamped with it.
    CallTrash::purge(QDateTime::currentDateTimeUtc(), listed);
    EXPECT_EQ(ids(CallTrash::list()), QStringList{name});
}
