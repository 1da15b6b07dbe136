#include "LibraryFiles.h"

#include "AtomicFile.h"
#include "RegularFile.h"
#include "ZelmorError.h"

#include <QDir>
#include <QStringDecoder>
#include <cstdint>
#include <cstring>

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

qsizetype utf16Length(std::string_view checkedUtf8) {
    // One unit per character, two for one beyond the basic plane: a lead byte of four.
    qsizetype units = 0;
    for (const char ch : checkedUtf8) {
        const auto b = static_cast<unsigned char>(ch);
        units += qsizetype((b & 0xC0) != 0x80) + qsizetype(b >= 0xF0);
    }
    return units;
}

char16_t* toUtf16(std::string_view checkedUtf8, char16_t* d) {
    const auto* p = reinterpret_cast<const unsigned char*>(checkedUtf8.data());
    const auto* const end = p + checkedUtf8.size();
    while (p != end) {
        // Runs of ASCII eight bytes at a time, and of two-byte characters (Cyrillic) in a loop
        // of their own, so that the branches follow the text's runs instead of every byte.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080u) break;
            for (int i = 0; i < 8; ++i) d[i] = char16_t(p[i]);
            d += 8;
            p += 8;
        }
        while (end - p >= 2 && (p[0] & 0xE0) == 0xC0) {
            *d++ = char16_t(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        }
        if (p == end) break;
        const unsigned c = *p;
        if (c < 0x80) {
            *d++ = char16_t(c);
            p += 1;
        } else if (c < 0xE0) {
            *d++ = char16_t(((c & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if (c < 0xF0) {
            *d++ = char16_t(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else {
            const unsigned u = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            *d++ = char16_t(0xD7C0 + (u >> 10));
            *d++ = char16_t(0xDC00 | (u & 0x3FF));
            p += 4;
        }
    }
    return d;
}

QString utf16(std::string_view checkedUtf8) {
    QString out(utf16Length(checkedUtf8), Qt::Uninitialized);
    toUtf16(checkedUtf8, reinterpret_cast<char16_t*>(out.data()));
    return out;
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
