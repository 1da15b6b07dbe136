/*
 * Serves the sidebar as one flat list, the fixed page entries first and the calls that match the
 * query after them. setCalls() sorts a new list by day and has update() reconcile the shown rows
 * with it by id; setQuery() leaves the list alone and has refilter() take out or put in rows. Both
 * keep shown_ in step with calls_, one flag per call, and rows_ as pointers to the flagged calls
 * in the same order. Those pointers reach into calls_, so that list may not be replaced or
 * reordered without an update().
 */
#include "SidebarModel.h"

#include "CallRecord.h"
#include "TextHelpers.h"
#include "TextSearch.h"

#include <QHash>
#include <algorithm>
#include <unordered_set>

namespace zelmor {

const std::vector<SidebarModel::Entry>& SidebarModel::entries() {
    static const std::vector<Entry> list{
        {QStringLiteral("#record"), QStringLiteral("mic-ai"), QStringLiteral(u"Новая запись")},
        {QStringLiteral("#settings"), QStringLiteral("settings-3"), QStringLiteral(u"Настройки")},
        {QStringLiteral("#models"), QStringLiteral("ai"), QStringLiteral(u"Модели")},
        {QStringLiteral("#storage"), QStringLiteral("coin-2"), QStringLiteral(u"Хранилище")},
        {QStringLiteral("#trash"), QStringLiteral("delete-2"), QStringLiteral(u"Корзина")},
    };
    return list;
}

namespace {

// The index of "#trash" in entries(), to be kept in step with that list. The recording state
// likewise counts on "#record" being row 0.
constexpr int trashRow = 4;

}  // namespace

struct SidebarModel::CallRow {
    CallRecord call;
    QString id;
    QDate day;
};

SidebarModel::SidebarModel(QObject* parent)
    : QAbstractListModel(parent), clock_([] { return QDateTime::currentDateTime(); }), today_(clock_().date()) {}

SidebarModel::~SidebarModel() = default;

int SidebarModel::rowCount(const QModelIndex& parent) const {
    // A flat list: no row has children.
    return parent.isValid() ? 0 : entryCount() + callRows();
}

QHash<int, QByteArray> SidebarModel::roleNames() const {
    return {{KindRole, "kind"},         {IdRole, "rowId"},       {IconRole, "icon"},         {TitleRole, "title"},
            {BadgeRole, "badge"},       {LiveRole, "live"},      {ElapsedRole, "elapsed"},   {DayRole, "day"},
            {SummaryRole, "summary"},   {TimeRole, "timeText"},  {SpeakersRole, "speakers"}, {IsEmptyRole, "isEmpty"},
            {BytesRole, "bytes"}};
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (index.row() < entryCount()) return entryData(index.row(), role);
    return callData(callRow(index.row() - entryCount()), role);
}

QVariant SidebarModel::entryData(int row, int role) const {
    const Entry& e = entries()[size_t(row)];
    switch (role) {
    case KindRole: return QStringLiteral("entry");
    case IdRole: return e.anchor;
    case IconRole: return e.icon;
    case TitleRole: return row == 0 && recording_ ? QStringLiteral(u"Идёт запись") : e.title;
    case BadgeRole: return row == trashRow ? trashCount_ : 0;
    case LiveRole: return row == 0 && recording_;
    case ElapsedRole: return row == 0 && recording_ ? clockText(elapsed_) : QString();
    case DayRole: return QString();
    case SpeakersRole: return QStringList();  // the row's speaker dots are built for entries too
    default: return {};
    }
}

QVariant SidebarModel::callData(const CallRow& row, int role) const {
    const CallRecord& c = row.call;
    switch (role) {
    case KindRole: return QStringLiteral("call");
    case IdRole: return row.id;
    case TitleRole: return c.title;
    // The ISO date is the section key that dayTitle() parses back; entries have an empty one and
    // so get no day title.
    case DayRole: return row.day.toString(Qt::ISODate);
    case SummaryRole: return c.summary.value_or(QString());
    case TimeRole: return QString(shortTimeText(c.date.time()) + QStringLiteral(u" · ") + durationText(c.duration));
    case SpeakersRole: return c.speakers;
    case IsEmptyRole: return c.isEmpty;
    case BytesRole: return c.bytes;
    case BadgeRole: return 0;
    case LiveRole: return false;
    default: return {};
    }
}

// Moving the vector hands over its buffer, so the calls stay at their addresses and the pointers
// in rows_ hold as long as old lives.
void SidebarModel::setCalls(std::vector<CallRecord> calls) {
    // The rows shown point into the old list until update() has replaced them.
    const std::vector<CallRow> old = std::move(calls_);
    // A moved-from vector is valid but its content is unspecified, hence the clear.
    calls_.clear();
    calls_.reserve(calls.size());
    for (CallRecord& c : calls) {
        // The id and the day are read before c is moved from.
        QString id = c.id();
        const QDate day = c.date.toLocalTime().date();
        calls_.push_back({std::move(c), std::move(id), day});
    }
    // The days newest first, each day in the list's own order; the rows shown are then always
    // these in this order.
    std::stable_sort(calls_.begin(), calls_.end(), [](const CallRow& a, const CallRow& b) { return a.day > b.day; });
    update();
}

void SidebarModel::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    // Listeners are told before the rows change, so in this signal they still see the rows of the
    // previous query.
    Q_EMIT queryChanged();
    refilter(query.toLower());
}

