/*
 * Sends one HTTP/1.1 request over a Unix socket and parses the answer as it arrives. Socket and
 * timer signals drive it: new data passes through read() to complete(), which takes the head and
 * then the body by chunks, by length or up to the close, with the parse state kept in members
 * between calls. Each way out goes through finish(), and ended_ makes the first outcome the only
 * one. A transport failure reaches the caller of reply() as an exception, while a malformed or
 * overlong answer comes back as a Reply of status 0.
 */
#include "LocalHttp.h"

#include "ZelmorError.h"

#include <QCoro/QCoroSignal>

#include <algorithm>

namespace zelmor {

namespace {

// A head this long without its end is no HTTP answer, nor is a chunk size line this long.
constexpr qsizetype kLongestHead = 64 * 1024;
constexpr qsizetype kLongestChunkLine = 1024;

QString timedOut() { return QStringLiteral(u"Превышен лимит времени на запрос."); }

// Qt's own descriptions are English where its translations are not installed.
QString socketErrorText(QLocalSocket::LocalSocketError error) {
    switch (error) {
    case QLocalSocket::SocketResourceError: return QStringLiteral(u"системе не хватает ресурсов для соединения.");
    case QLocalSocket::DatagramTooLargeError: return QStringLiteral(u"слишком большой пакет.");
    case QLocalSocket::UnsupportedSocketOperationError: return QStringLiteral(u"система не поддерживает эту операцию.");
    case QLocalSocket::OperationError: return QStringLiteral(u"операция невозможна в этом состоянии соединения.");
    case QLocalSocket::ConnectionError: return QStringLiteral(u"соединение нарушено.");
    default: return QStringLiteral(u"неизвестная ошибка соединения.");
    }
}

}  // namespace

LocalHttp::LocalHttp(const QString& socket, const QByteArray& method, const QByteArray& target, const Headers& headers,
                     const QByteArray& body, Limits limits)
    : longestBody_(limits.longestBody) {
    request_ = method + ' ' + target + " HTTP/1.1\r\nHost: localhost\r\n";
    for (const auto& [name, value] : headers) request_ += name + ": " + value + "\r\n";
    // A POST announces its length even when the body is empty, as 0; a GET without a body sends no
    // such header.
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
        // The server's closing is the normal end of an answer without a length, so closed() judges
        // it by what has arrived.
        case QLocalSocket::PeerClosedError: closed(); break;
        case QLocalSocket::ServerNotFoundError:
        case QLocalSocket::ConnectionRefusedError:
        case QLocalSocket::SocketAccessError: fail(QStringLiteral(u"Не удалось подключиться к серверу.")); break;
        case QLocalSocket::SocketTimeoutError: fail(timedOut()); break;
        default: fail(QStringLiteral(u"Ошибка сети: ") + socketErrorText(error));
        }
    });
    idle_.start(limits.idle);
    // Not restarted by arriving data, unlike idle_, so a server that keeps sending a little at a
    // time still meets this limit.
    whole_.start(limits.whole);
    // Last, since a failed connection may be reported before this call returns, and the handlers
    // and timers must be ready for it.
    socket_.connectToServer(socket);
}

QCoro::Task<LocalHttp::Reply> LocalHttp::reply() {
    // An exchange that has already ended does not signal again, so waiting for it here would never
    // finish.
    if (!ended_) {
        // Named first, for the compiler fault that Background.h describes.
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
    if (headRead_ && !chunked_ && length_ < 0) {
        reply_.body = std::move(received_);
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
    // Set before abort(), whose disconnect signal would otherwise lead through closed() to a
    // second ending.
    ended_ = true;
    idle_.stop();
    whole_.stop();
    socket_.abort();
    // Last, because the waiting coroutine may resume inside the signal and read reply_ and
    // failure_.
    Q_EMIT ended();
}

bool LocalHttp::malformed() {
    // Drops a status and partial body already stored; the true returned tells the callers that no
    // more data is awaited.
    reply_ = {};
    return true;
}

bool LocalHttp::tooLong() {
    malformed();
    reply_.tooLong = true;
    return true;
}

bool LocalHttp::complete() {
    if (!headRead_) {
        // True ends the answer; false without headRead_ waits for more data; false with headRead_
        // goes on to the body, whose first bytes may have come with the head.
        if (readHead()) return true;
        if (!headRead_) return false;
    }
    if (chunked_) return readChunks();
    if (length_ >= 0) {
        if (received_.size() < length_) return false;
        reply_.body = received_.left(length_);
        return true;
    }
    // To the close; the connection is not held open for more than the longest body.
    return received_.size() > longestBody_ && tooLong();
}

bool LocalHttp::readHead() {
    const qsizetype end = received_.indexOf("\r\n\r\n");
    if (end < 0) return received_.size() > kLongestHead && malformed();
    const QList<QByteArray> lines = received_.left(end).split('\n');
    // "HTTP/1.1 200 OK"
    const QList<QByteArray> status = lines.front().trimmed().split(' ');
    bool ok = false;
    // "HTTP/1.1 404 Not Found" gives 404; the words after the code are ignored.
    const int code = status.size() >= 2 && status[0].startsWith("HTTP/1.") ? status[1].toInt(&ok) : 0;
    if (!ok || status[1].size() != 3) return malformed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length") {
            length_ = value.toLongLong(&ok);
            if (!ok || length_ < 0) return malformed();
            if (length_ > longestBody_) return tooLong();
        } else if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
            chunked_ = true;
        }
    }
    reply_.status = code;
    headRead_ = true;
    received_.remove(0, end + 4);
    return false;
}

// Takes what it can and keeps its place in chunkLeft_ and chunkEnd_. With "5\r\nhe" the body gets
// "he" and chunkLeft_ is 3; "llo\r" then completes "hello", but chunkEnd_ stays set and the "\r"
// stays in received_ until its "\n" comes.
bool LocalHttp::readChunks() {
    qsizetype at = 0;
    const auto done = [&](bool complete) {
        received_.remove(0, at);
        return complete;
    };
    for (;;) {
        if (chunkLeft_ > 0) {
            const qint64 take = std::min<qint64>(chunkLeft_, received_.size() - at);
            reply_.body.append(received_.constData() + at, take);
            at += take;
            chunkLeft_ -= take;
            if (chunkLeft_ > 0) return done(false);
        }
        if (chunkEnd_) {
            if (received_.size() - at < 2) return done(false);
            if (received_.mid(at, 2) != "\r\n") return malformed();
            at += 2;
            chunkEnd_ = false;
        }
        const qsizetype lineEnd = received_.indexOf("\r\n", at);
        if (lineEnd < 0) return received_.size() - at > kLongestChunkLine ? malformed() : done(false);
        if (lineEnd - at > kLongestChunkLine) return malformed();
        QByteArray sizeText = received_.mid(at, lineEnd - at);
        // An extension is cut off: "1a;x=y" is read as hexadecimal 1a, 26 bytes.
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0) sizeText.truncate(semicolon);
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) return malformed();
        // Compared by subtraction, since adding a huge announced size to the body's could
        // overflow; the body so far is within the limit, so the difference is not negative.
        if (size > longestBody_ - reply_.body.size()) return tooLong();
        at = lineEnd + 2;
        // The last chunk ends the body; trailers are not read.
        if (size == 0) return done(true);
        chunkLeft_ = size;
        chunkEnd_ = true;
    }
}

}  // namespace zelmor
