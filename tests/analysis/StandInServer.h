#pragma once

#include "LocalHttp.h"

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QTcpServer>
#include <QCoro/QCoroTask>
#include <exception>
#include <optional>

namespace zelmor::test {

// A scripted stand-in for llama-server. A small program takes the server's place in a helper
// folder: it notes its arguments, its key and its process id and then relays the port it was
// given to this object, which answers "/health" and the chat requests, recording every chat body
// and answering the prepared replies in order.
class StandInServer : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        bool die = false;   // kill the program and drop the connection without answering
        bool hang = false;  // never answer
        bool endless = false;  // a chunked answer whose chunks never end
    };
    // A chat reply whose first choice carries `content`.
    static Answer content(const QByteArray& content);
    static Answer status(int code);
    static Answer dying();
    static Answer hanging();
    static Answer endless();
    // Bytes of endless answers sent so far; they stop at this bound, the connection kept open.
    qint64 endlessSent = 0;
    static constexpr qint64 kEndlessBound = 256 << 20;

    // Sleeps: a relay to this object that runs until it is ended; IgnoresTerm: the same relay deaf
    // to SIGTERM; ExitsAtOnce: fails at once; LosesTheAddress: fails after a moment while
    // another program, a relay to this object that is no child of the job, answers at its
    // address. `healthFailures` health requests are answered 503 and, before them,
    // `healthUnanswered` not at all.
    enum class Program { Sleeps, ExitsAtOnce, IgnoresTerm, LosesTheAddress };

    explicit StandInServer(QList<Answer> answers, Program program = Program::Sleeps, int healthFailures = 0,
                           int healthUnanswered = 0);
    ~StandInServer() override;

    // The folder to name in ZELMOR_HELPERS.
    QString helpersDir() const { return dir_.path(); }
    bool started() const;
    QStringList arguments() const;
    QByteArray key() const;
    qint64 pid() const;
    // Whether the program still runs (not reaped and not a zombie).
    bool programRunning() const;
    // The program's LLAMA_* variables, sorted, as NAME=value.
    QStringList environment() const;
    // The permissions of the socket's folder, in octal, as the program found them.
    QByteArray folderMode() const;
    // Kills the program and lets another one, no child of the job, take its address; whether
    // that one listens there now.
    bool replaceByStranger();

    QList<QByteArray> bodies;          // chat request bodies, in order of arrival
    QList<QByteArray> authorizations;  // their Authorization headers
    QList<QByteArray> healthHeaders;   // raw headers of the health requests
    int refused = 0;                   // chat requests with a wrong key
    int unexpected = 0;                // chat requests beyond the script

private:
    void poll();
    void startStranger();
    void accept();
    void handle(class QTcpSocket* socket, const QByteArray& head, const QByteArray& body);

    QTemporaryDir dir_;
    QList<Answer> answers_;
    int healthFailures_;
    int healthUnanswered_;
    QTimer poller_;
    QTcpServer server_;
    QProcess stranger_;
};

// A helper folder whose llama-server starts the given stand-ins in turn, one per launch.
class StandInSequence {
public:
    explicit StandInSequence(const QList<const StandInServer*>& servers);
    // The folder to name in ZELMOR_HELPERS.
    QString helpersDir() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Sets ZELMOR_DEBUG=1 and ZELMOR_HELPERS for the life of the object.
class HelpersOverride {
public:
    explicit HelpersOverride(const QString& dir);
    ~HelpersOverride();

private:
    QByteArray oldDebug_, oldHelpers_;
    bool hadDebug_, hadHelpers_;
};

// One exchange through the application's own client, waited for (at most `ms`); status 0 when
// there was no answer.
LocalHttp::Reply exchange(const QString& socket, const QByteArray& method, const QByteArray& target,
                          const QByteArray& body = {}, const LocalHttp::Headers& headers = {}, int ms = 60000);

// A chat request body as the analysis must send it, built from its three texts.
QByteArray expectedBody(const QString& transcript, const QString& prompt, const QString& schema);

}  // namespace zelmor::test
