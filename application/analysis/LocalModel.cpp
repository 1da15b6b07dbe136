#include "LocalModel.h"

#include "Helpers.h"
#include "Json.h"
#include "Prompts.h"
#include "ZelmorError.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace zelmor {

namespace {

// The longest wait for data, and the longest one request may take in all.
constexpr int kSessionIdleTimeoutMs = 900 * 1000;
constexpr auto kResourceTimeout = 1800s;
// llama-server sends nothing until its answer is complete. On an 8-core CPU a model of the real
// one's size reads a full part (15,000 tokens) in about 8 minutes and then writes under 2 tokens
// a second, so a chat request may use the whole limit of one request.
constexpr int kChatIdleTimeoutMs = int(std::chrono::milliseconds(kResourceTimeout).count());
constexpr int kHealthTries = 240;
constexpr auto kHealthPause = 500ms;
// How long a closed server may take to exit before it is killed.
constexpr auto kExitGrace = 5s;
constexpr auto kExitPoll = 10ms;

// Network failures in the words the user reads everywhere else in the system.
QString transportFailure(QNetworkReply::NetworkError error, bool timedOut, const QString& detail) {
    if (timedOut || error == QNetworkReply::TimeoutError) return QStringLiteral(u"Превышен лимит времени на запрос.");
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral(u"Не удалось подключиться к серверу.");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral(u"Сетевое соединение было потеряно.");
    case QNetworkReply::OperationCanceledError: return QStringLiteral(u"Запрос отменён.");
    default: return QStringLiteral(u"Ошибка сети: ") + detail;
    }
}

void deleteReply(QNetworkReply* reply) {
    if (reply) reply->deleteLater();
}

// Inodes of the sockets listening on 127.0.0.1 at the port.
QSet<QByteArray> loopbackListeners(quint16 port) {
    QSet<QByteArray> inodes;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return inodes;
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    table.readLine();  // the heading
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        if (fields.size() > 9 && fields[1] == local && fields[3] == "0A") inodes.insert(fields[9]);
    }
    return inodes;
}

// Whether the process holds one of the sockets (its descriptors read "socket:[inode]").
bool holdsSocket(qint64 pid, const QSet<QByteArray>& inodes) {
    if (pid <= 0 || inodes.isEmpty()) return false;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray link = QFile::encodeName(fdDir + u'/' + fd);
        char buf[64];
        const ssize_t n = ::readlink(link.constData(), buf, sizeof buf);
        if (n <= 9) continue;
        const std::string_view target(buf, size_t(n));
        if (target.starts_with("socket:[") && target.ends_with(']') && inodes.contains(QByteArray(buf + 8, int(n - 9))))
            return true;
    }
    return false;
}

}  // namespace

quint16 freeLoopbackPort() {
    const QString failure = QStringLiteral(u"Нет свободного порта для языковой модели");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw ZelmorError(failure);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    if (!ok) throw ZelmorError(failure);
    return ntohs(addr.sin_port);
}

QString jsonString(const QString& text) {
    return QString::fromStdString(json::dump(nlohmann::json(text.toStdString()), json::compact));
}

QString freshKey() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray b(reinterpret_cast<const char*>(words), sizeof words);
    b[6] = char((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = char((b[8] & 0x3f) | 0x80);  // variant 1
    const QByteArray hex = b.toHex().toUpper();
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
                               hex.mid(20, 12));
}

LocalModel::Reply LocalModel::Reply::fromJson(const nlohmann::json& value) {
    Reply reply;
    for (const auto& c : strict::array(value, "choices")) {
        const auto& message = strict::member(strict::object(c), "message");
        reply.choices.push_back(Choice{Choice::Message{strict::string(message, "content")}});
    }
    return reply;
}

