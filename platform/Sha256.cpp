/*
 * Computes SHA-256 digests through a libcrypto context that each object owns: construction starts
 * the digest, addData feeds it and hexResult closes it, while sha256OfFile drives the same three
 * steps over a file read in chunks.
 */
#include "Sha256.h"

#include <QFile>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdexcept>

namespace zelmor {

struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    // A throw here leaks nothing: context_ is already built, so its destructor frees the digest
    // context.
    if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::addData(const char* data, qsizetype size) {
    if (size > 0) EVP_DigestUpdate(context_->md, data, size_t(size));
}

QByteArray Sha256::hexResult() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

QByteArray Sha256::hex(const QByteArray& bytes) {
    Sha256 hash;
    hash.addData(bytes);
    return hash.hexResult();
}

std::optional<QString> sha256OfFile(const QString& path, qint64 chunkBytes) {
    // Declared outside the block so that the hash and the file are gone before the thread's
    // libcrypto state is released.
    std::optional<QString> digest;
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            Sha256 hash;
            QByteArray chunk(chunkBytes, Qt::Uninitialized);
            qint64 got = 0;
            while ((got = file.read(chunk.data(), chunkBytes)) > 0) hash.addData(chunk.constData(), got);
            // read() gives 0 at the end of the file and -1 on an error, so a broken read yields no
            // digest rather than that of a part.
            if (got == 0) digest = QString::fromLatin1(hash.hexResult());
        }
    }
    // This runs on pool threads that may outlive every other use of libcrypto: its per-thread
    // state is released now rather than whenever the thread happens to end.
    OPENSSL_thread_stop();
    return digest;
}

}  // namespace zelmor
