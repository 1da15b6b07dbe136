#include "LibraryFiles.h"

#include "AtomicFile.h"
#include "CallFolder.h"
#include "CallSummary.h"
#include "NameHints.h"
#include "SpeakersKit.h"
#include "RegularFile.h"
#include "TranscriptFile.h"
#include "ZelmorError.h"

#include <QDir>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zelmor::library {

qint64 sizeBound(QStringView fileName) {
    const auto is = [&](const char* name) { return fileName == QLatin1String(name); };
    if (is(CallFolder::metaName) || is(CallFolder::recordingName)) return metadataBound;
    if (is(TranscriptFile::fileName) || is(TranscriptFile::markdownName) || is(CallFolder::me.text) ||
        is(CallFolder::them.text))
        return transcriptBound;
    if (is(CallSummary::fileName)) return summaryBound;
    if (is(SpeakersKit::callFileName)) return SpeakersKit::privateFileBound;
    if (is(NameHints::fileName)) return NameHints::fileBound;
    return -1;
}

std::optional<QByteArray> readBytes(const QString& path, bool* tooLarge) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return readRegularFile(path, sizeBound(QStringView(path).mid(slash + 1)), tooLarge);
}

namespace {

void written(bool ok, const QString& path) {
    if (!ok) throw ZelmorError(QStringLiteral(u"Не удалось записать файл ") + path);
}

}  // namespace

void writeBytes(const QString& path, const QByteArray& bytes) {
    const qint64 bound = sizeBound(QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    if (bound >= 0 && bytes.size() > bound)
        throw ZelmorError(QStringLiteral(u"Не удалось записать файл ") + path +
                          QStringLiteral(u": он вышел бы больше, чем бывает у настоящего звонка"));
    written(writeFileAtomically(path, bytes), path);
}

std::optional<QByteArray> readForEdit(const QString& path) {
    bool tooLarge = false;
    std::optional<QByteArray> bytes = readBytes(path, &tooLarge);
    if (tooLarge) throw damagedFile(path);
    return bytes;
}

ZelmorError damagedFile(const QString& path) {
    return ZelmorError(QStringLiteral(u"Файл повреждён или не читается: ") + path);
}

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
    const char* p = checkedUtf8.data();
    const char* const end = p + checkedUtf8.size();
#ifdef __SSE2__
    // Sixteen bytes at a time: the bytes that begin a character, plus the leads of four.
    __m128i sums = _mm_setzero_si128();
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i begins = _mm_cmpgt_epi8(bytes, _mm_set1_epi8(char(0xBF)));  // not 10xxxxxx, as signed
        const __m128i fours = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(char(0xF0))), bytes);
        const __m128i ones = _mm_sub_epi8(_mm_setzero_si128(), _mm_add_epi8(begins, fours));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(ones, _mm_setzero_si128()));
    }
    units = _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
#endif
    for (const char ch : std::string_view(p, size_t(end - p))) {
        const auto b = static_cast<unsigned char>(ch);
        units += qsizetype((b & 0xC0) != 0x80) + qsizetype(b >= 0xF0);
    }
    return units;
}

