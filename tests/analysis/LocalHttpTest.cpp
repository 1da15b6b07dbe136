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

// Answers each connection's request with `answer` and then closes it, or keeps it open.
class ScriptedServer {
public:
    ScriptedServer(QByteArray answer, bool close) : answer_(std::move(answer)), close_(close) {
        server_.listen(dir_.filePath(QStringLiteral("s.sock")));
        QObject::connect(&server_, &QLocalServer::newConnection, [this] {
            QLocalSocket* socket = server_.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                received += socket->readAll();
                if (!received.contains("\r\n\r\n") || answered_) return;
                answered_ = true;
                socket->write(answer_);
                if (close_) socket->disconnectFromServer();
            });
        });
    }
    QString path() const { return server_.fullServerName(); }
    QByteArray received;

private:
    QTemporaryDir dir_;
    QLocalServer server_;
    QByteArray answer_;
    bool close_;
    bool answered_ = false;
};

struct Outcome {
    int status = -1;
    QByteArray body;
    QString failure;
};

Outcome exchangeWith(const QString& socket, std::chrono::milliseconds limit = std::chrono::milliseconds(60000),
                     bool abort = false) {
    LocalHttp http(socket, "GET", "/health", {}, {}, {limit, limit});
    if (abort) http.abort();
    try {
        const LocalHttp::Reply reply = runTask(http.reply());
        return {reply.status, reply.body, {}};
    } catch (const ZelmorError& e) {
        return {-1, {}, e.message};
    }
}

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
                   {limit, limit});
    EXPECT_EQ(runTask(http.reply()).body, "{}");
    EXPECT_EQ(server.received, "POST /v1/chat/completions HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer K\r\n"
                               "Content-Length: 8\r\nConnection: close\r\n\r\n{\"a\": 1}");
}

TEST(LocalHttp, FailuresInTheUsersWords) {
    ScriptedServer silent("", false);
    EXPECT_EQ(exchangeWith(silent.path(), std::chrono::milliseconds(200)).failure,
              QStringLiteral(u"Превышен лимит времени на запрос."));
    QTemporaryDir empty;
    EXPECT_EQ(exchangeWith(empty.filePath(QStringLiteral("none.sock"))).failure,
              QStringLiteral(u"Не удалось подключиться к серверу."));
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false);
    EXPECT_EQ(exchangeWith(server.path(), std::chrono::milliseconds(60000), true).failure, QStringLiteral(u"Запрос отменён."));
}

}  // namespace
