// The client for a server on a Unix socket, against scripted answers on a real socket.
#include "LocalHttp.h"
#include "TestSupport.h"
#include "ZelmorError.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// Answers each connection's request with `answer` and then closes it, or keeps it open. With a
// `tail`, sends it again and again after the answer for as long as the client reads, up to
// `kTailLimit` bytes.
class ScriptedServer {
public:
    // 8 MiB, eight times the longest body these tests allow, so a client that stops in time leaves
    // the tail well short of it.
    static constexpr qint64 kTailLimit = 8 << 20;

    // Listens on a socket file in its own temporary directory. The first complete request header
    // triggers the answer, and the bytesWritten signals after it drive the tail. An empty answer
    // writes nothing, so no signal follows and a server that stays open is simply silent.
    ScriptedServer(QByteArray answer, bool close, QByteArray tail = {})
        : answer_(std::move(answer)), tail_(std::move(tail)), close_(close) {
        server_.listen(dir_.filePath(QStringLiteral("s.sock")));
        QObject::connect(&server_, &QLocalServer::newConnection, [this] {
            QLocalSocket* socket = server_.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::bytesWritten, socket, [this, socket] { feed(socket); });
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                received += socket->readAll();
                // A request can arrive in several reads, so the answer waits for the blank line
                // that ends the headers. answered_ keeps later reads, such as a body, from
                // triggering it again; their bytes are still added to received.
                if (!received.contains("\r\n\r\n") || answered_) return;
                answered_ = true;
                socket->write(answer_);
                // Qt sends the pending bytes before it closes, so the client still gets the whole
                // answer.
                if (close_) socket->disconnectFromServer();
            });
        });
    }
    QString path() const { return server_.fullServerName(); }
    QByteArray received;
    qint64 tailSent = 0;

private:
    void feed(QLocalSocket* socket) {
        // The next piece waits until the previous bytes have left the socket's buffer, so the tail
        // goes no faster than the connection takes it.
        if (tail_.isEmpty() || socket->bytesToWrite() > 0 || tailSent >= kTailLimit) return;
        if (socket->state() != QLocalSocket::ConnectedState) return;
        socket->write(tail_);
        tailSent += tail_.size();
    }

    // Declared before server_ and so destroyed after it: the server closes before its directory is
    // removed.
    QTemporaryDir dir_;
    QLocalServer server_;
    QByteArray answer_;
    QByteArray tail_;
    bool close_;
    bool answered_ = false;
};

// A status of -1 goes with a thrown error and its message; 0 is a reply that came back without a
// usable answer.
struct Outcome {
    int status = -1;
    QByteArray body;
    QString failure;
    bool tooLong = false;
};

// Sends one GET and turns either ending, reply or exception, into an Outcome. The same limit
// serves as both time limits, and an abort is made before the reply is awaited.
Outcome exchangeWith(const QString& socket, std::chrono::milliseconds limit = std::chrono::milliseconds(60000),
                     bool abort = false, qint64 longestBody = 1 << 20) {
    LocalHttp http(socket, "GET", "/health", {}, {}, {limit, limit, longestBody});
    if (abort) http.abort();
    try {
        const LocalHttp::Reply reply = runTask(http.reply());
        return {reply.status, reply.body, {}, reply.tooLong};
    } catch (const ZelmorError& e) {
        return {-1, {}, e.message};
    }
}

// Covers the ways a body can end. The length and chunk cases leave the connection open, so the
// client has to stop by the framing; the 404 has no length and ends at the close. In the chunked
// case "6;x=1" means six bytes, " world" with its space, and the extension after the semicolon is
// dropped. The cut-off case delivers 5 of 10 announced bytes and has to fail rather than return a
// short body.
TEST(LocalHttp, AnswersAreReadToTheirEnd) {
    const struct {
        const char* name;
        QByteArray answer;
        bool close;
        int status;
        QByteArray body;
        QString failure;
    } cases[] = {
        {"a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, "hello", {}},
        {"chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=1\r\n world\r\n0\r\n\r\n", false, 200,
         "hello world", {}},
        {"to the close", "HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\nmissing", true, 404, "missing", {}},
        {"cut off", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true, -1, {},
         QStringLiteral(u"Сетевое соединение было потеряно.")},
        {"closed without a word", "", true, -1, {}, QStringLiteral(u"Сетевое соединение было потеряно.")},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, 0, {}, {}},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.answer, c.close);
        const Outcome got = exchangeWith(server.path());
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_EQ(got.body, c.body) << c.name;
        EXPECT_EQ(got.failure, c.failure) << c.name;
        EXPECT_EQ(server.received, "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n") << c.name;
    }
}

