#include "LibraryFiles.h"

#include "AtomicFile.h"
#include "RegularFile.h"
#include "ZelmorError.h"

#include <QDir>
#include <QStringDecoder>

namespace zelmor::library {

std::optional<QByteArray> readBytes(const QString& path) { return readRegularFile(path); }

namespace {

void written(bool ok, const QString& path) {
    if (!ok) throw ZelmorError(QStringLiteral(u"Не удалось записать файл ") + path);
}

}  // namespace

void writeBytes(const QString& path, const QByteArray& bytes) { written(writeFileAtomically(path, bytes), path); }

void writeChosenFile(const QString& path, const QByteArray& bytes) { written(AtomicFile::replace(path, bytes), path); }

std::optional<QString> utf8Text(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

nlohmann::json parseJson(const QByteArray& bytes) {
    return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

bool codePointLess(const QString& a, const QString& b) {
    const QList<uint> x = a.toUcs4();
    const QList<uint> y = b.toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

QString filePath(const QString& folder, const QString& name) { return QDir(folder).filePath(name); }

}  // namespace zelmor::library
