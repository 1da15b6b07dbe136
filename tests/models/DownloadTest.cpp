#include "ModelStore.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QSettings>
#include <algorithm>
#include <climits>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace zelmor;
using namespace zelmor::test;
using Kind = ModelState::Kind;
using Mode = Route::Mode;

namespace {

class DownloadTest : public ::testing::Test {
protected:
    DownloadTest()
        : good(randomBytes(3 * 1024 * 1024 + 17, 1)),
          other(randomBytes(200 * 1024, 2)),
          catalog{testModel("good.bin", good, 2), testModel("other.bin", other, 1)} {}

    std::unique_ptr<ModelStore> open() {
        auto store = std::make_unique<ModelStore>(box.folder(), box.shared(), server.host(), catalog, box.settings(),
                                                  QStringLiteral("model"));
        QObject::connect(store.get(), &ModelStore::statesChanged, [this, s = store.get()] {
            seen.append(s->state("good.bin"));
        });
        return store;
    }
    // Runs until the entry's download has ended one way or another, noting the largest part file
    // seen; false when it grows past twice the entry's size (the disk would fill) or never ends.
    bool settle(ModelStore& store, const QString& id) {
        qint64 limit = 0;
        for (const WhisperModel& e : catalog)
            if (e.id == id) limit = 2 * e.bytes;
        largestPart = 0;
        bool overgrown = false;
        const bool ended = waitUntil([&] {
            largestPart = std::max(largestPart, QFileInfo(part(id)).size());
            overgrown = largestPart > limit;
            const Kind k = store.state(id).kind;
            return overgrown || (!store.tasks().contains(id) && k != Kind::Downloading && k != Kind::Checking);
        });
        return ended && !overgrown;
    }
    QString file(const QString& id) const { return box.folder() + '/' + id; }
    QString part(const QString& id) const { return file(id) + ".part"; }

    ModelSandbox box;
    ModelServer server;
    QByteArray good, other;
    QList<WhisperModel> catalog;
    QList<ModelState> seen;  // every published state of "good.bin"
    qint64 largestPart = 0;
};

}  // namespace

TEST_F(DownloadTest, VerifiedDownloadIsInstalledAndSelected) {
    server.route("good.bin", {200, good});
    server.route("other.bin", {200, other});
    auto store = open();
    ASSERT_EQ(store->selected(), QString());

    store->download("good.bin");
    EXPECT_EQ(store->state("good.bin"), ModelState::downloading(0));
    EXPECT_EQ(store->tasks(), QStringList{"good.bin"});
    ASSERT_TRUE(settle(*store, "good.bin"));

    EXPECT_EQ(store->state("good.bin").kind, Kind::Ready);
    EXPECT_EQ(readFile(file("good.bin")), good);
    EXPECT_FALSE(QFileInfo::exists(part("good.bin")));
    EXPECT_EQ(store->selected(), "good.bin");
    EXPECT_EQ(box.reopenSettings()->value("model").toString(), "good.bin");
    EXPECT_EQ(store->ownBytes(), good.size());
    EXPECT_EQ(server.requests("good.bin"), 1);

    // Published: downloading 0, fractions rising by at least half a percent, then the check.
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.last(), ModelState::ready());
    EXPECT_EQ(seen[seen.size() - 2], ModelState::checking());
    double last = -1;
    for (int i = 0; i + 2 < seen.size(); ++i) {
        ASSERT_EQ(seen[i].kind, Kind::Downloading);
        if (i > 0) {
            EXPECT_GE(seen[i].fraction - last, 0.005);
        }
        EXPECT_LE(seen[i].fraction, 1.0);
        last = seen[i].fraction;
    }
    EXPECT_LE(seen.size(), 203);

    // A second verified model does not take over an installed selection.
    store->download("other.bin");
    ASSERT_TRUE(settle(*store, "other.bin"));
    EXPECT_EQ(store->state("other.bin").kind, Kind::Ready);
    EXPECT_EQ(store->selected(), "good.bin");
}