LocalModel::LocalModel() : key_(freshKey()), session_(std::make_unique<QNetworkAccessManager>()) {
    // Straight to the loopback address whatever the desktop's proxy settings; nothing cached.
    session_->setProxy(QNetworkProxy::NoProxy);
    session_->setCache(nullptr);
    session_->setTransferTimeout(kSessionIdleTimeoutMs);
    // The key and the transcript go to this port only, never on to where a redirect points.
    session_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// Releasing the object leaves a running server to the registry, which holds it too.
LocalModel::~LocalModel() = default;

qint64 LocalModel::processId() const { return process_ ? process_->pid() : 0; }

QCoro::Task<std::unique_ptr<LocalModel>> LocalModel::create(QString modelFile) {
    std::unique_ptr<LocalModel> model(new LocalModel());
    model->port_ = freeLoopbackPort();
    const QString executable = Helpers::executableURL(QStringLiteral("llama-server"));

    auto process = std::make_shared<ChildProcess>(
        executable, QStringList{QStringLiteral("-m"), modelFile, QStringLiteral("-c"), QStringLiteral("24576"),
                                QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                QString::number(model->port_), QStringLiteral("-np"), QStringLiteral("1"),
                                QStringLiteral("--no-webui"), QStringLiteral("--reasoning"), QStringLiteral("off")});
    // Nothing the server prints is read; an inherited key is replaced by this launch's.
    process->setOutput(ChildProcess::Output::Null);
    process->setEnvironmentVariable(QStringLiteral("LLAMA_API_KEY"), model->key_);
    Helpers::launch(process);
    model->process_ = std::move(process);

    try {
        for (int failed = 0;;) {
            if (model->process_->tryReap())
                throw ZelmorError(QStringLiteral(u"Языковая модель не запустилась"));
            // The key and the transcript go only to a server that is our own child: any other
            // program could have taken the port between the probe and the server's bind.
            const bool answered = co_await model->healthy();
            if (answered && holdsSocket(model->processId(), loopbackListeners(model->port_))) co_return model;
            co_await QCoro::sleepFor(kHealthPause);
            if (++failed >= kHealthTries)
                throw ZelmorError(QStringLiteral(u"Языковая модель не ответила за 2 минуты"));
        }
    } catch (...) {
        model->close();
        throw;
    }
}

QCoro::Task<std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)>> LocalModel::send(QNetworkRequest request,
                                                                                         QByteArray body, bool post) {
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        post ? session_->post(request, body) : session_->get(request), &deleteReply);
    inFlight_ = reply.get();
    bool timedOut = false;
    QTimer whole;
    whole.setSingleShot(true);
    QObject::connect(&whole, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });
    whole.start(kResourceTimeout);
    if (closed_) reply->abort();
    co_await qCoro(reply.get()).waitForFinished();
    inFlight_.clear();
    whole.stop();
    if (timedOut) throw ZelmorError(transportFailure(reply->error(), true, reply->errorString()));
    co_return reply;
}

QCoro::Task<bool> LocalModel::healthy() {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port_)));
    try {
        const auto reply = co_await send(request, {}, false);
        co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    } catch (const ZelmorError&) {
        co_return false;  // a failed try like any other
    }
}

QByteArray LocalModel::requestBody(const QString& transcript, const QString& prompt, const QString& schema) {
    const QString user = QStringLiteral(u"Расшифровка:\n\n") + transcript + QStringLiteral(u"\n\n---\n") + prompt;
    const QString body = QStringLiteral(u"{\"messages\": [{\"role\": \"system\", \"content\": ") +
                         jsonString(prompts::system) + QStringLiteral(u"}, {\"role\": \"user\", \"content\": ") +
                         jsonString(user) +
                         QStringLiteral(u"}],\n\"temperature\": 0.2, \"seed\": 1, \"max_tokens\": 2000,\n"
                                        u"\"response_format\": {\"type\": \"json_schema\", \"json_schema\": {\"name\": "
                                        u"\"answer\", \"schema\": ") +
                         schema + QStringLiteral(u"}}}");
    return body.toUtf8();
}

QCoro::Task<QString> LocalModel::askContent(QString transcript, QString prompt, QString schema) {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(port_)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + key_.toLatin1());
    request.setTransferTimeout(kChatIdleTimeoutMs);
    const auto reply = co_await send(request, requestBody(transcript, prompt, schema), true);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200)
        throw ZelmorError(QStringLiteral(u"Языковая модель ответила ошибкой"));
    // No answer at all, or one cut off before its end.
    if (!status.isValid() || reply->error() != QNetworkReply::NoError)
        throw ZelmorError(transportFailure(reply->error(), false, reply->errorString()));
    const Reply decoded = strict::decode<Reply>(reply->readAll());
    if (decoded.choices.empty()) throw ZelmorError(QStringLiteral(u"Языковая модель не ответила"));
    co_return decoded.choices.front().message.content;
}

void LocalModel::close() {
    if (closed_) return;
    closed_ = true;
    if (process_) {
        process_->terminate();
        Helpers::forget(process_);
    }
    if (inFlight_) inFlight_->abort();
    // The server is gone when the job ends, so the next job's server never runs beside it.
    if (process_) {
        const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
        while (!process_->tryReap() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(kExitPoll);
        if (!process_->hasExited()) {
            process_->kill();
            process_->waitForExit();
        }
    }
}

}  // namespace zelmor
