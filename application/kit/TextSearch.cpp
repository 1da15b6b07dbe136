#include "TextSearch.h"

#include <algorithm>
#include <array>
#include <limits>

namespace zelmor {

namespace {

// Letters are common, blanks and punctuation commoner still; of a needle the anchor is the
// letter least likely in running text by a rough rank (the order of Russian and English letters
// by frequency), so that few false starts need a comparison.
int commonness(char16_t c) {
    static constexpr char16_t russian[] = u"оеаинтсрвлкмдпуяыьгзбчйхжшюцщэфъё";
    static constexpr char16_t english[] = u"etaoinshrdlcumwfgypbvkjxqz";
    for (int i = 0; russian[i]; ++i)
        if (russian[i] == c) return 100 - i;
    for (int i = 0; english[i]; ++i)
        if (english[i] == c) return 100 - i;
    if (c == u' ' || c == u'.' || c == u',') return 200;
    return 0;  // digits, other letters and signs: rare enough
}

constexpr quint32 unseen = std::numeric_limits<quint32>::max();

}  // namespace

TextDigest::TextDigest(QStringView text) {
    if (text.size() >= qsizetype(unseen)) {
        complete_ = false;
        return;
    }
    // One bit for every unit, kept per thread and cleared after use: 8 KiB that stay in the
    // first-level cache, where a table of places did not (the library digests its calls side by
    // side, every unit of every transcript). The units are noted in the order they first occur.
    thread_local std::array<quint64, (size_t(1) << 16) / 64> seen{};
    quint64* const bits = seen.data();
    const char16_t* const begin = text.utf16();
    const char16_t* const end = begin + text.size();
    const auto note = [&](const char16_t* p) {
        const unsigned unit = *p;
        const quint64 bit = quint64(1) << (unit & 63);
        quint64& word = bits[unit >> 6];
        if (!(word & bit)) {
            word |= bit;
            entries_.push_back({char16_t(unit), quint32(p - begin)});
        }
    };
    const auto known = [bits](unsigned unit) { return (bits[unit >> 6] >> (unit & 63)) & 1; };
    const char16_t* p = begin;
    // Past the first words nearly every unit has been seen: four at a time are only tested.
    for (; end - p >= 4; p += 4) {
        if (known(p[0]) & known(p[1]) & known(p[2]) & known(p[3])) [[likely]]
            continue;
        for (int i = 0; i < 4; ++i) note(p + i);
    }
    for (; p != end; ++p) note(p);
    for (const Entry& e : entries_) bits[e.unit >> 6] = 0;
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.unit < b.unit; });
}

qsizetype TextDigest::firstOf(char16_t unit) const {
    if (!complete_) return 0;
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), unit,
                                     [](const Entry& e, char16_t u) { return e.unit < u; });
    return at != entries_.end() && at->unit == unit ? qsizetype(at->first) : -1;
}

int DigestTable::slotOf(char16_t unit) {
    if (unit >= 0x20 && unit < 0x7F) return unit - 0x20;       // 0..94
    if (unit >= 0x430 && unit <= 0x44F) return 95 + (unit - 0x430);  // а..я: 95..126
    if (unit == 0x451) return 127;                              // ё
    return -1;
}

void DigestTable::add(size_t k, const TextDigest* digest) {
    if (!digest || !digest->complete_) {
        for (size_t slot = 0; slot < slots; ++slot) first_[slot * count_ + k] = 0;
        return;
    }
    for (const TextDigest::Entry& e : digest->entries_)
        if (const int slot = slotOf(e.unit); slot >= 0) first_[size_t(slot) * count_ + k] = e.first;
}

qsizetype DigestTable::bound(size_t k, const PlainNeedle& needle, qsizetype from, const TextDigest* digest) const {
    const QString& units = needle.text();
    from = std::max<qsizetype>(from, 0);
    if (k >= count_) return from;
    for (qsizetype i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i].unicode();
        const int slot = slotOf(unit);
        qsizetype first = 0;
        if (slot >= 0) {
            const quint32 at = first_[size_t(slot) * count_ + k];
            first = at == absent ? -1 : qsizetype(at);
        } else if (digest) {
            first = digest->firstOf(unit);
        }
        if (first < 0) return -1;
        from = std::max(from, first - i);
    }
    return from;
}

PlainNeedle::PlainNeedle(QString needle) : needle_(std::move(needle)) {
    for (qsizetype i = 1; i < needle_.size(); ++i)
        if (commonness(needle_[i].unicode()) < commonness(needle_[anchor_].unicode())) anchor_ = i;
}

qsizetype PlainNeedle::findIn(QStringView text, qsizetype from, const TextDigest* digest) const {
    const qsizetype m = needle_.size();
    if (from < 0) from = 0;
    if (m == 0) return from <= text.size() ? from : -1;
    const QStringView needle(needle_);
    const qsizetype last = text.size() - m;
    // A longer query is looked for from where the shorter one was, and mostly is there.
    if (from <= last && text.sliced(from, m) == needle) return from;
    if (digest)
        for (qsizetype i = 0; i < m; ++i) {
            const qsizetype first = digest->firstOf(needle_[i].unicode());
            if (first < 0) return -1;
            from = std::max(from, first - i);
        }
    const QChar wanted = needle[anchor_];
    for (qsizetype at = from + anchor_; from <= last;) {
        at = text.indexOf(wanted, at);
        if (at < 0 || at - anchor_ > last) return -1;
        const qsizetype start = at - anchor_;
        if (text.sliced(start, m) == needle) return start;
        ++at;
        from = start + 1;
    }
    return -1;
}

}  // namespace zelmor
