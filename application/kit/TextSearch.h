#pragma once

#include <QString>
#include <QStringView>
#include <memory>
#include <vector>

namespace zelmor {

// Where each code unit of a text first occurs: a search for a needle can start no earlier than
// where every unit of it has occurred, and one with a unit the text lacks need not start at all.
// The searches of the call lists run over whole transcripts at every keystroke; this lets a
// keystroke skip the part of each transcript before the first place the query can begin.
class TextDigest {
public:
    explicit TextDigest(QStringView text);
    // -1 when the text lacks the unit.
    qsizetype firstOf(char16_t unit) const;

private:
    friend class DigestTable;
    struct Entry {
        char16_t unit;
        quint32 first;
    };
    std::vector<Entry> entries_;  // by unit
    bool complete_ = true;        // false for a text too long to describe: nothing is skipped
};

// A record's digest of its text: shared by the record's copies and left out of its comparison,
// for it follows from the text beside it.
struct TextDigestRef {
    std::shared_ptr<const TextDigest> digest;
    bool operator==(const TextDigestRef&) const { return true; }
    static TextDigestRef of(QStringView text) { return {std::make_shared<const TextDigest>(text)}; }
};

// A needle prepared once for the search of many texts, compared as UTF-16 code units. Its
// rarest-looking unit is found with the vectorised character search, and only there is the
// rest compared.
class PlainNeedle {
public:
    PlainNeedle() = default;
    explicit PlainNeedle(QString needle);
    const QString& text() const { return needle_; }
    // Where it first occurs in `text` at `from` or later; -1 when nowhere. An empty needle occurs
    // at `from`. With the text's digest the search starts where a match can first begin.
    qsizetype findIn(QStringView text, qsizetype from = 0, const TextDigest* digest = nullptr) const;

private:
    QString needle_;
    qsizetype anchor_ = 0;
};

inline qsizetype findPlain(QStringView text, QStringView needle, qsizetype from = 0) {
    return PlainNeedle(needle.toString()).findIn(text, from);
}

// The first places of the commonest units (ASCII and Russian letters) in each text of a list,
// unit by unit: a keystroke reads the bounds of all the texts in one sweep through memory rather
// than a digest scattered somewhere for each text.
class DigestTable {
public:
    // `digestOf(k)`: the digest of text k, or null when it has none.
    template <class DigestOf>
    void build(size_t count, DigestOf&& digestOf) {
        count_ = count;
        first_.assign(slots * count, absent);
        for (size_t k = 0; k < count; ++k) add(k, digestOf(k));
    }
    // The earliest place at `from` or later where `needle` can begin in text k (`digest` is its
    // digest, for the units that the table does not hold); -1 when it cannot occur there.
    qsizetype bound(size_t k, const PlainNeedle& needle, qsizetype from, const TextDigest* digest) const;

private:
    static constexpr size_t slots = 128;
    static constexpr quint32 absent = 0xFFFFFFFFu;
    static int slotOf(char16_t unit);
    void add(size_t k, const TextDigest* digest);

    size_t count_ = 0;
    std::vector<quint32> first_;  // first_[slot * count_ + k]; 0 where nothing is known
};

// Asks for the memory of `text` at `at` to be fetched ahead of its use.
inline void prefetchText(QStringView text, qsizetype at) {
    if (at >= 0 && at < text.size()) __builtin_prefetch(text.constData() + at);
}

// Where the current query first occurs in each text of a list (no later than that; -1 where it
// does not), carried from one query to the next: a query that holds the previous one is looked
// for only in the texts that held that one and from where it was, and one that the previous one
// holds is held by every text that held that one, so only the others are searched. Typing or
// deleting at either end of a query thus searches only what may change.
class QueryPositions {
public:
    // `find(k, needle, from)`: where the needle occurs in text k at `from` or later, or -1.
    template <class Find>
    void searchAll(size_t count, Find&& find) {
        found_.resize(count);
        for (size_t k = 0; k < count; ++k) found_[k] = find(k, needle_, qsizetype(0));
    }
    // Moves to `query` over the same texts; with `carry` false (something else about the
    // matching changed) every text is searched again. `touch(k, at)`, when given, is told a few
    // texts ahead where the next search will look, so that it can fetch that memory early: the
    // texts lie all over memory, and waiting for each in turn costs most of a keystroke.
    template <class Find, class Touch = void (*)(size_t, qsizetype)>
    void moveTo(const QString& query, bool carry, Find&& find, Touch&& touch = [](size_t, qsizetype) {}) {
        const QString previous = needle_.text();
        needle_ = PlainNeedle(query);
        const qsizetype shift = carry ? query.indexOf(previous) : -1;
        const bool narrower = shift >= 0;
        const bool wider = carry && previous.contains(query);
        constexpr size_t ahead = 32;
        for (size_t k = 0; k < found_.size(); ++k) {
            if (narrower && k + ahead < found_.size() && found_[k + ahead] >= 0) touch(k + ahead, found_[k + ahead]);
            const bool held = found_[k] >= 0;
            if (held && wider) found_[k] = 0;  // the shorter query may occur earlier
            else if (held || !narrower) found_[k] = find(k, needle_, held && narrower ? found_[k] - shift : 0);
        }
    }
    const QString& query() const { return needle_.text(); }
    bool holds(size_t k) const { return found_[k] >= 0; }

private:
    PlainNeedle needle_;
    std::vector<qsizetype> found_;
};

}  // namespace zelmor
