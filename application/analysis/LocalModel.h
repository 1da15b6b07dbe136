#pragma once

#include "ChildProcess.h"
#include "JobFolder.h"
#include "LocalHttp.h"
#include "StrictJson.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>
#include <vector>

namespace zelmor {

// One private llama-server process and its chat-completions client, owned by one language-model
// job. The server listens on a Unix socket in a private job folder, so that no other user can
// reach it or stand in for it. The owner closes it on every path: destroying it does not stop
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
    // must follow the JSON schema, decoded strictly as R (R::fromJson). Throws ZelmorError, also
    // before anything is sent when the server is no longer our running child. Never closes the
    // model.
    template <typename R>
    QCoro::Task<R> ask(QString transcript, QString prompt, QString schema) {
        const QString content = co_await askContent(std::move(transcript), std::move(prompt), std::move(schema));
        co_return strict::decode<R>(content.toUtf8());
    }
    // The same request; returns the "content" of the first choice undecoded.
    QCoro::Task<QString> askContent(QString transcript, QString prompt, QString schema);

    // Ends an open request, asks the server to terminate, leaves the registry and waits, without
    // blocking the thread, until it has exited (killing it when it does not within a few
    // seconds); then removes the socket's folder. Any number of times; the object must live
    // until the task ends.
    QCoro::Task<> close();
    bool isClosed() const { return closed_; }

    const QString& socketPath() const { return socket_; }
    qint64 processId() const;

    // The exact bytes of one chat request.
    static QByteArray requestBody(const QString& transcript, const QString& prompt, const QString& schema);

private:
    LocalModel();
    QCoro::Task<LocalHttp::Reply> send(QByteArray method, QByteArray target, LocalHttp::Headers headers,
                                       QByteArray body, LocalHttp::Limits limits);
    QCoro::Task<bool> healthy(std::chrono::milliseconds limit);
    // Whether our child still runs and still holds the socket it listens on.
    bool serving() const;
    bool holdsSocket() const;
    void abortRequest();

    std::shared_ptr<ChildProcess> process_;
    std::unique_ptr<JobFolder> folder_;
    QString socket_;
    QString key_;
    bool closed_ = false;
    std::unique_ptr<QObject> guard_;  // this object's thread and life, for the quit's abort
    QPointer<LocalHttp> inFlight_;
};

// The text as one JSON string value, quotes included, with "/" written as "\/".
QString jsonString(const QString& text);

// A fresh bearer key: a random version-4 UUID from the system's cryptographic source, in upper
// case with hyphens (36 characters).
QString freshKey();

}  // namespace zelmor
