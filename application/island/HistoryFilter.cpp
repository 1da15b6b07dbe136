#include "HistoryFilter.h"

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

// Where the query first occurs in a composed text, looked for from `from` on; 0 for a text that
// must be composed first (it is then searched whole every time); -1 when it does not occur or
// the person did not speak.
qsizetype holdsAt(const CallRecord& call, bool composed, const QString& wanted, const QString& person, qsizetype from = 0) {
    if (!person.isEmpty() && !call.speakers.contains(person)) return -1;
    if (composed) return findPlain(call.searchText, wanted, from);
    return call.searchText.normalized(QString::NormalizationForm_C).contains(wanted) ? 0 : -1;
}

bool holds(const CallRecord& call, bool composed, const QString& wanted, const QString& person) {
    return holdsAt(call, composed, wanted, person) >= 0;
}

}  // namespace

bool historyMatches(const CallRecord& call, const QString& query, const QString& person) {
    return holds(call, composedAsIs(call.searchText), composedQuery(query), person);
}

void HistoryMatches::setCalls(const std::vector<CallRecord>& calls) {
    calls_ = &calls;
    composed_.resize(calls.size());
    found_.resize(calls.size());
    indices_.clear();
    for (size_t k = 0; k < calls.size(); ++k) {
        composed_[k] = composedAsIs(calls[k].searchText);
        found_[k] = holdsAt(calls[k], composed_[k], wanted_, person_);
        if (found_[k] >= 0) indices_.push_back(k);
    }
}

void HistoryMatches::setFilter(const QString& query, const QString& person) {
    const QString wanted = composedQuery(query);
    if (wanted == wanted_ && person == person_) return;
    // With the same person, a query that holds the previous one passes only calls that passed
    // it, and one held by it every call that passed it; one that holds the previous one at
    // `shift` occurs no earlier than `shift` before where that one did.
    const bool samePerson = person == person_;
    const qsizetype shift = samePerson ? wanted.indexOf(wanted_) : -1;
    const bool narrower = shift >= 0;
    const bool wider = samePerson && wanted_.contains(wanted);
    wanted_ = wanted;
    person_ = person;
    if (!calls_) return;
    indices_.clear();
    for (size_t k = 0; k < calls_->size(); ++k) {
        const bool passed = found_[k] >= 0;
        if (passed && wider) found_[k] = 0;  // the shorter query may occur earlier
        else if (passed || !narrower)
            found_[k] = holdsAt((*calls_)[k], composed_[k], wanted_, person_, passed && narrower ? found_[k] - shift : 0);
        if (found_[k] >= 0) indices_.push_back(k);
    }
}

double historyListHeight(int rows) { return std::min(64.0 * rows - 6, 378.0); }

}  // namespace zelmor
