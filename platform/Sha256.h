#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace zelmor {

// SHA-256 through libcrypto, which uses the processor's SHA instructions: models are gigabytes,
// and a portable implementation makes the check after a download take several times longer.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(const char* data, qsizetype size);
    void addData(const QByteArray& bytes) { addData(bytes.constData(), bytes.size()); }
    // Lower-case hex of the digest; the object is spent afterwards.
    QByteArray hexResult();

    static QByteArray hex(const QByteArray& bytes);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Reads the file in chunks of `chunkBytes`; none when it cannot be opened or read to its end.
// Meant for a worker thread: it releases the thread's libcrypto state before it returns.
std::optional<QString> sha256OfFile(const QString& path, qint64 chunkBytes);

}  // namespace zelmor
