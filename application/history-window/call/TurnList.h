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
    enum Role {
        TurnIdRole = Qt::UserRole + 1,
        StartRole,
        EndRole,
        SpeakerRole,
        NameRole,
        ClockRole,
        TextRole,
        MineRole,
        ActiveRole,
        UnbrokenRole
    };

    // A row draws no more of a turn's text than this, ended by "…": some 40 minutes of talk
    // without a pause, far past what a reader takes in one bubble, while a damaged file's
    // megabytes would hold the window's layout for minutes.
    static constexpr qsizetype shownCharacters = 50000;
    // A run without a blank longer than this is broken anywhere: looking for the end of a word
    // costs Qt's line layout the length of the run on every line.
    static constexpr qsizetype longestWord = 500;
    // The text a row shows, and whether it holds a run longer than longestWord.
    static QString shownText(const QString& text);
    static bool unbroken(const QString& shown);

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
