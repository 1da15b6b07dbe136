#pragma once

#include "Turn.h"

#include <QAbstractListModel>
#include <optional>
#include <vector>

namespace zelmor {

// The call page's turns as rows of a lazily built list: a view makes only the rows it shows,
// and a move of the active turn touches two rows, not the list.
class TurnList : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TurnIdRole = Qt::UserRole + 1, StartRole, EndRole, SpeakerRole, NameRole, ClockRole, TextRole, MineRole, ActiveRole };

    using QAbstractListModel::QAbstractListModel;

    void setTurns(const std::vector<Turn>& turns);
    void setActive(std::optional<int> turnId);
    // The row of a turn id; -1 when none.
    Q_INVOKABLE int rowOf(int turnId) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<Turn> turns_;
    std::optional<int> active_;
};

}  // namespace zelmor
