#pragma once

#include "ChildProcess.h"
#include "StrictJson.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace zelmor {

// One private llama-server process on the loopback interface and its chat-completions client,
// owned by one language-model job. The owner closes it on every path: destroying it does not stop
// the server (the child-process registry ends it when the application quits).
class LocalModel {
public:
    // The server's answer to a chat request.
    struct Reply {
        struct Choice {
            struct Message {
                QString content;
            };
            Message message;
        };
        std::vector<Choice> choices;

        static Reply fromJson(const nlohmann::json& value);
    };

    // Starts the server with the model file and waits until it is ready; throws ZelmorError.
    static QCoro::Task<std::unique_ptr<LocalModel>> create(QString modelFile);

    ~LocalModel();
    LocalModel(const LocalModel&) = delete;
    LocalModel& operator=(const LocalModel&) = delete;

    // One chat request: the transcript text and the task prompt as the user message, an answer that
    // must follow the JSON schema, decoded strictly as R (R::fromJson). Throws ZelmorError. Never
    // closes the model.
    template <typename R>
    QCoro::Task<R> ask(QString transcript, QString prompt, QString schema) {
        const QString content = co_await askContent(std::move(transcript), std::move(prompt), std::move(schema));
        co_return strict::decode<R>(content.toUtf8());
    }
    // The same request; returns the "content" of the first choice undecoded.
    QCoro::Task<QString> askContent(QString transcript, QString prompt, QString schema);

    // Asks the server to terminate, leaves the registry and waits for it to exit (killing it when
    // it does not within a few seconds). Any number of times.
    void close();
    bool isClosed() const { return closed_; }

    quint16 port() const { return port_; }
    qint64 processId() const;

    // The exact bytes of one chat request.
    static QByteArray requestBody(const QString& transcript, const QString& prompt, const QString& schema);

private:
    LocalModel();
    QCoro::Task<std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)>> send(QNetworkRequest request,
                                                                                 QByteArray body, bool post);
    QCoro::Task<bool> healthy();

    std::shared_ptr<ChildProcess> process_;
    quint16 port_ = 0;
    QString key_;
    bool closed_ = false;
    std::unique_ptr<QNetworkAccessManager> session_;
    QPointer<QNetworkReply> inFlight_;
};

// A TCP port that was free on 127.0.0.1 a moment ago; throws ZelmorError.
quint16 freeLoopbackPort();

// The text as one JSON string value, quotes included, with "/" written as "\/".
QString jsonString(const QString& text);

// A fresh bearer key: a random version-4 UUID from the system's cryptographic source, in upper
// case with hyphens (36 characters).
QString freshKey();

}  // namespace zelmor
