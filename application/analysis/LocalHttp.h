#pragma once

#include <QByteArray>
#include <QList>
#include <QLocalSocket>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <chrono>
#include <optional>

namespace zelmor {

// One HTTP/1.1 exchange with a server on a Unix socket (Qt's network access reaches none): the
// request goes out with "Connection: close" and the answer is read to the end the server
// announces. Lives on the thread that made it.
class LocalHttp : public QObject {
    Q_OBJECT

public:
    struct Reply {
        int status = 0;  // 0: the answer was no HTTP answer
        QByteArray body;
        bool tooLong = false;  // it was no answer for passing the longest body
    };
    struct Limits {
        std::chrono::milliseconds idle;   // the longest wait for the next data
        std::chrono::milliseconds whole;  // the longest the whole exchange may take
        qint64 longestBody;               // a longer answer, announced or sent, is no answer
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // Connects and sends at once.
    LocalHttp(const QString& socket, const QByteArray& method, const QByteArray& target, const Headers& headers,
              const QByteArray& body, Limits limits);

    // The answer; a transport failure throws ZelmorError in the words the user reads elsewhere:
    // a time-out, no server there, a connection lost before the answer's end, a cancelled request.
    QCoro::Task<Reply> reply();
    // Ends the exchange at once: the reply fails as cancelled.
    void abort();

Q_SIGNALS:
    void ended();

private:
    void read();
    void closed();
    void fail(const QString& message);
    void finish();
    // Whether the answer is complete in what has arrived; malformed answers, and answers longer
    // than the longest body, end as no HTTP. Every byte is parsed once: what the body took is
    // dropped from `received_`.
    bool complete();
    // Reads the head once it is complete; true when it ends the answer as no HTTP.
    bool readHead();
    bool readChunks();
    // Ends the answer as no HTTP answer.
    bool malformed();
    // The same, for passing the longest body.
    bool tooLong();

    QLocalSocket socket_;
    QTimer idle_;
    QTimer whole_;
    QByteArray request_;
    QByteArray received_;
    bool ended_ = false;
    std::optional<QString> failure_;
    Reply reply_;
    qint64 longestBody_;
    bool headRead_ = false;
    qint64 length_ = -1;
    bool chunked_ = false;
    // Of a chunked body: what is left of the chunk being read, and whether its line end follows.
    qint64 chunkLeft_ = 0;
    bool chunkEnd_ = false;
};

}  // namespace zelmor
