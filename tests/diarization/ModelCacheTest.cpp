/*
 * Runs the model cache against a small HTTP server on the loopback interface, so that downloads,
 * mirrors, broken answers and hit counts are all under the test's control. Each test registers
 * routes, builds manifest entries from the server's address and the hash of the expected bytes,
 * then runs prepare() on a temporary folder and looks at the result, the files on disk and the
 * number of requests. Server and cache share the test's process, so the server answers only while
 * events are being processed.
 */
#include "DiarizationEngine.h"
#include "DiarizationTestSupport.h"
#include "ModelCache.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <map>

using namespace zelmor;
using namespace zelmor::diarization;

namespace {

// A loopback HTTP server: each path answers 200 with a body, 404, a body cut short, or half a
// body and the rest once released.
class FileServer : public QObject {
public:
    // Cut and Held both send half a body first; Cut then drops the connection, while Held keeps it
    // open until release().
    enum class Mode { Serve, NotFound, Cut, Held };
    struct Route {
        Mode mode = Mode::Serve;
        QByteArray body;
    };

    FileServer()
    {
        // Port 0 lets the system pick a free one; url() reads the chosen port back.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        });
    }

    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    void route(const QString& path, Mode mode, QByteArray body = {}) { routes_[path] = {mode, std::move(body)}; }
    // A path never asked for has no entry, and at() would throw on it, hence the count() first.
    int hits(const QString& path) const { return hits_.count(path) ? hits_.at(path) : 0; }
    // A held answer has sent its first half.
    bool holding() const { return !held_.empty(); }
    // Sends the rest of every held answer, and answers held routes whole from now on.
    void release()
    {
        // Set before the loop and never cleared, so a Held route asked for after this point is
        // served whole instead of waiting for a second release.
        released_ = true;
        for (auto& [socket, rest] : held_) {
            socket->write(rest);
            socket->disconnectFromHost();
        }
        held_.clear();
    }

private:
    void answer(QTcpSocket* socket)
    {
        // A request may arrive in several pieces, so they are gathered per socket until the blank
        // line that ends the headers.
        QByteArray& request = pending_[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        // For "GET /m HTTP/1.1" the second word is "/m". It is copied out before the erase below,
        // which leaves `request` dangling.
        const QString path = QString::fromLatin1(request.split(' ').value(1));
        pending_.erase(socket);
        ++hits_[path];
        const auto it = routes_.find(path);
        if (it == routes_.end() || it->second.mode == Mode::NotFound) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        const QByteArray& body = it->second.body;
        // The full length is announced in every mode, so a client that receives only half can tell
        // that the body is incomplete.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                      + "\r\nConnection: close\r\n\r\n");
        if (it->second.mode == Mode::Cut) {
            // The flush comes before the abort because abort() discards whatever is still in the
            // write buffer.
            socket->write(body.left(body.size() / 2));
            socket->flush();
            socket->abort();
            return;
        }
        if (it->second.mode == Mode::Held && !released_) {
            // The first half goes out now and the remainder is kept with its socket: for 200000
            // bytes, 100000 each. The socket stays open, so the client goes on waiting.
            socket->write(body.left(body.size() / 2));
            held_.emplace_back(socket, body.mid(body.size() / 2));
            return;
        }
        socket->write(body);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    std::map<QString, Route> routes_;
    std::map<QString, int> hits_;
    std::map<QTcpSocket*, QByteArray> pending_;
    std::vector<std::pair<QTcpSocket*, QByteArray>> held_;
    bool released_ = false;
};

QByteArray payload(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // i * 7 alone would repeat every 256 bytes; the shifted term makes each block differ from the
    // one before. With seed 1, byte 0 is 1 and byte 256 is 2.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 + (i >> 8));
    return bytes;
}

ModelSource sourceFor(const QString& url, const QByteArray& bytes)
{
    // Size and hash come from the bytes passed here, which need not be the ones the server sends;
    // the wrong-file cases rely on that.
    return {url, bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()};
}

QStringList filesIn(const QString& folder)
{
    // Hidden files are listed too, so a leftover whose name starts with a dot would also be seen.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

TEST(ModelCache, DefaultFolderIsUnderTheSupportFolder)
{
    // The variable belongs to the whole process, so it is removed again at the end; EXPECT_EQ does
    // not leave the test on a mismatch, so the removal is still reached.
    qputenv("ZELMOR_SUPPORT", "/tmp/zelmor-support-check");
    EXPECT_EQ(ModelCache::defaultFolder(), QStringLiteral("/tmp/zelmor-support-check/Zelmor/Diarization"));
    qunsetenv("ZELMOR_SUPPORT");
}

TEST(ModelCache, FetchesVerifiesAndFallsBack)
{
    const QByteArray good = payload(70000, 1);
    const QByteArray other = payload(5000, 2);
    struct Case {
        const char* name;
        std::vector<std::pair<FileServer::Mode, bool>> sources;  // mode, bytes the manifest expects
        bool loaded;
    };
    // Sources are listed in the order they should be tried. In "cut body then mirror" the first
    // sends 35000 of 70000 bytes and the second must supply the whole file.
    const std::vector<Case> cases = {
        {"good file", {{FileServer::Mode::Serve, true}}, true},
        {"wrong hash", {{FileServer::Mode::Serve, false}}, false},
        {"404 then mirror", {{FileServer::Mode::NotFound, true}, {FileServer::Mode::Serve, true}}, true},
        {"cut body then mirror", {{FileServer::Mode::Cut, true}, {FileServer::Mode::Serve, true}}, true},
        {"cut body only", {{FileServer::Mode::Cut, true}}, false},
        {"wrong hash then mirror", {{FileServer::Mode::Serve, false}, {FileServer::Mode::Serve, true}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and folder for each case, so no file cached by an earlier case can satisfy
        // a later one.
        FileServer server;
        QTemporaryDir dir;
        ModelEntry entry{QStringLiteral("model.onnx"), {}, false};
        for (std::size_t i = 0; i < c.sources.size(); ++i) {
            const QString path = QStringLiteral("/%1/model.onnx").arg(i);
            const auto [mode, right] = c.sources[i];
            // A wrong file: served bytes differ from those the manifest names.
            server.route(path, mode, right ? good : other);
            entry.sources.push_back(sourceFor(server.url(path), good));
        }
        ModelCache cache(dir.path(), {entry});
        const auto outcome = test::runToEnd(cache.prepare());
        EXPECT_EQ(outcome.threw<DiarizationError>(), !c.loaded);
        if (c.loaded) {
            EXPECT_EQ(outcome.value->at(entry.fileName), good);
            EXPECT_EQ(test::readFile(dir.path() + QStringLiteral("/model.onnx")), good);
        }
        // Nothing half-written is left behind either way.
        const QStringList left = filesIn(dir.path());
        for (const auto& name : left) {
            EXPECT_FALSE(name.endsWith(QLatin1String(".part"))) << name.toStdString();
        }
        if (!c.loaded) {
            EXPECT_FALSE(left.contains(QStringLiteral("model.onnx")));
        }
    }
}

TEST(ModelCache, NoServerFailsAndOptionalFilesMayBeMissing)
{
    QTemporaryDir dir;
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1/x").arg(test::freeLoopbackPort());
    const QByteArray bytes = payload(100, 3);
    ModelCache required(dir.path(), {{QStringLiteral("a.onnx"), {sourceFor(nowhere, bytes)}, false}});
    EXPECT_TRUE(test::runToEnd(required.prepare()).threw<DiarizationError>());

    ModelCache optional(dir.path(), {{QStringLiteral("b.npz"), {sourceFor(nowhere, bytes)}, true}});
    // The same unreachable address as above, but an optional entry is simply absent from the
    // result instead of failing the preparation.
    EXPECT_TRUE(QCoro::waitFor(optional.prepare()).empty());
}

TEST(ModelCache, CacheHitNeedsNoNetworkAndBadCacheIsReplaced)
{
    FileServer server;
    QTemporaryDir dir;
    const QByteArray good = payload(30000, 4);
    server.route(QStringLiteral("/m"), FileServer::Mode::Serve, good);
    const ModelEntry entry{QStringLiteral("m.onnx"), {sourceFor(server.url(QStringLiteral("/m")), good)}, false};
    ModelCache cache(dir.path(), {entry});
    QCoro::waitFor(cache.prepare());
    // The second preparation must be served from the folder, so the hit count stays at 1.
    EXPECT_EQ(QCoro::waitFor(cache.prepare()).at(entry.fileName), good);
    EXPECT_EQ(server.hits(QStringLiteral("/m")), 1);

    // A file changed on disk is never loaded: it is fetched again.
    QByteArray damaged = good;
    // XOR with a nonzero value is sure to change the byte, while the length stays 30000, so the
    // size alone cannot reveal the damage.
    damaged[100] = char(damaged[100] ^ 0x55);
    test::writeFile(dir.path() + QStringLiteral("/m.onnx"), damaged);
    // Checked before the next prepare(), which replaces the damaged file.
    EXPECT_FALSE(cache.readVerified(entry).has_value());
    EXPECT_EQ(QCoro::waitFor(cache.prepare()).at(entry.fileName), good);
    EXPECT_EQ(server.hits(QStringLiteral("/m")), 2);
}

TEST(ModelCache, TwoPreparationsAtOnceDownloadOnce)
{
    FileServer server;
    QTemporaryDir dir;
    const QByteArray good = payload(200000, 5);
    server.route(QStringLiteral("/slow"), FileServer::Mode::Held, good);
    const ModelEntry entry{QStringLiteral("s.onnx"), {sourceFor(server.url(QStringLiteral("/slow")), good)}, false};
    ModelCache first(dir.path(), {entry});
    ModelCache second(dir.path(), {entry});
    // A QCoro task starts running when it is called, not when it is awaited, so both preparations
    // are under way before either is waited for.
    auto a = first.prepare();
    // The second preparation arrives while the first download is under way, which the server
    // keeps half done until both are waiting on it.
    auto b = second.prepare();
    // Releasing earlier would find nothing held and would let the route answer whole, and the
    // overlap would no longer be tested.
    ASSERT_TRUE(test::waitUntil([&] { return server.holding(); }));
    server.release();
    EXPECT_EQ(test::runTask(std::move(a)).at(entry.fileName), good);
    EXPECT_EQ(test::runTask(std::move(b)).at(entry.fileName), good);
    // The two caches are separate objects with only the folder and manifest in common, yet one
    // request has to serve both.
    EXPECT_EQ(server.hits(QStringLiteral("/slow")), 1);
}

TEST(ModelCache, BuiltinManifestPinsEveryFile)
{
    const auto& manifest = builtinManifest();
    // The count is fixed on purpose of the check: adding or removing a built-in file means
    // changing it here too.
    ASSERT_EQ(manifest.size(), 4u);
    for (const auto& entry : manifest) {
        ASSERT_FALSE(entry.sources.empty());
        for (const auto& source : entry.sources) {
            EXPECT_TRUE(source.url.startsWith(QLatin1String("https://"))) << source.url.toStdString();
            // SHA-256 is 32 bytes, hence 64 hexadecimal digits.
            EXPECT_EQ(source.sha256.size(), 64);
            EXPECT_GT(source.size, 0);
        }
    }
}