void SidebarModel::setTrashCount(int count) {
    if (count == trashCount_) return;
    trashCount_ = count;
    changeEntry(trashRow);
}

void SidebarModel::setRecording(bool recording) {
    if (recording == recording_) return;
    recording_ = recording;
    changeEntry(0);
}

void SidebarModel::setElapsed(int seconds) {
    if (seconds == elapsed_) return;
    elapsed_ = seconds;
    // ElapsedRole is empty outside a recording, so the new value is stored without a signal.
    if (recording_) changeEntry(0);
}

void SidebarModel::changeEntry(int row) { Q_EMIT dataChanged(index(row), index(row)); }

// Both update() and refilter() call this, so a change of date is noticed at the next list or
// query; day titles depend on today_ and have to be read again then.
void SidebarModel::refreshDay() {
    const QDate today = clock_().date();
    if (today == today_) return;
    today_ = today;
    Q_EMIT todayChanged();
}

QString SidebarModel::dayTitle(const QString& section) const {
    const QDate day = QDate::fromString(section, Qt::ISODate);
    // Noon keeps clear of clock changes that skip midnight.
    return day.isValid() ? dayText(QDateTime(day, QTime(12, 0)), today_) : QString();
}

// A call that the query hides has no row and gives -1, just like an unknown id.
int SidebarModel::rowOf(const QString& id) const {
    for (int i = 0; i < entryCount(); ++i)
        if (entries()[size_t(i)].anchor == id) return i;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->id == id) return entryCount() + int(i);
    return -1;
}

QString SidebarModel::idAt(int row) const { return data(index(row), IdRole).toString(); }

QStringList SidebarModel::shownIds() const {
    QStringList ids;
    for (const CallRow* r : rows_) ids << r->id;
    return ids;
}

// The table narrows the search first: a negative bound rules the text out without reading it,
// otherwise the text is searched from the bound on. The bound may therefore never lie past the
// first match.
qsizetype SidebarModel::find(size_t k, const PlainNeedle& needle, qsizetype from) const {
    const Searched& c = searched_[k];
    const qsizetype start = table_.bound(k, needle, from, c.digest);
    return start < 0 ? -1 : needle.findIn(c.text, start);
}

void SidebarModel::refilter(const QString& lowerQuery) {
    refreshDay();
    // The list is the same, so a call's row only comes or goes, in runs.
    positions_.moveTo(
        lowerQuery, true, [this](size_t k, const PlainNeedle& n, qsizetype from) { return find(k, n, from); },
        [this](size_t k, qsizetype at) { prefetchText(searched_[k].text, at); });
    std::vector<bool> pass(calls_.size());
    next_.clear();
    for (size_t k = 0; k < calls_.size(); ++k) {
        pass[k] = positions_.holds(k);
        if (pass[k]) next_.push_back(&calls_[k]);
    }
    // The runs from the last one up: those before a run are still the old rows, those after it
    // already the new ones, so each run costs its own length whatever the number of calls.
    splicing_ = true;
    // While splicing, the list is the first head_ rows of rows_ followed by next_ from tail_ on.
    // Take calls A, B, C, D with A, B, D shown and A, C, D passing: both counts start at 3, and D,
    // unchanged, brings them to 2. C is inserted at call row 2 and tail_ becomes 1; B is removed
    // at call row 1 and head_ becomes 1; A brings both to 0.
    head_ = int(rows_.size());
    tail_ = int(next_.size());
    for (size_t k = calls_.size(); k > 0;) {
        const size_t last = k - 1;
        if (pass[last] == shown_[last]) {
            if (shown_[last]) --head_, --tail_;
            k = last;
            continue;
        }
        // A run takes in neighbours that change in the same direction; an unchanged call ends it,
        // even a hidden one.
        size_t begin = last;
        while (begin > 0 && pass[begin - 1] != shown_[begin - 1] && shown_[begin - 1] == shown_[last]) --begin;
        const int count = int(last - begin) + 1;
        if (shown_[last]) {
            beginRemoveRows({}, entryCount() + head_ - count, entryCount() + head_ - 1);
            head_ -= count;
            endRemoveRows();
        } else {
            beginInsertRows({}, entryCount() + head_, entryCount() + head_ + count - 1);
            // The count moves between the begin and end calls, so that a view reading rows at the
            // end call finds the new ones.
            tail_ -= count;
            endInsertRows();
        }
        for (size_t j = begin; j <= last; ++j) shown_[j] = pass[j];
        k = begin;
    }
    // Both counts are 0 by now, so the spliced list is exactly next_ and the swap changes nothing
    // a view can see.
    rows_.swap(next_);
    next_.clear();
    splicing_ = false;
}

