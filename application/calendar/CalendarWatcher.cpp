/*
 * Turns the calendar store's latest snapshot into the state the views bind to, and signals a
 * property when its new value differs. refresh() is the centre: the timer, the store's change
 * notice, a finished reload, a reconnection and a switched calendar all lead to it. It picks the
 * day's events through eventIndices(), which gets each event's meeting from mapped(), a cache
 * carried from one snapshot to the next. Positions in the snapshot, not copies of events, pass
 * between these methods, so an index has meaning only for the snapshot it came from.
 */
#include "CalendarWatcher.h"

#include "CalendarLog.h"
#include "CalendarStore.h"
#include "Graphemes.h"
#include "OutsideText.h"

#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <map>

namespace zelmor {

namespace {

const QString offKey = QStringLiteral("calendars.off");
const QString noAccount = QStringLiteral("Другое");

constexpr int tickMs = 15000;
constexpr qint64 sourceRefreshSecs = 300;
constexpr qint64 reloadGapSecs = 30;
constexpr int reloadWaitMs = 2000;
constexpr qint64 longEntrySecs = 14400;

// Whether the event touches the half-open day [from, to). An event ending exactly at `from`
// belongs to the day before, but one of zero length at that moment belongs to this day; the second
// test would lose it, hence the branch of its own.
bool overlapsDay(const calendar::Event& e, const QDateTime& from, const QDateTime& to) {
    if (e.start == e.end) return e.start >= from && e.start < to;
    return e.start < to && e.end > from;
}

// A long entry without anything of a call that is already running goes after the rest.
bool isBackground(const Meeting& m, bool call, const QDateTime& now) {
    // Example: an entry from 09:00 to 18:00 that is no call ranks normally at 08:59 and behind the
    // others at 10:00. One of exactly four hours never counts as long.
    return !call && m.start < now && m.start.secsTo(m.end) > longEntrySecs;
}

qsizetype spaces(const QString& text) {
    return std::count_if(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

}  // namespace

// The refresh time starts in the year 1, so the first refresh with access finds the 300 seconds
// long past and asks the servers at once.
CalendarWatcher::CalendarWatcher(QSettings& defaults, QObject* parent)
    : QObject(parent),
      refreshedAt_(QDate(1, 1, 1).startOfDay(Qt::UTC)),
      store_(new calendar::CalendarStore(this)),
      defaults_(defaults),
      clock_([] { return QDateTime::currentDateTimeUtc(); }) {
    status_ = store_->connected() ? FullAccess : NotDetermined;
    const QStringList stored = defaults_.value(offKey).toStringList();
    off_ = std::set<QString>(stored.begin(), stored.end());
}

CalendarWatcher::~CalendarWatcher() = default;

QStringList CalendarWatcher::offList() const { return QStringList(off_.begin(), off_.end()); }

void CalendarWatcher::setClock(Clock clock) { clock_ = std::move(clock); }

QDateTime CalendarWatcher::now() const { return clock_(); }

// Call it once: another call would add a second timer and connect the change notice twice.
void CalendarWatcher::start() {
    timer_ = new QTimer(this);
    timer_->setInterval(tickMs);
    connect(timer_, &QTimer::timeout, this, &CalendarWatcher::refresh);
    timer_->start();
    connect(store_, &calendar::CalendarStore::changed, this, &CalendarWatcher::refresh);
    refresh();
}

// With `always` the signal goes out even when the state is the same, so a view that asked for
// access hears of an attempt that changed nothing.
void CalendarWatcher::setStatus(int status, bool always) {
    if (status == status_ && !always) return;
    status_ = status;
    Q_EMIT statusChanged();
}

void CalendarWatcher::refresh() {
    if (isDemo_) return;
    setStatus(store_->connected() ? FullAccess : NotDetermined);
    // Without access the lists published earlier stay as they are.
    if (status_ != FullAccess) return;

    // Times are compared in UTC: a comparison across time specs costs a time-zone lookup.
    const QDateTime now = this->now().toUTC();
    // reload() sets the same time, so a reload by hand also puts off this periodic request.
    if (refreshedAt_.secsTo(now) > sourceRefreshSecs) {
        refreshedAt_ = now;
        store_->refreshAccounts();
    }

    // The day is the user's local one, and its end is the next day's start rather than 24 hours
    // on, since a day with a clock change lasts 23 or 25 hours.
    const QDate day = now.toLocalTime().date();
    const QDateTime dayStart = day.startOfDay().toUTC();
    const QDateTime dayEnd = day.addDays(1).startOfDay().toUTC();
    // A day on either side: all-day events and time zones put instances across the day's edges.
    store_->setWindow(day.addDays(-1).startOfDay().toUTC(), day.addDays(2).startOfDay().toUTC());
    const calendar::SnapshotPtr snapshot = store_->snapshot();

    struct Entry {
        qsizetype index;
        bool background;
    };
    std::vector<Entry> entries;
    for (qsizetype i : eventIndices(dayStart, dayEnd)) {
        const Mapped& m = mapped(i);
        // eventIndices() takes both ends in, so the strict tests here drop a meeting that ends
        // exactly now or starts exactly at the next midnight.
        if (!(m.meeting->end > now) || !(m.meeting->start < dayEnd)) continue;
        entries.push_back({i, isBackground(*m.meeting, m.call, now)});
    }
    // Background entries go last, and each group runs by start. Being stable, the sort keeps the
    // snapshot's order for equal starts, so the list doesn't change from pass to pass without
    // cause.
    std::stable_sort(entries.begin(), entries.end(), [this](const Entry& a, const Entry& b) {
        if (a.background != b.background) return b.background;
        return mapped(a.index).meeting->start < mapped(b.index).meeting->start;
    });
    QList<Meeting> today;
    std::vector<qsizetype> shown;
    today.reserve(qsizetype(entries.size()));
    for (const Entry& e : entries) {
        today.append(*mapped(e.index).meeting);
        shown.push_back(e.index);
    }
    setToday(std::move(today));

    publishCalendars(*snapshot);
    writeDiagnostic(*snapshot, shown, dayStart, dayEnd, now);
    remind();
}

void CalendarWatcher::setToday(QList<Meeting> today) {
    if (today == today_) return;
    today_ = std::move(today);
    Q_EMIT todayChanged();
}

void CalendarWatcher::publishCalendars(const calendar::Snapshot& snapshot) {
    QList<CalendarInfo> infos;
    for (const calendar::Calendar& c : snapshot.calendars) {
        const QColor color(c.color);
        // A calendar without a colour of its own is drawn grey.
        // Names the calendar server was given, from a subscription too.
        infos.append({c.id, outsideText(c.title, bounds::title),
                      outsideText(c.account.value_or(noAccount), bounds::title),
                      color.isValid() ? color : QColor(Qt::gray)});
    }
    // The id settles equal titles, so calendars arriving in another order compare equal below and
    // raise no signal.
    std::sort(infos.begin(), infos.end(), [](const CalendarInfo& a, const CalendarInfo& b) {
        if (a.account != b.account) return a.account < b.account;
        if (a.title != b.title) return a.title < b.title;
        return a.id < b.id;
    });
    if (infos != calendars_) {
        calendars_ = infos;
        Q_EMIT calendarsChanged();
    }

    // Built on every pass, because switching a calendar off changes these lines while the calendar
    // list stays equal. Accounts with the same title share one line, such as "Name: A, B".
    std::map<QString, QStringList> groups;
    for (const CalendarInfo& c : infos)
        if (!off_.count(c.id)) groups[c.account].append(c.title);
    QStringList lines;
    for (auto& [account, titles] : groups) {
        titles.sort();
        lines.append(account + QStringLiteral(": ") + titles.join(QStringLiteral(", ")));
    }
    lines.sort();
    if (lines != sources_) {
        sources_ = lines;
        Q_EMIT sourcesChanged();
    }
}

void CalendarWatcher::writeDiagnostic(const calendar::Snapshot& snapshot, const std::vector<qsizetype>& today,
                                      const QDateTime& dayStart, const QDateTime& dayEnd, const QDateTime& now) {
    std::map<int, int> types;
    // Calendars without an account are counted under -1.
    for (const calendar::Calendar& c : snapshot.calendars) ++types[c.account ? c.accountType : -1];
    QStringList typeTexts;
    for (const auto& [type, count] : types)
        typeTexts.append(QString::number(type) + QStringLiteral("×") + QString::number(count));
    typeTexts.sort();

    // These counts take in events of switched-off calendars and events that give no meeting, so
    // they can exceed the number shown. An all-day event is never counted as not over.
    int dayEvents = 0, allDay = 0, notOver = 0;
    for (const calendar::Event& e : snapshot.events) {
        if (!overlapsDay(e, dayStart, dayEnd)) continue;
        ++dayEvents;
        if (e.allDay) ++allDay;
        else if (e.end > now) ++notOver;
    }
    const auto calls = std::count_if(today.begin(), today.end(), [this](qsizetype i) { return mapped(i).call; });

    QString line = QStringLiteral("календарей ") + QString::number(snapshot.calendars.size()) +
                   QStringLiteral(" (тип×число: ") + typeTexts.join(QLatin1Char(' ')) +
                   QStringLiteral("), событий сегодня ") + QString::number(dayEvents) +
                   QStringLiteral(", на весь день ") + QString::number(allDay) + QStringLiteral(", ") +
                   QStringLiteral("ещё не закончились ") + QString::number(notOver) + QStringLiteral(", показываю ") +
                   QString::number(qsizetype(today.size())) + QStringLiteral(", из них звонки ") +
                   QString::number(calls);
    for (qsizetype i : today) {
        Mapped& m = mapped(i);
        // Only the start, the title's length, its spaces and the call mark are logged, not the
        // title itself. The piece is kept with the mapped event, so it is built once per reading
        // of that event.
        if (m.logPiece.isEmpty()) {
            const QString& title = m.meeting->title;
            m.logPiece = QStringLiteral(" [") +
                         QLocale().toString(m.meeting->start.toLocalTime().time(), QLocale::ShortFormat) +
                         QStringLiteral(" букв ") + QString::number(graphemeCount(title)) + QStringLiteral(" пробелов ") +
                         QString::number(spaces(title)) + QStringLiteral(" звонок ") +
                         (m.call ? QStringLiteral(u"да") : QStringLiteral(u"нет")) + QStringLiteral("]");
        }
        line += m.logPiece;
    }
    // refresh() comes here at least every 15 seconds while there is access; an unchanged line is
    // not logged again.
    if (line == logged_) return;
    logged_ = line;
    logLine(calendarLog(), line);
}

void CalendarWatcher::reload(bool force) {
    // `force` lifts only the 30-second gap: a reload without access or during another one is still
    // ignored.
    if (status_ != FullAccess || refreshing_) return;
    const QDateTime now = this->now();
    if (!force && refreshedAt_.secsTo(now) <= reloadGapSecs) return;
    refreshing_ = true;
    Q_EMIT refreshingChanged();
    refreshedAt_ = now;
    store_->refreshAccounts();
    // With the watcher as context, the call is dropped if the watcher is destroyed while waiting.
    QTimer::singleShot(reloadWaitMs, this, &CalendarWatcher::finishReload);
}

void CalendarWatcher::finishReload() {
    store_->reset();
    refresh();
    // Cleared after the refresh, so the new lists are already published when views learn that
    // reloading has ended.
    refreshing_ = false;
    Q_EMIT refreshingChanged();
}

QCoro::Task<> CalendarWatcher::requestAccess() {
    QPointer<CalendarWatcher> self(this);
    QCoro::Task<> connecting = store_->connectAgain();
    co_await std::move(connecting);
    // The watcher may be destroyed during the wait; no member may be touched before this check.
    if (!self) co_return;
    setStatus(store_->connected() ? FullAccess : NotDetermined, true);
    refresh();
}

void CalendarWatcher::askAccess() {
    // A dropped task runs on to its end.
    QCoro::Task<> running = requestAccess();
}

QString CalendarWatcher::unavailableText() {
    return QStringLiteral(u"Календари недоступны: служба календарей системы (evolution-data-server) не отвечает. "
                          u"Установи или запусти её и попробуй ещё раз.");
}

// In a demo the switch changes and is signalled, but nothing is stored. The set must change before
// refresh(), which reads it to choose events.
void CalendarWatcher::setEnabled(const QString& calendarId, bool on) {
    if (on) off_.erase(calendarId);
    else off_.insert(calendarId);
    Q_EMIT offChanged();
    if (isDemo_) return;
    storeOff();
    refresh();
}

void CalendarWatcher::storeOff() {
    defaults_.setValue(offKey, offList());
    defaults_.sync();
}

QList<Meeting> CalendarWatcher::events(const QDateTime& from, const QDateTime& to) const {
    QList<Meeting> result;
    for (qsizetype i : eventIndices(from, to)) result.append(*mapped(i).meeting);
    return result;
}

// The set of calendars comes from the snapshot, so an event whose calendar isn't listed there is
// left out. The meeting is looked up last, and so is made only for events within the range.
// Example: for 10:00 to 10:05, an event that ended at 10:00 and one that starts at 10:05 both
// count.
std::vector<qsizetype> CalendarWatcher::eventIndices(const QDateTime& fromTime, const QDateTime& toTime) const {
    const QDateTime from = fromTime.toUTC(), to = toTime.toUTC();
    const calendar::SnapshotPtr& snapshot = store_->snapshot();
    QSet<QString> on;
    for (const calendar::Calendar& c : snapshot->calendars)
        if (!off_.count(c.id)) on.insert(c.id);
    std::vector<qsizetype> result;
    if (on.isEmpty()) return result;
    // Both ends count: the choice and the reminders take a meeting that starts exactly at `to`.
    for (qsizetype i = 0; i < snapshot->events.size(); ++i) {
        const calendar::Event& e = snapshot->events[i];
        if (e.start > to || e.end < from || !on.contains(e.calendarId)) continue;
        if (mapped(i).meeting) result.push_back(i);
    }
    return result;
}

// The index must lie within the store's current snapshot. A result is made on first use and found
// again by the event's serial when a new snapshot moves it to another position. Don't hold the
// reference across a change of snapshot: an entry whose serial is gone is released.
CalendarWatcher::Mapped& CalendarWatcher::mapped(qsizetype index) const {
    const calendar::SnapshotPtr& snapshot = store_->snapshot();
    if (mappedFor_ != snapshot) {
        // Events the worker did not read again keep what was made of them.
        mappedFor_ = snapshot;
        mapped_.assign(std::size_t(snapshot->events.size()), nullptr);
        std::unordered_map<quint64, std::shared_ptr<Mapped>> kept;
        for (qsizetype i = 0; i < snapshot->events.size(); ++i) {
            const quint64 serial = snapshot->events[i].serial;
            if (auto found = bySerial_.find(serial); found != bySerial_.end()) {
                mapped_[std::size_t(i)] = found->second;
                kept.emplace(serial, found->second);
            }
        }
        // Only serials present in the new snapshot are carried over, so the cache doesn't grow
        // with events long gone.
        bySerial_ = std::move(kept);
    }
    std::shared_ptr<Mapped>& slot = mapped_[std::size_t(index)];
    if (!slot) {
        slot = std::make_shared<Mapped>();
        slot->meeting = meeting(snapshot->events[index]);
        // An event that gives no meeting is cached too, with `call` false, so it isn't tried
        // again.
        slot->call = slot->meeting && countsAsCall(*slot->meeting);
        bySerial_.emplace(snapshot->events[index].serial, slot);
    }
    return *slot;
}

}  // namespace zelmor
