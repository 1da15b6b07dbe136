#pragma once

#include "CalendarStore.h"
#include "CalendarWatcher.h"
#include "EdsCalendars.h"

#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace zelmor::test {

// A time of the tests' zone (Europe/Berlin).
inline QDateTime local(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// One VEVENT; times are "yyyyMMddTHHmmss" of Europe/Berlin, or dates ("yyyyMMdd") for all-day.
inline QString vevent(const QString& uid, const QString& summary, const QString& start, const QString& end,
                      const QString& more = {}) {
    auto time = [](const char* name, const QString& value) {
        if (value.size() == 8) return QStringLiteral("%1;VALUE=DATE:%2\n").arg(QLatin1String(name), value);
        return QStringLiteral("%1;TZID=Europe/Berlin:%2\n").arg(QLatin1String(name), value);
    };
    QString text = QStringLiteral("BEGIN:VEVENT\n");
    if (!uid.isEmpty()) text += QStringLiteral("UID:") + uid + QLatin1Char('\n');
    if (!summary.isNull()) text += QStringLiteral("SUMMARY:") + summary + QLatin1Char('\n');
    text += time("DTSTART", start) + time("DTEND", end) + more;
    if (!more.isEmpty() && !more.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    return text + QStringLiteral("END:VEVENT");
}

inline QString vcalendar(const QStringList& events) {
    return QStringLiteral("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//zelmor tests//EN\n") + events.join(QLatin1Char('\n')) +
           QStringLiteral("\nEND:VCALENDAR");
}

// A watcher on the private calendar server with a clock the test sets, and settings of its own.
class CalendarTest : public ::testing::Test {
protected:
    CalendarTest() : settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat) {}

    std::unique_ptr<CalendarWatcher> makeWatcher() {
        auto watcher = std::make_unique<CalendarWatcher>(settings);
        watcher->setClock([this] { return clock; });
        return watcher;
    }

    // Waits for a condition with a limit far above what the server needs.
    template <typename Condition>
    static bool waitFor(Condition condition) {
        return QTest::qWaitFor(condition, 30000);
    }

    // Waits until the store holds `count` events of the window around the clock's day, without
    // starting the watcher (its refresh asks for that window).
    bool waitForEvents(CalendarWatcher& watcher, qsizetype count) {
        if (!waitFor([&] { return watcher.store().connected(); })) return false;
        watcher.refresh();
        return waitFor([&] {
            const calendar::SnapshotPtr& s = watcher.store().snapshot();
            return s->from < clock && s->to > clock && s->events.size() == count;
        });
    }

    QTemporaryDir dir;
    QSettings settings;
    EdsCalendars eds;
    QDateTime clock = local(2025, 3, 4, 12, 0);
};

}  // namespace zelmor::test
