#pragma once

#include "HistoryFilter.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace zelmor {

class AppModel;

// The rows of the listed calls as the view asks for them: each row's {id, title, summary,
// isEmpty, speakers, info} (its "modelData") is made only when the view builds that row.
class HistoryRows : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    // The listed calls changed: every row anew.
    void reset(const std::vector<CallRecord>* calls, const std::vector<size_t>* indices);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    const std::vector<CallRecord>* calls_ = nullptr;
    const std::vector<size_t>* indices_ = nullptr;
};

// The island's history list for one showing of the tab: which people the menu offers, which
// calls are listed for the search text and the chosen person, how tall the list is and what it
// says when nothing is listed. Everything follows the model's call list at once; each row's state
// follows the transcriber.
class HistoryList : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("AppModel.h")
    Q_PROPERTY(zelmor::AppModel* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // Empty: every person.
    Q_PROPERTY(QString person READ person WRITE setPerson NOTIFY personChanged)
    Q_PROPERTY(QStringList people READ people NOTIFY peopleChanged)
    // One row per listed call ({id, title, summary, isEmpty, speakers, info} as its modelData),
    // in the model's order, newest first.
    Q_PROPERTY(QAbstractItemModel* rows READ rows CONSTANT)
    Q_PROPERTY(double listHeight READ listHeight NOTIFY listChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY listChanged)
    // Grows whenever a call's processing state may have changed.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
public:
    explicit HistoryList(QObject* parent = nullptr);

    AppModel* model() const;
    void setModel(AppModel* model);
    QString query() const { return query_; }
    void setQuery(const QString& query);
    QString person() const { return person_; }
    void setPerson(const QString& person);

    QStringList people() const;
    QAbstractItemModel* rows() { return &rows_; }
    double listHeight() const;
    QString emptyText() const;
    int revision() const { return revision_; }

    // The state pill's status of a listed call: {kind, percent, message}.
    Q_INVOKABLE QVariantMap statusOf(const QString& id, int revision) const;

Q_SIGNALS:
    void modelChanged();
    void queryChanged();
    void personChanged();
    void listChanged();
    // Only a new call list changes the people: a keystroke leaves the menu alone.
    void peopleChanged();
    void revisionChanged();

private Q_SLOTS:
    void bump();

private:
    int matchCount() const { return int(matches_.indices().size()); }
    // The matches and the rows after a change of the list, the query or the person.
    void refilter(bool newList);

    QPointer<AppModel> model_;
    HistoryMatches matches_;
    HistoryRows rows_;
    QString query_;
    QString person_;
    int revision_ = 0;
};

}  // namespace zelmor
