#pragma once

#include "TextSearch.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace zelmor {

struct CallRecord;

// The names the island's person menu offers: every speaker of every call once, without "Я" and
// without the labels of voices that have no name yet, in plain character order.
QStringList historyPeople(const std::vector<CallRecord>& calls);

// A call is listed when its search text contains the query in lower case (not trimmed, ё and е
// kept apart, canonically equal spellings equal) and, with a person chosen, that person spoke
// in it. An empty person means every person.
bool historyMatches(const CallRecord& call, const QString& query, const QString& person);

// The calls of a list that match a search and a person, kept across keystrokes: typing narrows
// only what matched, deleting widens only what did not, and each call's text is checked for
// what canonical equivalence could change once per list, not at every keystroke.
class HistoryMatches {
public:
    // A new call list (the call records must outlive this object's use of them).
    void setCalls(const std::vector<CallRecord>& calls);
    void setFilter(const QString& query, const QString& person);
    // Indices into the list, in its order.
    const std::vector<size_t>& indices() const { return indices_; }

private:
    qsizetype find(size_t k, const PlainNeedle& wanted, qsizetype from) const;
    void collect();

    const std::vector<CallRecord>* calls_ = nullptr;
    std::vector<char> composed_;  // the search text is its own canonical composition
    QueryPositions positions_;    // of the query lower-cased and composed
    DigestTable table_;
    std::vector<size_t> indices_;
    QString person_;
};

// The height of the list for that many rows: 58-point rows 6 points apart, six at most before
// the list scrolls.
double historyListHeight(int rows);

}  // namespace zelmor
