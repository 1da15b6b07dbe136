// A day of 200 events in 10 calendars on a private calendar server (run it through
// scripts/with-eds.sh): the main thread's time per refresh of the watcher, with the snapshot
// unchanged and right after a change, against the target of 1 ms. The server's work runs on the
// store's worker thread and is not counted.
#include "CalendarStore.h"
#include "CalendarWatcher.h"
#include "EdsCalendars.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace zelmor;

namespace {

constexpr int calendars = 10;
constexpr int perCalendar = 20;
constexpr double targetMs = 1.0;

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest rank on a sorted copy, so the caller's samples keep their order. The index p * (n - 1)
// is rounded: for 30 samples and p = 0.95, 27.55 + 0.5 gives index 28, the second largest, and p =
// 1.0 gives the maximum. The list must not be empty, since v.size() - 1 would wrap around.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// The quoted T and Z are literal letters in the format. The Z marks UTC, so the time has to be
// converted before it is formatted.
QString stamp(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")); }

// An event of a working day: some with people, links and a description of HTML, some repeating.
QString event(int calendar, int i, const QDateTime& dayStart, const QString& title) {
    // Half-hour slots from 8:00, each calendar shifted by one more minute. Event 19 of calendar 9
    // starts 9 h 39 min after 8:00, at 17:39, and ends at 18:09, so the whole set stays within the
    // day.
    const QDateTime start = dayStart.addSecs(8 * 3600 + qint64(i) * 1800 + calendar * 60);
    QString text = QStringLiteral("BEGIN:VEVENT\nUID:c%1-e%2\nSUMMARY:%3\nDTSTART:%4\nDTEND:%5\n")
                       .arg(calendar)
                       .arg(i)
                       .arg(title, stamp(start), stamp(start.addSecs(1800)));
    if (i % 3 == 0)
        text += QStringLiteral("URL:https://zoom.us/j/%1%2?pwd=x\n").arg(calendar).arg(i);
    if (i % 4 == 1)
        text += QStringLiteral("DESCRIPTION:<p>Повестка: <a href=\"https://teams.microsoft.com/l/meetup-join/%1\">"
                               "войти</a> или https://example.org/agenda/%1</p>\n")
                    .arg(i);
    // A daily rule puts one occurrence on each day, so a repeating event still counts once today
    // and the expected total holds.
    if (i % 5 == 2) text += QStringLiteral("RRULE:FREQ=DAILY;COUNT=30\n");
    for (int a = 0; a < i % 6; ++a)
        text += QStringLiteral("ATTENDEE;CN=Участник %1;PARTSTAT=ACCEPTED:mailto:person%1@example.org\n").arg(a);
    return text + QStringLiteral("END:VEVENT");
}

// Polls from a 5 ms timer inside an event loop, so that queued signals and timers keep running
// meanwhile. The condition is tested before the loop, to skip it when already met, and once more
// at the end, so one that comes true at the limit still counts.
template <typename Condition>
bool waitFor(Condition condition, int limitMs = 60000) {
    QEventLoop loop;
    QTimer tick;
    const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (condition() || Clock::now() > until) loop.quit();
    });
    tick.start(5);
    if (!condition()) loop.exec();
    return condition();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    const QDate day = QDate::currentDate();
    const QDateTime dayStart = day.startOfDay();
    // A fixed 7:00, an hour before the first event, keeps the figures independent of the time of
    // day the bench is run.
    const QDateTime now = dayStart.addSecs(7 * 3600);

    test::EdsCalendars eds;
    std::vector<QString> ids;
    for (int c = 0; c < calendars; ++c) {
        ids.push_back(eds.createCalendar(QStringLiteral("Календарь %1").arg(c + 1)));
        for (int i = 0; i < perCalendar; ++i)
            eds.add(ids.back(), event(c, i, dayStart, QStringLiteral("Созвон %1-%2").arg(c).arg(i)));
    }

    CalendarWatcher watcher(settings);
    watcher.setClock([now] { return now; });
    Clock::time_point changeStart;
    std::vector<double> afterChange;
    // Around the watcher's own reaction to a new snapshot: the first slot runs before it, the second after.
    QObject::connect(&watcher.store(), &calendar::CalendarStore::changed, [&] { changeStart = Clock::now(); });
    // Must stay between the two connections: directly connected slots run in the order of
    // connection, and the measurement brackets the watcher's own slot.
    watcher.start();
    QObject::connect(&watcher.store(), &calendar::CalendarStore::changed,
                     [&] { afterChange.push_back(ms(Clock::now() - changeStart)); });

    const auto loading = Clock::now();
    const int expected = calendars * perCalendar;
    if (!waitFor([&] { return watcher.today().size() == expected; })) {
        std::fprintf(stderr, "the day did not load: %lld of %d meetings\n", (long long)watcher.today().size(), expected);
        return 1;
    }
    std::printf("calendar bench: %d events in %d calendars loaded by the worker in %.0f ms\n", expected, calendars,
                ms(Clock::now() - loading));

    std::vector<double> steady;
    for (int i = 0; i < 300; ++i) {
        const auto t = Clock::now();
        watcher.refresh();
        steady.push_back(ms(Clock::now() - t));
    }

    // Drops the samples taken while the day was loading, so that only the edits below are
    // measured.
    afterChange.clear();
    const int changes = 30;
    for (int i = 0; i < changes; ++i) {
        // Read before the edit; read afterwards, it could already be the new generation and the
        // wait would run out.
        const quint64 generation = watcher.store().snapshot()->generation;
        // Rewrites event 1 under its old UID, going round the calendars: change 12 goes to
        // calendar 2. The number in the title tells this edit from earlier ones.
        eds.modify(ids[std::size_t(i % calendars)],
                   event(i % calendars, 1, dayStart, QStringLiteral("Созвон, правка %1").arg(i)));
        if (!waitFor([&] { return watcher.store().snapshot()->generation != generation &&
                                  watcher.today().contains(watcher.today().value(0)) &&
                                  std::any_of(watcher.today().begin(), watcher.today().end(), [&](const Meeting& m) {
                                      return m.title == QStringLiteral("Созвон, правка %1").arg(i);
                                  }); })) {
            std::fprintf(stderr, "change %d did not arrive\n", i);
            return 1;
        }
    }

    std::printf("refresh, snapshot unchanged: median %.3f ms, p95 %.3f ms, max %.3f ms (target <= %.1f ms)\n",
                percentile(steady, 0.5), percentile(steady, 0.95), percentile(steady, 1.0), targetMs);
    std::printf("refresh on a new snapshot:   median %.3f ms, p95 %.3f ms, max %.3f ms over %zu snapshots (target <= %.1f ms)\n",
                percentile(afterChange, 0.5), percentile(afterChange, 0.95), percentile(afterChange, 1.0),
                afterChange.size(), targetMs);
    // Only the medians decide; p95 and the maximum are just printed. A missed target exits with 1,
    // as do a failed load and a change that did not arrive.
    const bool met = percentile(steady, 0.5) <= targetMs && percentile(afterChange, 0.5) <= targetMs;
    std::printf("%s\n", met ? "target met" : "target missed");
    return met ? 0 : 1;
}
