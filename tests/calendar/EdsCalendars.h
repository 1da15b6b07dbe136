#pragma once

#include <QString>
#include <map>

typedef struct _ESourceRegistry ESourceRegistry;
typedef struct _ECalClient ECalClient;

namespace zelmor::test {

// The test's own hand on the private calendar server: it writes events from iCalendar text and
// adds and removes calendars, the way another calendar program would. Every call waits for the
// server and throws std::runtime_error when it refuses.
class EdsCalendars {
public:
    EdsCalendars();
    ~EdsCalendars();
    EdsCalendars(const EdsCalendars&) = delete;
    EdsCalendars& operator=(const EdsCalendars&) = delete;

    // One VEVENT, or a VCALENDAR of them; an event with RECURRENCE-ID becomes a detached
    // instance of its series.
    void add(const QString& calendar, const QString& ics);
    // Replaces an event (a whole series unless the text has a RECURRENCE-ID).
    void modify(const QString& calendar, const QString& ics);
    void remove(const QString& calendar, const QString& uid);
    // Removes every event of the calendar.
    void clear(const QString& calendar);

    // A new local calendar under `parent`; returns its id.
    QString createCalendar(const QString& title, const QString& parent = QStringLiteral("local-stub"));
    void removeCalendar(const QString& id);

private:
    ECalClient* client(const QString& calendar);

    ESourceRegistry* registry_ = nullptr;
    std::map<QString, ECalClient*> clients_;
};

}  // namespace zelmor::test
