#include "TurnList.h"

#include "TextHelpers.h"

namespace zelmor {

void TurnList::setTurns(const std::vector<Turn>& turns) {
    beginResetModel();
    turns_ = turns;
    endResetModel();
}

void TurnList::setActive(std::optional<int> turnId) {
    if (turnId == active_) return;
    const std::optional<int> was = active_;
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
    case TextRole: return t.text;
    case MineRole: return t.speaker == QStringLiteral(u"Я");
    case ActiveRole: return active_ == t.id;
    }
    return {};
}

QHash<int, QByteArray> TurnList::roleNames() const {
    return {{TurnIdRole, "turnId"}, {StartRole, "start"}, {EndRole, "end"},   {SpeakerRole, "speaker"}, {NameRole, "name"},
            {ClockRole, "clock"},   {TextRole, "text"},   {MineRole, "mine"}, {ActiveRole, "active"}};
}

}  // namespace zelmor
