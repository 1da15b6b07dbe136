#include "LocalHttp.h"

#include "ZelmorError.h"

#include <QCoro/QCoroSignal>

namespace zelmor {

namespace {

// A head this long without its end is no HTTP answer.
constexpr qsizetype kLongestHead = 64 * 1024;

QString timedOut() { return QStringLiteral(u"Превышен лимит времени на запрос."); }

}  // namespace

LocalHttp::LocalHttp(const QString& socket, const QByteArray& method, const QByteArray& target, const Headers& headers,
                     const QByteArray& body, Limits limits) {
    request_ = method + ' ' + target + " HTTP/1.1\r\nHost: localhost\r\n";
    for (const auto& [name, value] : headers) request_ += name + ": " + value + "\r\n";
    if (!body.isEmpty() || method == "POST") request_ += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request_ += "Connection: close\r\n\r\n" + body;

    idle_.setSingleShot(true);
    whole_.setSingleShot(true);
    connect(&idle_, &QTimer::timeout, this, [this] { fail(timedOut()); });
    connect(&whole_, &QTimer::timeout, this, [this] { fail(timedOut()); });
    connect(&socket_, &QLocalSocket::connected, this, [this] { socket_.write(request_); });
    connect(&socket_, &QLocalSocket::readyRead, this, [this] { read(); });
    connect(&socket_, &QLocalSocket::disconnected, this, [this] { closed(); });
    connect(&socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        switch (error) {
        case QLocalSocket::PeerClosedError: closed(); break;
        case QLocalSocket::ServerNotFoundError:
        case QLocalSocket::ConnectionRefusedError:
        case QLocalSocket::SocketAccessError: fail(QStringLiteral(u"Не удалось подключиться к серверу.")); break;
        case QLocalSocket::SocketTimeoutError: fail(timedOut()); break;
        default: fail(QStringLiteral(u"Ошибка сети: ") + socket_.errorString());
        }
    });
    idle_.start(limits.idle);
    whole_.start(limits.whole);
    socket_.connectToServer(socket);
}

QCoro::Task<LocalHttp::Reply> LocalHttp::reply() {
    if (!ended_) {
        // Named first: g++ 12 destroys temporaries inside a co_await expression twice.
        auto ending = qCoro(this, &LocalHttp::ended);
        co_await std::move(ending);
    }
    if (failure_) throw ZelmorError(*failure_);
    co_return reply_;
}

void LocalHttp::abort() { fail(QStringLiteral(u"Запрос отменён.")); }

void LocalHttp::read() {
    if (ended_) return;
    received_ += socket_.readAll();
    idle_.start();
    if (complete()) finish();
}

void LocalHttp::closed() {
    if (ended_) return;
    received_ += socket_.readAll();
    if (complete()) return finish();
    // Without a length the answer ends where the connection does.
    if (bodyStart_ >= 0 && !chunked_ && length_ < 0) {
        reply_.body = received_.mid(bodyStart_);
        return finish();
    }
    fail(QStringLiteral(u"Сетевое соединение было потеряно."));
}

void LocalHttp::fail(const QString& message) {
    if (ended_) return;
    failure_ = message;
    finish();
}

void LocalHttp::finish() {
    if (ended_) return;
    ended_ = true;
    idle_.stop();
    whole_.stop();
    socket_.abort();
    Q_EMIT ended();
}

bool LocalHttp::complete() {
    if (bodyStart_ < 0) {
        const qsizetype end = received_.indexOf("\r\n\r\n");
        if (end < 0) {
            if (received_.size() <= kLongestHead) return false;
            reply_.status = 0;
            return true;
        }
        const QList<QByteArray> lines = received_.left(end).split('\n');
        // "HTTP/1.1 200 OK"
        const QList<QByteArray> status = lines.front().trimmed().split(' ');
        bool ok = false;
        const int code = status.size() >= 2 && status[0].startsWith("HTTP/1.") ? status[1].toInt(&ok) : 0;
        if (!ok || status[1].size() != 3) {
            reply_.status = 0;
            return true;
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name == "content-length") {
                length_ = value.toLongLong(&ok);
                if (!ok || length_ < 0) {
                    reply_.status = 0;
                    return true;
                }
            } else if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
                chunked_ = true;
            }
        }
        reply_.status = code;
        bodyStart_ = end + 4;
    }
    if (chunked_) {
        QByteArray body;
        for (qsizetype at = bodyStart_;;) {
            const qsizetype lineEnd = received_.indexOf("\r\n", at);
            if (lineEnd < 0) return false;
            QByteArray sizeText = received_.mid(at, lineEnd - at);
            if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0) sizeText.truncate(semicolon);
            bool ok = false;
            const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                reply_ = {};
                return true;
            }
            if (size == 0) {
                reply_.body = body;
                return true;
            }
            if (received_.size() < lineEnd + 2 + size + 2) return false;
            body += received_.mid(lineEnd + 2, size);
            at = lineEnd + 2 + size + 2;
        }
    }
    if (length_ >= 0 && received_.size() - bodyStart_ >= length_) {
        reply_.body = received_.mid(bodyStart_, length_);
        return true;
    }
    return false;
}

}  // namespace zelmor
