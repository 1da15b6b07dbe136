#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace zelmor {

class AppModel;

// The island's history list for one showing of the tab: which people the menu offers, which
// calls are listed for the search text and the chosen person, how tall the list is and what it
// says when nothing is listed. Everything follows the model's call list at once; each row's state
// follows the transcriber.
class HistoryList : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // Empty: every person.
    Q_PROPERTY(QString person READ person WRITE setPerson NOTIFY personChanged)
    Q_PROPERTY(QStringList people READ people NOTIFY listChanged)
    // [{id, title, summary, isEmpty, speakers, info}] in the model's order, newest first.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY listChanged)
    Q_PROPERTY(double listHeight READ listHeight NOTIFY listChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY listChanged)
    // Grows whenever a call's processing state may have changed.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
public:
    explicit HistoryList(QObject* parent = nullptr);

    QObject* modelObject() const;
    void setModel(QObject* model);
    QString query() const { return query_; }
    void setQuery(const QString& query);
    QString person() const { return person_; }
    void setPerson(const QString& person);

    QStringList people() const;
    QVariantList rows() const;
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
    void revisionChanged();

private Q_SLOTS:
    void bump();

private:
    int matchCount() const;

    QPointer<AppModel> model_;
    QString query_;
    QString person_;
    int revision_ = 0;
};

}  // namespace zelmor
