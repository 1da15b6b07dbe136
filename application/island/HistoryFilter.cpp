#include "HistoryFilter.h"

#include "CallRecord.h"
#include "TextSearch.h"

#include <algorithm>
#include <QStringView>
#include <set>

namespace zelmor {

QStringList historyPeople(const std::vector<CallRecord>& calls) {
    std::set<QString> names;
    for (const CallRecord& call : calls)
        for (const QString& name : call.speakers)
            if (name != QStringLiteral(u"Я") && !name.startsWith(QStringLiteral(u"Собеседник"))) names.insert(name);
    // std::set of QString orders by UTF-16 code units: by character, not by a language's rules.
    return QStringList(names.begin(), names.end());
}

namespace {

// Text made only of characters that canonical composition leaves alone whatever follows them
// (Latin below the combining marks, Cyrillic without its own marks, the dashes, quotes and
// ellipsis of general punctuation) is its own composition; the check is a plain pass, far
// cheaper than composing.
bool composedAsIs(QStringView text) {
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    // Branch-free blocks, so that the compiler vectorises the pass over whole transcripts.
    constexpr qsizetype block = 1024;
    for (qsizetype at = 0; at < n; at += block) {
        const qsizetype end = std::min(n, at + block);
        unsigned bad = 0;
        for (qsizetype i = at; i < end; ++i) {
            const unsigned u = p[i];
            const bool punctuation = u - 0x2010u < 0x18u || u - 0x2030u < 0x2Fu;
            bad |= unsigned(u - 0x0300u < 0x0100u) | unsigned(u - 0x0483u < 7u) | unsigned(u >= 0x0500u && !punctuation);
        }
        if (bad) return false;
    }
    return true;
}

QString composedQuery(const QString& query) { return query.toLower().normalized(QString::NormalizationForm_C); }

// Where the query first occurs in a text, looked for from `from` on; 0 for a text that must be
// composed first (it is then searched whole every time); -1 when it does not occur or the person
// did not speak.
qsizetype holdsAt(const CallRecord& call, bool composed, const PlainNeedle& wanted, const QString& person, qsizetype from = 0,
                  const DigestTable* table = nullptr, size_t k = 0) {
    if (!person.isEmpty() && !call.speakers.contains(person)) return -1;
    if (composed && table) {
        const qsizetype start = table->bound(k, wanted, from, call.searchDigest.digest.get());
        return start < 0 ? -1 : wanted.findIn(call.searchText, start);
    }
    if (composed) return wanted.findIn(call.searchText, from, call.searchDigest.digest.get());
    return call.searchText.normalized(QString::NormalizationForm_C).contains(wanted.text()) ? 0 : -1;
}

}  // namespace

bool historyMatches(const CallRecord& call, const QString& query, const QString& person) {
    return holdsAt(call, composedAsIs(call.searchText), PlainNeedle(composedQuery(query)), person) >= 0;
}

qsizetype HistoryMatches::find(size_t k, const PlainNeedle& wanted, qsizetype from) const {
    return holdsAt((*calls_)[k], composed_[k], wanted, person_, from, &table_, k);
}

void HistoryMatches::collect() {
    indices_.clear();
    for (size_t k = 0; k < calls_->size(); ++k)
        if (positions_.holds(k)) indices_.push_back(k);
}

void HistoryMatches::setCalls(const std::vector<CallRecord>& calls) {
    calls_ = &calls;
    composed_.resize(calls.size());
    for (size_t k = 0; k < calls.size(); ++k) composed_[k] = composedAsIs(calls[k].searchText);
    table_.build(calls.size(), [&](size_t k) { return calls[k].searchDigest.digest.get(); });
    positions_.searchAll(calls.size(), [this](size_t k, const PlainNeedle& n, qsizetype from) { return find(k, n, from); });
    collect();
}

void HistoryMatches::setFilter(const QString& query, const QString& person) {
    const QString wanted = composedQuery(query);
    if (wanted == positions_.query() && person == person_) return;
    // What carries over from one query to the next holds for the same person only.
    const bool samePerson = person == person_;
    person_ = person;
    // Without a list there are no texts to search.
    positions_.moveTo(
        wanted, samePerson, [this](size_t k, const PlainNeedle& n, qsizetype from) { return find(k, n, from); },
        [this](size_t k, qsizetype at) { prefetchText((*calls_)[k].searchText, at); });
    if (calls_) collect();
}

double historyListHeight(int rows) { return std::min(64.0 * rows - 6, 378.0); }

}  // namespace zelmor