TEST(LocalHttp, ARequestCarriesItsHeadersAndBody) {
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", false);
    const std::chrono::milliseconds limit(60000);
    LocalHttp http(server.path(), "POST", "/v1/chat/completions", {{"Authorization", "Bearer K"}}, "{\"a\": 1}",
                   {limit, limit, 1 << 20});
    EXPECT_EQ(runTask(http.reply()).body, "{}");
    // The caller's header stands between Host and the headers that the client adds itself.
    // Content-Length is 8, the byte count of {"a": 1}.
    EXPECT_EQ(server.received, "POST /v1/chat/completions HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer K\r\n"
                               "Content-Length: 8\r\nConnection: close\r\n\r\n{\"a\": 1}");
}

// An answer longer than the caller allows ends as no answer as soon as that shows: at an announced
// length or chunk size, else once that much has arrived; a server that never stops sending
// neither holds the client until its time-out nor fills its memory.
TEST(LocalHttp, AnAnswerBeyondItsLongestEndsAsNoAnswer) {
    const qint64 longest = 1 << 20;
    const QByteArray exactly(longest, 'x');
    const QByteArray piece = QByteArray(64 * 1024, 'y');
    // The size line is in hexadecimal: 65536 bytes are announced as 10000.
    const QByteArray chunk = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    const struct {
        const char* name;
        QByteArray answer;
        QByteArray tail;
        int status;
        qsizetype bodySize;
        bool tooLong;  // ended for its length, not for its form
    } cases[] = {
        {"an endless chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunk, 0, 0, true},
        {"an endless body without a length", "HTTP/1.1 200 OK\r\n\r\n", piece, 0, 0, true},
        {"a length beyond the longest", "HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\nabc", {}, 0, 0, true},
        {"a chunk beyond the longest", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffff\r\nabc", {}, 0, 0,
         true},
        {"a chunk size line without end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "0000000000", 0, 0,
         false},
        {"a length of exactly the longest",
         "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(longest) + "\r\n\r\n" + exactly, {}, 200, longest,
         false},
        {"chunks of exactly the longest",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(longest - 1, 16) + "\r\n" +
             exactly.left(longest - 1) + "\r\n1\r\nx\r\n0\r\n\r\n",
         {}, 200, longest, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server never closes first, so the client has to end the exchange itself.
        ScriptedServer server(c.answer, false, c.tail);
        const Outcome got = exchangeWith(server.path(), std::chrono::milliseconds(5000), false, longest);
        // An empty failure also shows that the five-second limit did not end the exchange.
        EXPECT_EQ(got.failure, QString());
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.body.size(), c.bodySize);
        EXPECT_EQ(got.tooLong, c.tooLong);
        // Reaching the limit would mean that the client went on reading until the server stopped
        // sending.
        EXPECT_LT(server.tailSent, ScriptedServer::kTailLimit);
    }
}

TEST(LocalHttp, FailuresInTheUsersWords) {
    // Accepts the connection but never writes, so the 200 ms limit is what ends the wait.
    ScriptedServer silent("", false);
    EXPECT_EQ(exchangeWith(silent.path(), std::chrono::milliseconds(200)).failure,
              QStringLiteral(u"Превышен лимит времени на запрос."));
    // The directory exists but holds no socket file, so connecting itself fails.
    QTemporaryDir empty;
    EXPECT_EQ(exchangeWith(empty.filePath(QStringLiteral("none.sock"))).failure,
              QStringLiteral(u"Не удалось подключиться к серверу."));
    // A valid answer is ready here, which leaves the abort as the reason for the failure.
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false);
    EXPECT_EQ(exchangeWith(server.path(), std::chrono::milliseconds(60000), true).failure, QStringLiteral(u"Запрос отменён."));
}

}  // namespace