TEST_F(DownloadTest, FailedDownloadsLeaveNothingBehindAndCanBeRetried) {
    QByteArray tampered = good;
    tampered[1000] = char(tampered[1000] ^ 1);
    struct Case {
        const char* name;
        Route route;
        QString message;  // empty: any failure with a description
    };
    const Case cases[] = {
        {"wrong digest", {200, tampered}, ModelStore::badDigestMessage()},
        {"short file", {200, good.left(good.size() - 1)}, ModelStore::badDigestMessage()},
        {"not found", {404, "no such file"}, "Сервер ответил 404"},
        {"server error", {503, "busy"}, "Сервер ответил 503"},
        {"no content", {204, {}}, "Сервер ответил 204"},
        {"cut body", {200, good, Mode::Cut}, QString()},
        // Refused as soon as the length is announced: the held answer would never end.
        {"announces a byte more", {200, good, Mode::Hold, {}, good.size() + 1}, ModelStore::badDigestMessage()},
        {"announces a byte less", {200, good, Mode::Hold, {}, good.size() - 1}, ModelStore::badDigestMessage()},
        {"endless body", {200, good, Mode::Endless}, ModelStore::badDigestMessage()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(box.folder()).removeRecursively();
        server.route("good.bin", c.route);
        auto store = open();
        store->download("good.bin");
        ASSERT_TRUE(settle(*store, "good.bin"));
        const ModelState state = store->state("good.bin");
        EXPECT_EQ(state.kind, Kind::Failed);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(state.message, c.message);
        } else {  // ended by the transport; when the close reaches it with the last bytes, the check ends it
            EXPECT_FALSE(state.message.isEmpty());
        }
        EXPECT_LE(largestPart, good.size());
        EXPECT_FALSE(QFileInfo::exists(part("good.bin")));
        EXPECT_FALSE(QFileInfo::exists(file("good.bin")));
        EXPECT_EQ(store->selected(), QString());
        EXPECT_TRUE(store->tasks().isEmpty());

        server.route("good.bin", {200, good});
        store->download("good.bin");
        ASSERT_TRUE(settle(*store, "good.bin"));
        EXPECT_EQ(store->state("good.bin").kind, Kind::Ready);
        EXPECT_EQ(store->selected(), "good.bin");
    }
}

// A text the user reads: one Russian sentence, never the network layer's English.
bool russianSentence(const QString& text) {
    bool cyrillic = false;
    for (const QChar c : text) {
        if (c.script() == QChar::Script_Latin) return false;
        cyrillic = cyrillic || c.script() == QChar::Script_Cyrillic;
    }
    return cyrillic && text.front().isUpper() && text.endsWith(QLatin1Char('.'));
}

TEST_F(DownloadTest, AFailedConnectionIsReportedInOneRussianSentence) {
    const struct {
        const char* name;
        QUrl host;
    } cases[] = {
        // No such host: the name resolves nowhere.
        {"no host", QUrl(QStringLiteral("http://models.invalid/models/"))},
        // Nobody listens on the port.
        {"refused", QUrl(QStringLiteral("http://127.0.0.1:%1/models/").arg(freeLoopbackPort()))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelStore store(box.folder(), box.shared(), c.host, catalog, box.settings(), QStringLiteral("model"));
        store.download("good.bin");
        ASSERT_TRUE(settle(store, "good.bin"));
        const ModelState state = store.state("good.bin");
        EXPECT_EQ(state.kind, Kind::Failed);
        EXPECT_TRUE(russianSentence(state.message)) << state.message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(part("good.bin")));
    }
    // A body cut short by the server.
    server.route("good.bin", {200, good, Mode::Cut});
    auto store = open();
    store->download("good.bin");
    ASSERT_TRUE(settle(*store, "good.bin"));
    const QString message = store->state("good.bin").message;
    EXPECT_TRUE(russianSentence(message) || message == ModelStore::badDigestMessage()) << message.toStdString();
    // Whatever else the network may end a transfer with (no network, time-out, proxy, TLS).
    const QMetaEnum errors = QMetaEnum::fromType<QNetworkReply::NetworkError>();
    for (int i = 0; i < errors.keyCount(); ++i) {
        if (errors.value(i) == QNetworkReply::NoError) continue;
        const QString text = ModelStore::transferMessage(errors.value(i));
        EXPECT_TRUE(russianSentence(text)) << errors.key(i) << ": " << text.toStdString();
    }
}

TEST_F(DownloadTest, FollowsTheHubsRedirectToTheFile) {
    server.route("good.bin", {302, "moved", Mode::Whole, server.host().toString().toUtf8() + "blob-1234"});
    server.route("blob-1234", {200, good});
    auto store = open();
    store->download("good.bin");
    ASSERT_TRUE(settle(*store, "good.bin"));
    EXPECT_EQ(store->state("good.bin").kind, Kind::Ready);
    EXPECT_EQ(readFile(file("good.bin")), good);
    EXPECT_EQ(server.requests("blob-1234"), 1);
}

