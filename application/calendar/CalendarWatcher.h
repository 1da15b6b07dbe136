#pragma once

#include "CalendarInfo.h"
#include "CalendarSnapshot.h"
#include "Meeting.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

class QSettings;
class QTimer;

namespace zelmor {

namespace calendar {
class CalendarStore;
}

// The program's one view of the user's calendars: today's meetings that are not over yet, the
// calendars with their accounts, the accounts it watches, and whether the calendars can be read.
// Lives on the main thread; it reads the store's snapshot only, so nothing here waits for the
// calendar server. Every time it uses comes from its clock, which tests replace.
class CalendarWatcher : public QObject {
    Q_OBJECT
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(QList<zelmor::Meeting> today READ today NOTIFY todayChanged)
    Q_PROPERTY(QStringList sources READ sources NOTIFY sourcesChanged)
    Q_PROPERTY(QList<zelmor::CalendarInfo> calendars READ calendars NOTIFY calendarsChanged)
    Q_PROPERTY(QStringList off READ offList NOTIFY offChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    // The access states; only FullAccess lets the watcher read. Here the calendar server has no
    // permission prompt: the state is FullAccess while its source registry answers and
    // NotDetermined while it does not.
    enum Status { NotDetermined = 0, Restricted = 1, Denied = 2, FullAccess = 3, WriteOnly = 4 };
    Q_ENUM(Status)

    // One row of the call services: a lower-case host (some with the start of a path) and the name.
    struct Service {
        QString fragment;
        QString name;
    };

    using Clock = std::function<QDateTime()>;

    // Reads "calendars.off" from `defaults`, which must outlive the watcher, and makes its store.
    explicit CalendarWatcher(QSettings& defaults, QObject* parent = nullptr);
    ~CalendarWatcher() override;

    int status() const { return status_; }
    const QList<Meeting>& today() const { return today_; }
    const QStringList& sources() const { return sources_; }
    const QList<CalendarInfo>& calendars() const { return calendars_; }
    const std::set<QString>& off() const { return off_; }
    QStringList offList() const;
    // The diagnostic line last written to the log.
    const QString& logged() const { return logged_; }
    bool isDemo() const { return isDemo_; }
    // When the watcher last asked the calendar servers for news.
    const QDateTime& refreshedAt() const { return refreshedAt_; }
    bool refreshing() const { return refreshing_; }
    calendar::CalendarStore& store() const { return *store_; }
    // The 15-second timer; null before start().
    QTimer* timer() const { return timer_; }
    // The keys of the meetings already announced through onSoon; it only grows.
    const std::set<QString>& reminded() const { return reminded_; }

    // Called for a meeting that is about to start, once per meeting and start.
    std::function<void(const Meeting&)> onSoon;

    // The clock; the default is the system's.
    void setClock(Clock clock);
    QDateTime now() const;

    // Starts the 15-second timer and the store's change notice, then refreshes once.
    void start();
    // Reads the store's snapshot again and publishes what changed.
    void refresh();
    // Asks the calendar servers for news and reads again 2 s later; unless forced, at most once in 30 s.
    Q_INVOKABLE void reload(bool force = false);
    // Connects to the calendar server again, then publishes the state and refreshes.
    QCoro::Task<> requestAccess();
    // requestAccess for the views, which cannot await it.
    Q_INVOKABLE void askAccess();
    // What a view says when connecting left the calendars unreadable.
    static QString unavailableText();
    // Switches one calendar on or off, stores the switched-off set and refreshes.
    Q_INVOKABLE void setEnabled(const QString& calendarId, bool on);

    // The meetings of the switched-on calendars that overlap [from, to), in the store's order.
    QList<Meeting> events(const QDateTime& from, const QDateTime& to) const;
    // The event as a meeting; none for an all-day, cancelled or declined event.
    static std::optional<Meeting> meeting(const calendar::Event& event);

    static const QList<Service>& meetingServices();
    // The name of the first service whose fragment the text contains, ignoring case.
    static std::optional<QString> serviceName(const QString& text);
    // Host and path of the first link in the text that belongs to a known service.
    static std::optional<QString> serviceLink(const QString& text);

    // The meeting on now or within 300 s that looks most like a call; reads no state.
    static std::optional<Meeting> pick(const QList<Meeting>& meetings, const QDateTime& now);
    // pick over the next 300 s of the switched-on calendars; none without access.
    std::optional<Meeting> currentMeeting() const;
    // The key under which a meeting is announced once: its id and its start in UTC.
    static QString reminderKey(const Meeting& meeting);

    // Shows fixed calendars and up to three fixed meetings instead of the store's, for good.
    Q_INVOKABLE void loadDemo(int count);

Q_SIGNALS:
    void statusChanged();
    void todayChanged();
    void sourcesChanged();
    void calendarsChanged();
    void offChanged();
    void refreshingChanged();

private:
    // What the watcher makes of one event of the snapshot, once per reading of that event.
    struct Mapped {
        std::optional<Meeting> meeting;
        bool call = false;
        QString logPiece;  // its part of the diagnostic line; empty until needed
    };

    void setStatus(int status, bool always = false);
    void setToday(QList<Meeting> today);
    void publishCalendars(const calendar::Snapshot& snapshot);
    void writeDiagnostic(const calendar::Snapshot& snapshot, const std::vector<qsizetype>& today,
                         const QDateTime& dayStart, const QDateTime& dayEnd, const QDateTime& now);
    void remind();
    void finishReload();
    void storeOff();
    // The snapshot's events of the switched-on calendars that overlap [from, to] and give a meeting.
    std::vector<qsizetype> eventIndices(const QDateTime& from, const QDateTime& to) const;
    Mapped& mapped(qsizetype index) const;

    int status_ = NotDetermined;
    QList<Meeting> today_;
    QStringList sources_;
    QList<CalendarInfo> calendars_;
    std::set<QString> off_;
    QString logged_;
    bool isDemo_ = false;
    QDateTime refreshedAt_;
    bool refreshing_ = false;
    calendar::CalendarStore* store_ = nullptr;
    QTimer* timer_ = nullptr;
    std::set<QString> reminded_;

    QSettings& defaults_;
    Clock clock_;
    mutable calendar::SnapshotPtr mappedFor_;
    mutable std::vector<std::shared_ptr<Mapped>> mapped_;             // by index in mappedFor_
    mutable std::unordered_map<quint64, std::shared_ptr<Mapped>> bySerial_;  // kept from snapshot to snapshot
};

}  // namespace zelmor
