#include "HistoryFilter.h"

#include <algorithm>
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

bool historyMatches(const CallRecord& call, const QString& query, const QString& person) {
    if (!query.isEmpty()) {
        const QString wanted = query.toLower().normalized(QString::NormalizationForm_C);
        if (!call.searchText.normalized(QString::NormalizationForm_C).contains(wanted)) return false;
    }
    return person.isEmpty() || call.speakers.contains(person);
}

double historyListHeight(int rows) { return std::min(64.0 * rows - 6, 378.0); }

}  // namespace zelmor
