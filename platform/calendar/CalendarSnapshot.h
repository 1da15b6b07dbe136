#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace zelmor::calendar {

// One event calendar as the calendar server lists it.
struct Calendar {
    QString id;                      // the source's unique id
    QString title;                   // the source's display name
    std::optional<QString> account;  // the display name of the parent source; none without a parent
    int accountType = -1;            // the kind of the calendar's backend (see CalendarStore.h); -1 without a parent
    QString color;                   // "#rrggbb" as the source gives it; empty without one

    friend bool operator==(const Calendar&, const Calendar&) = default;
};

// One ATTENDEE of an event.
struct Attendee {
    enum class Kind { Unknown, Person, Group, Room, Resource };

    std::optional<QString> name;  // the CN parameter
    QString url;                  // the property's value, usually "mailto:" and an address
    Kind kind = Kind::Unknown;    // the CUTYPE parameter
    bool declined = false;        // PARTSTAT is DECLINED
    bool currentUser = false;     // its address is one of the user's own

    friend bool operator==(const Attendee&, const Attendee&) = default;
};

// One occurrence of an event: a single event, one instance of a recurring event (a detached,
// moved instance included) or an instance without its series.
struct Event {
    QString calendarId;
    QString uid;           // shared by every instance of a series; empty when the event has none
    QString recurrenceId;  // the instance's recurrence id in UTC ("yyyyMMddTHHmmssZ"); empty for a single event
    std::optional<QString> title;
    QDateTime start;  // UTC; an all-day event runs from local midnight to local midnight
    QDateTime end;
    bool allDay = false;
    bool cancelled = false;
    std::optional<QString> url;
    std::optional<QString> location;
    std::optional<QString> notes;
    QList<Attendee> attendees;
    // The worker numbers every event it reads anew: an event that keeps its number from one
    // snapshot to the next has not changed.
    quint64 serial = 0;

    friend bool operator==(const Event&, const Event&) = default;
};

// What the worker last read. `calendars` are in the store's order (by id); `events` are every
// instance that overlaps the window, of every listed calendar, sorted by start, end, the
// calendar's place in `calendars`, uid and recurrence id.
struct Snapshot {
    bool connected = false;  // the source registry answers
    QDateTime from;          // the window the events were read for
    QDateTime to;
    QList<Calendar> calendars;
    QList<Event> events;
    quint64 generation = 0;  // grows with every snapshot the worker posts
};

using SnapshotPtr = std::shared_ptr<const Snapshot>;

}  // namespace zelmor::calendar
