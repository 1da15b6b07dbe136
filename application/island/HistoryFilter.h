#pragma once

#include "CallRecord.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace zelmor {

// The names the island's person menu offers: every speaker of every call once, without "Я" and
// without the labels of voices that have no name yet, in plain character order.
QStringList historyPeople(const std::vector<CallRecord>& calls);

// A call is listed when its search text contains the query in lower case (not trimmed, ё and е
// kept apart, canonically equal spellings equal) and, with a person chosen, that person spoke
// in it. An empty person means every person.
bool historyMatches(const CallRecord& call, const QString& query, const QString& person);

// The height of the list for that many rows: 58-point rows 6 points apart, six at most before
// the list scrolls.
double historyListHeight(int rows);

}  // namespace zelmor