// A redirect to another scheme, to itself or round in a circle ends with the sentence for it, after
// a few requests at most, and leaves no file.
TEST_F(DownloadTest, ARefusedRedirectSaysSo) {
    const QByteArray base = server.host().toString().toUtf8();
    const struct {
        const char* name;
        QByteArray location;
    } cases[] = {
        {"a local file", "file:///etc/passwd"},
        {"inline data", "data:application/octet-stream;base64,AAAA"},
        {"itself", base + "good.bin"},
        {"a circle", base + "round.bin"},
        {"nowhere", ""},
    };
    server.route("round.bin", {307, "moved", Mode::Whole, base + "good.bin"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("good.bin", {302, "moved", Mode::Whole, c.location});
        const int before = server.requests("good.bin") + server.requests("round.bin");
        auto store = open();
        store->download("good.bin");
        ASSERT_TRUE(settle(*store, "good.bin"));
        EXPECT_EQ(store->state("good.bin").kind, Kind::Failed);
        EXPECT_EQ(store->state("good.bin").message.toStdString(),
                  "Сервер с моделями перенаправил загрузку по недопустимому адресу.");
        // One request and the redirects followed; Qt's HTTP channel sends one or two of them again
        // now and then when the server's close of a connection crosses it. A few, never fifty.
        EXPECT_LE(server.requests("good.bin") + server.requests("round.bin") - before, 2 * (ModelStore::maxRedirects + 1));
        EXPECT_FALSE(QFileInfo::exists(part("good.bin")));
        EXPECT_FALSE(QFileInfo::exists(file("good.bin")));
        EXPECT_TRUE(store->tasks().isEmpty());
    }
    // As many hops as are followed still reach the file.
    for (int hop = 1; hop < ModelStore::maxRedirects; ++hop)
        server.route(QStringLiteral("hop-%1").arg(hop),
                     {302, "moved", Mode::Whole, base + "hop-" + QByteArray::number(hop + 1)});
    server.route(QStringLiteral("hop-%1").arg(ModelStore::maxRedirects), {200, good});
    server.route("good.bin", {302, "moved", Mode::Whole, base + "hop-1"});
    auto store = open();
    store->download("good.bin");
    ASSERT_TRUE(settle(*store, "good.bin"));
    EXPECT_EQ(store->state("good.bin").kind, Kind::Ready);
}

TEST_F(DownloadTest, StopEndsTheDownloadWithoutAMessage) {
    server.route("good.bin", {200, good, Mode::Hold});
    auto store = open();
    store->stop("good.bin");  // nothing runs: nothing happens
    EXPECT_EQ(store->state("good.bin"), ModelState::absent());

    store->download("good.bin");
    ASSERT_TRUE(waitUntil([&] { return store->state("good.bin").fraction > 0.4; }));
    EXPECT_TRUE(QFileInfo::exists(part("good.bin")));
    store->download("good.bin");  // one download per entry at a time
    store->stop("good.bin");
    EXPECT_EQ(store->state("good.bin"), ModelState::absent());
    EXPECT_TRUE(store->tasks().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(part("good.bin")));
    EXPECT_EQ(server.requests("good.bin"), 1);
    server.release();

    server.route("good.bin", {200, good});
    store->download("good.bin");
    ASSERT_TRUE(settle(*store, "good.bin"));
    EXPECT_EQ(store->state("good.bin").kind, Kind::Ready);
}

TEST_F(DownloadTest, NotEnoughRoomRefusesAtOnce) {
    WhisperModel huge = testModel("huge.bin", "x");
    huge.bytes = qint64(1) << 60;  // larger than any disk here
    catalog.append(huge);
    server.route("huge.bin", {200, "x"});
    auto store = open();
    store->download("huge.bin");
    EXPECT_EQ(store->state("huge.bin"), ModelState::failed("Не хватает места на диске"));
    EXPECT_TRUE(store->tasks().isEmpty());
}

// A crash in the middle of a download or its check leaves the part file; the next start removes
// it, as no download can hold it then, but leaves what is not its own (the other store's files
// in the same folder). A damaged model file of the wrong size is replaced by the next download.
TEST_F(DownloadTest, LeftoversAreRemovedAtTheStartOrReplaced) {
    QDir().mkpath(box.folder());
    writeFile(part("good.bin"), "stale");
    writeFile(part("other.bin"), "stale");
    writeFile(part("model.gguf"), "the other store's");
    writeFile(file("good.bin"), "damaged");
    server.route("good.bin", {404, "gone"});
    auto store = open();
    EXPECT_EQ(store->state("good.bin").kind, Kind::Absent);
    EXPECT_FALSE(QFileInfo::exists(part("good.bin")));
    EXPECT_FALSE(QFileInfo::exists(part("other.bin")));
    EXPECT_EQ(readFile(part("model.gguf")), "the other store's");

    store->download("good.bin");
    ASSERT_TRUE(settle(*store, "good.bin"));
    EXPECT_EQ(store->state("good.bin").message, "Сервер ответил 404");
    EXPECT_EQ(readFile(file("good.bin")), "damaged");

    server.route("good.bin", {200, good});
    store->download("good.bin");
    ASSERT_TRUE(settle(*store, "good.bin"));
    EXPECT_EQ(store->state("good.bin").kind, Kind::Ready);
    EXPECT_EQ(readFile(file("good.bin")), good);
    EXPECT_FALSE(QFileInfo::exists(part("good.bin")));
}

TEST_F(DownloadTest, VerifiedDownloadReplacesAnAdoptedClone) {
    if (!canClone(box.folder())) GTEST_SKIP() << "the file system here cannot clone files";
    QDir().mkpath(box.shared());
    writeFile(box.shared() + "/good.bin", good);
    server.route("good.bin", {200, good});
    auto store = open();
    ASSERT_TRUE(waitUntil([&] { return store->state("good.bin").kind == Kind::Ready; }));
    ASSERT_TRUE(store->isShared("good.bin"));
    EXPECT_EQ(store->sharedBytes(), good.size());
    EXPECT_EQ(store->ownBytes(), 0);

    store->download("good.bin");
    ASSERT_TRUE(settle(*store, "good.bin"));
    EXPECT_EQ(store->state("good.bin").kind, Kind::Ready);
    EXPECT_FALSE(box.reopenSettings()->contains("model.clone"));
    EXPECT_EQ(store->sharedBytes(), 0);
    EXPECT_EQ(store->ownBytes(), good.size());
    EXPECT_EQ(readFile(box.shared() + "/good.bin"), good);  // theirs untouched
}

// A disk that fills during the download: the failure names the system's reason, in Russian.
TEST_F(DownloadTest, AFullDiskIsReportedWithTheSystemsReason) {
    server.route("good.bin", {200, good});
    QDir().mkpath(box.folder());
    const QString small = box.root() + "/small";
    QDir().mkpath(small);
    const QByteArray at = QFile::encodeName(small);
    const bool mounted = ::geteuid() == 0 && ::mount("tmpfs", at.constData(), "tmpfs", 0, "size=1m") == 0;
    const std::unique_ptr<const char, void (*)(const char*)> unmount(mounted ? at.constData() : nullptr,
                                                                     [](const char* p) { ::umount2(p, MNT_DETACH); });
    const struct {
        const char* what;
        QString target;  // where the part file leads
    } disks[] = {
        {"a device that is always full", "/dev/full"},
        {"a small file system that fills up", mounted ? small + "/part" : QString()},
    };
    for (const auto& disk : disks) {
        SCOPED_TRACE(disk.what);
        if (disk.target.isEmpty()) continue;  // mounting needs the superuser
        ASSERT_TRUE(QFile::link(disk.target, part("good.bin")));
        auto store = open();
        store->download("good.bin");
        ASSERT_TRUE(settle(*store, "good.bin"));
        EXPECT_EQ(store->state("good.bin").kind, Kind::Failed);
        EXPECT_EQ(store->state("good.bin").message.toStdString(), "На диске не осталось места");
        EXPECT_FALSE(QFileInfo(part("good.bin")).isSymLink());
        EXPECT_TRUE(store->tasks().isEmpty());
    }
}

namespace {

std::mutex syncedLock;
std::vector<std::pair<QString, qint64>> synced;  // the file and its size at each fsync

}  // namespace

// Every fsync of this program is noted here before it goes to the system.
extern "C" int fsync(int fd) {
    char link[PATH_MAX + 1] = {};
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(proc.constData(), link, PATH_MAX);
    struct stat st {};
    ::fstat(fd, &st);
    {
        std::lock_guard lock(syncedLock);
        synced.emplace_back(QFile::decodeName(QByteArray(link, n > 0 ? int(n) : 0)), qint64(st.st_size));
    }
    return int(::syscall(SYS_fsync, fd));
}

// A crash after the rename must not leave a model file whose blocks never reached the disk.
TEST_F(DownloadTest, TheWholeFileIsOnDiskBeforeItTakesItsName) {
    server.route("good.bin", {200, good});
    auto store = open();
    {
        std::lock_guard lock(syncedLock);
        synced.clear();
    }
    store->download("good.bin");
    ASSERT_TRUE(settle(*store, "good.bin"));
    ASSERT_EQ(store->state("good.bin").kind, Kind::Ready);
    const std::pair<QString, qint64> wanted{QDir(box.folder()).canonicalPath() + "/good.bin.part", good.size()};
    std::lock_guard lock(syncedLock);
    EXPECT_NE(std::find(synced.begin(), synced.end(), wanted), synced.end());
}
