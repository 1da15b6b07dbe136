#pragma once

#include "CalendarSnapshot.h"

#include <QCoroTask>
#include <QObject>
#include <memory>

namespace zelmor::calendar {

// The user's calendars on the calendar server (Evolution Data Server). All talk with the server
// runs on a worker thread with its own GLib main context: it holds the source registry, one
// client and one view per enabled event calendar over the window, and posts a new snapshot to
// the owner's thread on every change. The owner's thread reads only the snapshot and never waits
// for the server.
//
// The user's own addresses, which mark an attendee as the current user, are the calendar
// backend's e-mail address and the addresses of the mail identities, compared without regard to
// case and without "mailto:".
//
// `Calendar::accountType`: 0 local, 1 CalDAV, 2 web calendar, 3 Google, 4 Exchange Web Services,
// 5 Microsoft 365, 6 contacts' birthdays, 7 weather, 8 any other backend.
class CalendarStore : public QObject {
    Q_OBJECT

public:
    // Starts the worker, which connects to the registry at once.
    explicit CalendarStore(QObject* parent = nullptr);
    // Stops the worker and waits for it.
    ~CalendarStore() override;
    CalendarStore(const CalendarStore&) = delete;
    CalendarStore& operator=(const CalendarStore&) = delete;

    // The last snapshot the worker posted; never null (an empty, unconnected one at first).
    const SnapshotPtr& snapshot() const { return snapshot_; }
    bool connected() const { return snapshot_->connected; }

    // The interval whose events the snapshots hold; a change makes the worker read again.
    void setWindow(const QDateTime& from, const QDateTime& to);
    // Asks each calendar's backend to fetch news from its server; returns at once.
    void refreshAccounts();
    // Drops what the worker holds and reads every calendar again.
    void reset();
    // Connects to the registry again when it does not answer; ends when the worker has tried.
    QCoro::Task<> connectAgain();

Q_SIGNALS:
    // A new snapshot is there.
    void changed();
    // The worker has finished an attempt to connect.
    void connectTried();

private:
    struct Worker;
    void receive(SnapshotPtr snapshot);

    SnapshotPtr snapshot_;
    QDateTime from_;
    QDateTime to_;
    std::unique_ptr<Worker> worker_;
};

}  // namespace zelmor::calendar