namespace {

// Lower-casing as QString::toLower does, for the characters of Russian and English text: A to Z,
// А to Я, and Ѐ to Џ (Ё among them). Lower-case Cyrillic, ASCII, Latin-1 signs and general
// punctuation have no case to change; any other character is left as it is and reported, so that
// the caller hands the text to Qt, which then maps what is left (lower-casing what is already
// lower-case changes nothing). Plain arithmetic, no branches, so the loops stay vectorised.
unsigned lowerShift(unsigned u) {
    return (u - 'A' < 26u) * 0x20u + (u - 0x410u < 0x20u) * 0x20u + (u - 0x400u < 0x10u) * 0x50u;
}
unsigned onlyQtMaps(unsigned u) {
    return unsigned(u >= 0x80u) & unsigned(u - 0x400u >= 0x60u) & unsigned(u - 0xA0u >= 0x20u) &
           unsigned(u - 0x2000u >= 0x70u);
}

#ifdef __SSE2__
// The same rules on eight units at once, split by where the units came from: ASCII holds only
// A to Z of the letters to map, two-byte characters (0x80 to 0x7FF) only the Cyrillic ones.
__m128i inRange(__m128i x, short from, short count) {
    const __m128i offset = _mm_sub_epi16(x, _mm_set1_epi16(from));
    return _mm_cmpeq_epi16(_mm_subs_epu16(offset, _mm_set1_epi16(short(count - 1))), _mm_setzero_si128());
}
__m128i loweredAscii(__m128i x) { return _mm_add_epi16(x, _mm_and_si128(inRange(x, 'A', 26), _mm_set1_epi16(0x20))); }
__m128i loweredTwoByte(__m128i x) {
    const __m128i shift = _mm_or_si128(_mm_and_si128(inRange(x, 0x410, 0x20), _mm_set1_epi16(0x20)),
                                       _mm_and_si128(inRange(x, 0x400, 0x10), _mm_set1_epi16(0x50)));
    return _mm_add_epi16(x, shift);
}
// A bit per byte of the eight units, set for a two-byte character that only Qt maps.
unsigned onlyQtMapsTwoByte(__m128i x) {
    const __m128i known = _mm_or_si128(inRange(x, 0x400, 0x60), inRange(x, 0xA0, 0x20));
    return ~unsigned(_mm_movemask_epi8(known)) & 0xFFFFu;
}
#endif

// UTF-8 that a parser has already checked to UTF-16, lower-cased on the way when `lower`.
// Sixteen bytes at a time: a run of ASCII, or of two-byte characters (Cyrillic), is converted in
// registers and written whole, of which the part that was converted counts; the rest is written
// again by the next step. So up to 16 units past the returned end get written.
template <bool lower>
char16_t* convert(std::string_view checkedUtf8, char16_t* d, bool* forQt) {
    const auto* p = reinterpret_cast<const unsigned char*>(checkedUtf8.data());
    const auto* end = p + checkedUtf8.size();
    unsigned other = 0;
#ifdef __SSE2__
    // The last bytes are read from a copy with zeros after them, so that every step may load a
    // whole block: a zero is no part of a two-byte character, and an ASCII run is cut at the end.
    alignas(16) unsigned char last[32];
    bool inLast = false;
#endif
    while (p != end) {
#ifdef __SSE2__
        if (!inLast && end - p < 16) {
            const size_t left = size_t(end - p);
            std::memset(last, 0, sizeof last);
            std::memcpy(last, p, left);
            p = last;
            end = last + left;
            inLast = true;
        }
        if (*p < 0xE0) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const unsigned high = unsigned(_mm_movemask_epi8(bytes));
            if (!(high & 1)) {
                if (high & 2) {
                    // One ASCII byte before a longer character, as a blank between words is.
                    unsigned u = *p++;
                    if constexpr (lower) u += lowerShift(u);
                    *d++ = char16_t(u);
                    continue;
                }
                // ASCII up to the first byte that is not.
                __m128i first = _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
                __m128i second = _mm_unpackhi_epi8(bytes, _mm_setzero_si128());
                if constexpr (lower) {
                    first = loweredAscii(first);
                    second = loweredAscii(second);
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d), first);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), second);
                const int count = int(std::min<qsizetype>(high ? __builtin_ctz(high) : 16, end - p));
                p += count;
                d += count;
                continue;
            }
            // Two-byte characters up to the first that is not one: a lead byte 110xxxxx and then
            // 10xxxxxx, seen as one little-endian unit of the loaded bytes.
            const __m128i pairs = _mm_cmpeq_epi16(_mm_and_si128(bytes, _mm_set1_epi16(short(0xC0E0))),
                                                  _mm_set1_epi16(short(0x80C0)));
            const unsigned whole = unsigned(_mm_movemask_epi8(pairs));
            const int count = whole == 0xFFFFu ? 8 : __builtin_ctz(~whole) / 2;
            __m128i units = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(bytes, _mm_set1_epi16(0x1F)), 6),
                                         _mm_and_si128(_mm_srli_epi16(bytes, 8), _mm_set1_epi16(0x3F)));
            if constexpr (lower) {
                other |= onlyQtMapsTwoByte(units) & ((1u << (2 * count)) - 1);
                units = loweredTwoByte(units);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), units);
            p += 2 * count;
            d += count;
            continue;
        }
#endif
        // One character, of any length.
        const unsigned c = *p;
        unsigned u;
        if (c < 0x80) {
            u = c;
            p += 1;
        } else if (c < 0xE0) {
            u = ((c & 0x1F) << 6) | (p[1] & 0x3F);
            p += 2;
        } else if (c < 0xF0) {
            u = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            p += 3;
        } else {
            const unsigned code = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            *d++ = char16_t(0xD7C0 + (code >> 10));
            u = 0xDC00 | (code & 0x3FF);  // a surrogate: only Qt maps it
            p += 4;
        }
        if constexpr (lower) {
            other |= onlyQtMaps(u);
            u += lowerShift(u);
        }
        *d++ = char16_t(u);
    }
    if (forQt) *forQt = *forQt || other;
    return d;
}

}  // namespace

char16_t* toUtf16(std::string_view checkedUtf8, char16_t* out) { return convert<false>(checkedUtf8, out, nullptr); }

char16_t* toLowerUtf16(std::string_view checkedUtf8, char16_t* out, bool& forQt) {
    return convert<true>(checkedUtf8, out, &forQt);
}

bool lowerInPlace(char16_t* c, const char16_t* end) {
    unsigned other = 0;
    for (; c != end; ++c) {
        const unsigned u = *c;
        other |= onlyQtMaps(u);
        *c = char16_t(u + lowerShift(u));
    }
    return other != 0;
}

QString utf16(std::string_view checkedUtf8) {
    const qsizetype units = utf16Length(checkedUtf8);
    QString out(units + utf16Slack, Qt::Uninitialized);
    toUtf16(checkedUtf8, reinterpret_cast<char16_t*>(out.data()));
    out.truncate(units);
    return out;
}

nlohmann::json parseJson(const QByteArray& bytes) {
    return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

nlohmann::json metadataOf(const std::optional<QByteArray>& bytes) {
    if (!bytes) return nlohmann::json::object();
    nlohmann::json value = parseJson(*bytes);
    if (!value.is_object()) return nlohmann::json::object();
    return value;
}

bool codePointLess(const QString& a, const QString& b) {
    const QList<uint> x = a.toUcs4();
    const QList<uint> y = b.toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

QString filePath(const QString& folder, const QString& name) { return QDir(folder).filePath(name); }

}  // namespace zelmor::library
