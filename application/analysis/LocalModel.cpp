#include "LocalModel.h"

#include "AnalysisLog.h"
#include "Helpers.h"
#include "Json.h"
#include "Paths.h"
#include "Prompts.h"
#include "ZelmorError.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <string_view>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace zelmor {

namespace {

// llama-server sends nothing until its answer is complete. On an 8-core CPU a model of the real
// one's size reads a full part (15,000 tokens) in about 8 minutes and then writes under 2 tokens
// a second, so a chat request may use the whole limit of one request.
constexpr auto kRequestLimit = std::chrono::milliseconds(1800s);
constexpr int kHealthTries = 240;
constexpr auto kHealthPause = 500ms;
// One readiness try, and the whole wait for readiness.
constexpr auto kHealthTry = std::chrono::milliseconds(2s);
constexpr auto kReadiness = 120s;
// A chat answer of 2,000 tokens is far below 1 MiB, and the health answer is a few bytes: a longer
// answer is no answer, and a server that sends without end cannot fill the memory.
constexpr qint64 kLongestAnswer = 16 << 20;
constexpr qint64 kLongestHealthAnswer = 64 << 10;
// How long a closed server may take to exit before it is killed.
constexpr auto kExitGrace = std::chrono::milliseconds(5s);

const QString kSocketName = QStringLiteral("llama.sock");

// The folder of the socket: a socket's path has room for sizeof(sun_path) - 1 bytes, so a long
// temporary path gives way to the short one.
QString socketParent() {
    const QString temp = QDir::cleanPath(paths::tempDir());
    const qsizetype needed = QFile::encodeName(temp).size() + qsizetype(sizeof "/zelmor_") - 1 + 36 + 1 + kSocketName.size();
    return needed < qsizetype(sizeof(sockaddr_un{}.sun_path)) ? temp : QStringLiteral("/tmp");
}

// Inodes of the sockets listening at the path.
QSet<QByteArray> listenersAt(const QString& path) {
    QSet<QByteArray> inodes;
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly)) return inodes;
    const QByteArray wanted = QFile::encodeName(path);
    table.readLine();  // the heading
    while (!table.atEnd()) {
        QByteArray line = table.readLine();
        if (line.endsWith('\n')) line.chop(1);
        // Num RefCount Protocol Flags Type St Inode Path; the path, last, may hold spaces.
        QList<QByteArray> fields;
        qsizetype at = 0;
        while (fields.size() < 7 && at < line.size()) {
            while (at < line.size() && line[at] == ' ') ++at;
            const qsizetype end = line.indexOf(' ', at);
            fields.append(line.mid(at, end < 0 ? -1 : end - at));
            at = end < 0 ? line.size() : end;
        }
        if (fields.size() < 7 || at >= line.size() || line.mid(at + 1) != wanted) continue;
        const bool listening = (fields[3].toUInt(nullptr, 16) & 0x10000) != 0;  // __SO_ACCEPTCON
        if (listening) inodes.insert(fields[6]);
    }
    return inodes;
}

// Whether the process holds one of the sockets (its descriptors read "socket:[inode]").
bool holdsOneOf(qint64 pid, const QSet<QByteArray>& inodes) {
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

// Deleted once the event that ended it is over.
struct Later {
    void operator()(QObject* object) const { object->deleteLater(); }
};

}  // namespace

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
        reply.choices.push_back(Choice{Choice::Message{strict::jsonText(message, "content")}});
    }
    return reply;
}

LocalModel::LocalModel() : key_(freshKey()), guard_(std::make_unique<QObject>()) {}

// Releasing the object leaves a running server to the registry, which holds it too.
LocalModel::~LocalModel() = default;

qint64 LocalModel::processId() const { return process_ ? process_->pid() : 0; }

