#pragma once

#include "TextSearch.h"

#include <QAbstractListModel>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace zelmor {

struct CallRecord;

// The history window's sidebar: the five page entries, then the calls that match the search,
// grouped by day, newest day first. Every change of its inputs is applied as row insertions,
// removals, moves and data changes, never as a reset: a reset would destroy a row's open title
// field. Main thread.
class SidebarModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // The day the headers are written against, as "yyyy-MM-dd"; bound by the section headers.
    Q_PROPERTY(QString today READ todayKey NOTIFY todayChanged)
    // The page entries' rows come first; the calls start at this row.
    Q_PROPERTY(int entryCount READ entryCount CONSTANT)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,  // "entry" or "call"
        IdRole,                       // the anchor or the folder name
        IconRole,
        TitleRole,
        BadgeRole,  // 0: none
        LiveRole,   // the first entry while a recording runs
        ElapsedRole,
        DayRole,  // the section: "yyyy-MM-dd" of a call's day; empty for the entries
        SummaryRole,
        TimeRole,  // start time and length: "14:05 · 12 мин"
        SpeakersRole,
        IsEmptyRole,
        BytesRole,
    };

    struct Entry {
        QString anchor, icon, title;
    };
    static const std::vector<Entry>& entries();
    static int entryCount() { return int(entries().size()); }

    using Clock = std::function<QDateTime()>;
    explicit SidebarModel(QObject* parent = nullptr);
    ~SidebarModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Inputs.
    void setCalls(std::vector<CallRecord> calls);
    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    void setTrashCount(int count);
    void setRecording(bool recording);
    void setElapsed(int seconds);
    // The clock the days are judged by; the system's by default. Takes effect at the next update.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Reads the clock again; the headers follow a new day.
    Q_INVOKABLE void refreshDay();

    // The day heading of a section: "Сегодня", "Вчера" or the day and month.
    Q_INVOKABLE QString dayTitle(const QString& section) const;
    // The row of an entry's anchor or a shown call's folder name; -1 when there is none.
    Q_INVOKABLE int rowOf(const QString& id) const;
    Q_INVOKABLE QString idAt(int row) const;
    // The calls shown, in order.
    QStringList shownIds() const;
    QString todayKey() const { return today_.toString(Qt::ISODate); }


Q_SIGNALS:
    void queryChanged();
    void todayChanged();

private:
    // A call with what the sidebar works out of it once per list.
    struct CallRow;
    // From the calls before the new list (kept alive meanwhile) to the new list.
    void update();
    // After a change of the search alone, to the new lower-cased query.
    void refilter(const QString& lowerQuery);
    qsizetype find(size_t k, const PlainNeedle& needle, qsizetype from) const;
    void changeEntry(int row);
    QVariant entryData(int row, int role) const;
    QVariant callData(const CallRow& row, int role) const;
    int callRows() const { return splicing_ ? head_ + int(next_.size()) - tail_ : int(rows_.size()); }
    const CallRow& callRow(int i) const { return splicing_ && i >= head_ ? *next_[size_t(tail_ + i - head_)] : *rows_[size_t(i)]; }

    std::vector<CallRow> calls_;  // grouped by day, newest first
    QString query_;
    int trashCount_ = 0;
    bool recording_ = false;
    int elapsed_ = 0;
    Clock clock_;
    QDate today_;
    std::vector<const CallRow*> rows_;  // the shown calls, after the entries
    std::vector<bool> shown_;           // for each of calls_: among rows_, which keeps their order
    // The lower-cased query's place in each of calls_: a longer query is looked for from there on.
    QueryPositions positions_;
    DigestTable table_;  // of calls_
    // What the search reads of each of calls_, side by side rather than inside the records.
    struct Searched {
        QStringView text;
        const TextDigest* digest;
    };
    std::vector<Searched> searched_;
    // While a search's rows are spliced in from the end: the rows are rows_[0, head_) followed by
    // next_[tail_, end), so that no run of rows shifts the ones after it.
    bool splicing_ = false;
    int head_ = 0, tail_ = 0;
    std::vector<const CallRow*> next_;
};

}  // namespace zelmor