// Rows are matched by id, so each call needs an id of its own. Rows A, B, C, D with D, A, E wanted
// lose B and C in one removal, then D moves above A, and E is inserted at call row 2.
void SidebarModel::update() {
    refreshDay();
    // The calls that pass, in the list's order: grouped by day, newest first.
    std::vector<const CallRow*> next;
    shown_.assign(calls_.size(), false);
    searched_.clear();
    searched_.reserve(calls_.size());
    // The digests are borrowed from calls_, so this table is made anew with each list.
    for (const CallRow& row : calls_) searched_.push_back({row.call.searchText, row.call.searchDigest.digest.get()});
    table_.build(calls_.size(), [this](size_t k) { return searched_[k].digest; });
    positions_.searchAll(calls_.size(), [this](size_t k, const PlainNeedle& n, qsizetype from) { return find(k, n, from); });
    for (size_t k = 0; k < calls_.size(); ++k) {
        shown_[k] = positions_.holds(k);
        if (shown_[k]) next.push_back(&calls_[k]);
    }

    // Removals first, in runs from the end, so that the rows left keep their relative order.
    std::unordered_set<QString> wanted;
    for (const CallRow* r : next) wanted.insert(r->id);
    for (size_t end = rows_.size(); end > 0;) {
        if (wanted.count(rows_[end - 1]->id)) {
            --end;
            continue;
        }
        size_t begin = end - 1;
        while (begin > 0 && !wanted.count(rows_[begin - 1]->id)) --begin;
        beginRemoveRows({}, entryCount() + int(begin), entryCount() + int(end) - 1);
        rows_.erase(rows_.begin() + std::ptrdiff_t(begin), rows_.begin() + std::ptrdiff_t(end));
        endRemoveRows();
        end = begin;
    }
    std::unordered_set<QString> present;
    // Taken after the removals. Inserted ids need not be added, since the walk below does not come
    // back to them.
    for (const CallRow* r : rows_) present.insert(r->id);
    // Then walk the wanted order: keep or change a row in place, move one up, or insert a run.
    // Every row kept ends up pointing into the new list.
    for (size_t i = 0; i < next.size();) {
        const int row = entryCount() + int(i);
        const QString& id = next[i]->id;
        if (!present.count(id)) {
            size_t end = i + 1;
            while (end < next.size() && !present.count(next[end]->id)) ++end;
            beginInsertRows({}, row, entryCount() + int(end) - 1);
            rows_.insert(rows_.begin() + std::ptrdiff_t(i), next.begin() + std::ptrdiff_t(i),
                         next.begin() + std::ptrdiff_t(end));
            endInsertRows();
            i = end;
            continue;
        }
        if (rows_[i]->id != id) {
            // The rows before i are already final, so an id that is present but not at i must be
            // further down and the search ends within rows_.
            size_t found = i + 1;
            while (rows_[found]->id != id) ++found;
            const int from = entryCount() + int(found);
            // Rows only move up here, so the destination is the target row itself, without the
            // offset that Qt's move downwards needs.
            beginMoveRows({}, from, from, {}, row);
            const CallRow* moved = rows_[found];
            rows_.erase(rows_.begin() + std::ptrdiff_t(found));
            rows_.insert(rows_.begin() + std::ptrdiff_t(i), moved);
            endMoveRows();
        }
        // Compared while the row still points to the old call. The pointer is then replaced even
        // when nothing changed, because the old list goes away after update(), and the signal
        // comes last so that views read the new call.
        const bool changed = rows_[i]->call != next[i]->call || rows_[i]->day != next[i]->day;
        rows_[i] = next[i];
        if (changed) Q_EMIT dataChanged(index(row), index(row));
        ++i;
    }
}

}  // namespace zelmor