QCoro::Task<std::unique_ptr<LocalModel>> LocalModel::create(QString modelFile) {
    std::unique_ptr<LocalModel> model(new LocalModel());
    model->folder_ = std::make_unique<JobFolder>(socketParent());
    model->socket_ = model->folder_->path() + u'/' + kSocketName;
    const QString executable = Helpers::executableURL(QStringLiteral("llama-server"));

    auto process = std::make_shared<ChildProcess>(
        executable, QStringList{QStringLiteral("-m"), modelFile, QStringLiteral("-c"), QStringLiteral("24576"),
                                QStringLiteral("--host"), model->socket_, QStringLiteral("-np"), QStringLiteral("1"),
                                QStringLiteral("--no-webui"), QStringLiteral("--reasoning"), QStringLiteral("off")});
    // Nothing the server prints is read; an inherited key is replaced by this launch's, and the
    // user's own server settings (a key file, another address) stay out.
    process->setOutput(ChildProcess::Output::Null);
    process->setEnvironmentVariable(QStringLiteral("LLAMA_API_KEY"), model->key_);
    process->dropEnvironmentPrefix(QStringLiteral("LLAMA_ARG_"));
    // At quit the open request ends first: the server waits for it before it honours SIGTERM.
    process->setStopHandler([guard = QPointer<QObject>(model->guard_.get()), self = model.get()] {
        if (guard) QMetaObject::invokeMethod(guard.data(), [self] { self->abortRequest(); });
    });
    Helpers::launch(process);
    model->process_ = std::move(process);

    std::exception_ptr failure;
    QElapsedTimer took;
    took.start();
    try {
        const auto deadline = std::chrono::steady_clock::now() + kReadiness;
        for (int failed = 0;;) {
            if (model->process_->tryReap()) throw ZelmorError(QStringLiteral(u"Языковая модель не запустилась"));
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            QCoro::Task<bool> trying = model->healthy(std::clamp(left, std::chrono::milliseconds(1), kHealthTry));
            // The key and the transcript go only to a server that is our own child.
            const bool answered = co_await std::move(trying);
            if (answered && model->holdsSocket()) {
                qCDebug(analysisLog).noquote() << QStringLiteral(u"языковая модель %1 отвечает через %2 мс")
                                                      .arg(QFileInfo(modelFile).fileName())
                                                      .arg(took.elapsed());
                co_return model;
            }
            QCoro::Task<> pause = QCoro::sleepFor(kHealthPause);
            co_await std::move(pause);
            if (++failed >= kHealthTries || std::chrono::steady_clock::now() >= deadline)
                throw ZelmorError(QStringLiteral(u"Языковая модель не ответила за 2 минуты"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    QCoro::Task<> closing = model->close();
    co_await std::move(closing);
    std::rethrow_exception(failure);
}

QCoro::Task<LocalHttp::Reply> LocalModel::send(QByteArray method, QByteArray target, LocalHttp::Headers headers,
                                               QByteArray body, LocalHttp::Limits limits) {
    const std::unique_ptr<LocalHttp, Later> exchange(new LocalHttp(socket_, method, target, headers, body, limits));
    inFlight_ = exchange.get();
    if (closed_) exchange->abort();
    QCoro::Task<LocalHttp::Reply> replying = exchange->reply();
    LocalHttp::Reply reply = co_await std::move(replying);
    co_return reply;
}

QCoro::Task<bool> LocalModel::healthy(std::chrono::milliseconds limit) {
    try {
        QCoro::Task<LocalHttp::Reply> sending = send("GET", "/health", {}, {}, {limit, limit, kLongestHealthAnswer});
        const LocalHttp::Reply reply = co_await std::move(sending);
        co_return reply.status == 200;
    } catch (const ZelmorError&) {
        co_return false;  // a failed try like any other
    }
}

bool LocalModel::serving() const { return process_ && !process_->tryReap() && holdsSocket(); }

bool LocalModel::holdsSocket() const { return holdsOneOf(processId(), listenersAt(socket_)); }

void LocalModel::abortRequest() {
    if (inFlight_) inFlight_->abort();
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
    // A server that has ended since the last request fails the job, whoever answers there now.
    if (closed_ || !serving()) throw ZelmorError(QStringLiteral(u"Языковая модель перестала работать"));
    const LocalHttp::Headers headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key_.toLatin1()}};
    const QByteArray body = requestBody(transcript, prompt, schema);
    QElapsedTimer took;
    took.start();
    QCoro::Task<LocalHttp::Reply> sending =
        send("POST", "/v1/chat/completions", headers, body, {kRequestLimit, kRequestLimit, kLongestAnswer});
    const LocalHttp::Reply reply = co_await std::move(sending);
    // Sizes and times only: the texts are the call's.
    qCDebug(analysisLog).noquote() << QStringLiteral(u"запрос к языковой модели: %1 байт, ответ %2 (%3 байт) за %4 мс")
                                          .arg(body.size())
                                          .arg(reply.status)
                                          .arg(reply.body.size())
                                          .arg(took.elapsed());
    // The limit is ours: the server did nothing wrong.
    if (reply.tooLong) throw ZelmorError(QStringLiteral(u"Ответ языковой модели слишком длинный"));
    if (reply.status != 200) throw ZelmorError(QStringLiteral(u"Языковая модель ответила ошибкой"));
    const Reply decoded = strict::decode<Reply>(reply.body);
    if (decoded.choices.empty()) throw ZelmorError(QStringLiteral(u"Языковая модель не ответила"));
    co_return decoded.choices.front().message.content;
}

QCoro::Task<> LocalModel::close() {
    if (closed_) co_return;
    closed_ = true;
    abortRequest();
    if (process_) {
        process_->terminate();
        Helpers::forget(process_);
        // The server is gone when the job ends, so the next job's server never runs beside it.
        QCoro::Task<bool> ending = Helpers::waitForExit(process_, kExitGrace);
        if (!co_await std::move(ending)) {
            process_->kill();
            QCoro::Task<int> killed = Helpers::waitForExit(process_);
            co_await std::move(killed);
        }
    }
    folder_.reset();
}

}  // namespace zelmor
