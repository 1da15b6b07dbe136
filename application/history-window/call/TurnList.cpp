/*
 * Serves a copy of the turns as list rows and tells views only about rows that changed. setTurns()
 * matches the new list with the held one from both ends and then changes, removes or inserts rows
 * in the block between. The active turn is kept as an id, not a row, and data() compares it with
 * the id of the row asked for.
 */
#include "TurnList.h"

#include "Graphemes.h"
#include "TextHelpers.h"

#include <algorithm>

namespace zelmor {

namespace {

// Leaves the id out, since a turn behind an insertion or removal is the same turn under another
// id.
bool sameContent(const Turn& a, const Turn& b) {
    return a.start == b.start && a.end == b.end && a.speaker == b.speaker && a.text == b.text;
}

}  // namespace

QString TurnList::shownText(const QString& text) {
    if (text.size() <= shownCharacters) return text;
    return leadingCharacters(text, shownCharacters, shownCharacters) + QChar(0x2026);
}

bool TurnList::unbroken(const QString& shown) {
    qsizetype run = 0;
    for (const QChar c : shown) {
        // Counts UTF-16 units since the last space. A run of exactly longestWord still passes; one
        // more makes the text unbroken.
        run = c.isSpace() ? 0 : run + 1;
        if (run > longestWord) return true;
    }
    return false;
}

void TurnList::setTurns(const std::vector<Turn>& turns) {
    // Only the rows that differ change, so that a view keeps its rows and its place. The rows
    // before the first difference stay; those after the last are the same turns under ids moved
    // by the rows taken out or put in between.
    const size_t n = turns_.size(), m = turns.size();
    size_t head = 0;
    while (head < n && head < m && turns_[head] == turns[head]) ++head;
    // Limited to what head left over, so that no row is matched twice: going from two equal turns
    // to three, head may take 2, tail then gets 0 and one row is inserted.
    size_t tail = 0;
    while (tail < n - head && tail < m - head && sameContent(turns_[n - 1 - tail], turns[m - 1 - tail])) ++tail;
    // If turns 4 and 5 of ten are merged, head is 4, tail 4, oldMiddle 2 and newMiddle 1: row 4 is
    // changed, row 5 removed, and the last four rows get new ids.
    const size_t oldMiddle = n - head - tail, newMiddle = m - head - tail;
    const size_t common = std::min(oldMiddle, newMiddle);
    if (common > 0) {
        std::copy(turns.begin() + long(head), turns.begin() + long(head + common), turns_.begin() + long(head));
        Q_EMIT dataChanged(index(int(head)), index(int(head + common - 1)));
    }
    if (oldMiddle > newMiddle) {
        // The range is inclusive and must be announced before the vector changes; the insertion
        // below follows the same rule.
        beginRemoveRows({}, int(head + common), int(head + oldMiddle - 1));
        turns_.erase(turns_.begin() + long(head + common), turns_.begin() + long(head + oldMiddle));
        endRemoveRows();
    } else if (newMiddle > oldMiddle) {
        beginInsertRows({}, int(head + common), int(head + newMiddle - 1));
        turns_.insert(turns_.begin() + long(head + common), turns.begin() + long(head + common),
                      turns.begin() + long(head + newMiddle));
        endInsertRows();
    }
    // The held list now has m rows, so both sides use the same index. With ids that are list
    // positions the whole tail shifts by one amount, and its first row speaks for the rest.
    if (tail > 0 && turns_[m - tail].id != turns[m - tail].id) {
        std::copy(turns.end() - long(tail), turns.end(), turns_.end() - long(tail));
        Q_EMIT dataChanged(index(int(m - tail)), index(int(m - 1)), {TurnIdRole});
    }
}

void TurnList::setActive(std::optional<int> turnId) {
    if (turnId == active_) return;
    const std::optional<int> was = active_;
    // Set before the signals, because a view may call data() from within them and must read the
    // new state for both rows.
    active_ = turnId;
    for (const std::optional<int>& id : {was, active_}) {
        if (!id) continue;
        if (const int row = rowOf(*id); row >= 0) Q_EMIT dataChanged(index(row), index(row), {ActiveRole});
    }
}

int TurnList::rowOf(int turnId) const {
    // Ids are list positions; the scan only covers a list that was built otherwise.
    if (turnId >= 0 && turnId < int(turns_.size()) && turns_[size_t(turnId)].id == turnId) return turnId;
    for (size_t i = 0; i < turns_.size(); ++i)
        if (turns_[i].id == turnId) return int(i);
    return -1;
}

// A flat list: a valid parent is a row, and rows have no children.
int TurnList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(turns_.size()); }

QVariant TurnList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(turns_.size())) return {};
    const Turn& t = turns_[size_t(index.row())];
    switch (role) {
    case TurnIdRole: return t.id;
    case StartRole: return t.start;
    case EndRole: return t.end;
    case SpeakerRole: return t.speaker;
    case NameRole: return speakerDisplayName(t.speaker);
    case ClockRole: return clockText(t.start);
    case Qt::DisplayRole:
    case TextRole: return shownText(t.text);
    // Judged on the shortened text, so a long word beyond the cut does not count.
    case UnbrokenRole: return unbroken(shownText(t.text));
    case MineRole: return t.speaker == QStringLiteral(u"Я");
    // With no active turn the empty optional equals no id, so each row gives false.
    case ActiveRole: return active_ == t.id;
    }
    return {};
}

// QML delegates reach the roles by these names, so a new role needs an entry here as well as a
// case in data().
QHash<int, QByteArray> TurnList::roleNames() const {
    return {{TurnIdRole, "turnId"}, {StartRole, "start"}, {EndRole, "end"},   {SpeakerRole, "speaker"}, {NameRole, "name"},
            {ClockRole, "clock"},   {TextRole, "text"},   {MineRole, "mine"}, {ActiveRole, "active"},
            {UnbrokenRole, "unbroken"}};
}

}  // namespace zelmor
