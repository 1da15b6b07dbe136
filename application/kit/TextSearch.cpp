#include "TextSearch.h"

#include <algorithm>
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
    // One table for every unit, kept per thread: the library digests its calls side by side.
    thread_local std::vector<quint32> first(size_t(1) << 16, unseen);
    std::vector<char16_t> seen;
    const char16_t* units = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        quint32& at = first[units[i]];
        if (at == unseen) {
            at = quint32(i);
            seen.push_back(units[i]);
        }
    }
    std::sort(seen.begin(), seen.end());
    entries_.reserve(seen.size());
    for (char16_t u : seen) {
        entries_.push_back({u, first[u]});
        first[u] = unseen;
    }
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
