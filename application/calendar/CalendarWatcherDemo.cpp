/*
 * Replaces the watcher's calendars, off_ set and today's meetings with fixed sample data. Each
 * part is assigned before its signal goes out, so a directly connected slot reads the new values.
 * The meeting times are offsets from now(), so the sample looks current whenever it is loaded.
 */
#include "CalendarWatcher.h"

#include <QTimer>

namespace zelmor {

namespace {

const QString demoAccount = QStringLiteral("anna.petrova@example.com");

}  // namespace

void CalendarWatcher::loadDemo(int count) {
    // Stopped first, so that no further tick of this timer works on the sample data.
    if (timer_) timer_->stop();
    isDemo_ = true;
    setStatus(FullAccess, true);

    // The desktop's accent colours stand in for the standard ones.
    calendars_ = {
        {QStringLiteral("Рабочий"), QStringLiteral("Рабочий"), demoAccount, QColor(0x35, 0x84, 0xe4)},
        {QStringLiteral("Встречи команды"), QStringLiteral("Встречи команды"), demoAccount, QColor(0x3a, 0x94, 0x4a)},
        {QStringLiteral("Праздники"), QStringLiteral("Праздники"), demoAccount, QColor(0xed, 0x5b, 0x00)},
        {QStringLiteral("Дом"), QStringLiteral("Дом"), QStringLiteral("iCloud"), QColor(0xd5, 0x61, 0x99)},
        {QStringLiteral("Личный"), QStringLiteral("Личный"), QStringLiteral("iCloud"), QColor(0x91, 0x41, 0xac)},
    };
    Q_EMIT calendarsChanged();

    off_ = {QStringLiteral("Праздники")};
    Q_EMIT offChanged();

    // One reading of the clock serves the three meetings: the first began 10 minutes ago and ends
    // in 20, the second starts in an hour.
    const QDateTime now = this->now();
    const QList<Meeting> demo = {
        {QStringLiteral("1"), QStringLiteral("Созвон по Zelmor"), now.addSecs(-600), now.addSecs(1200),
         QStringLiteral("Meet"), {QStringLiteral("Мария"), QStringLiteral("Игорь")}, {}},
        {QStringLiteral("2"), QStringLiteral("Дизайн-система: иконки"), now.addSecs(3600), now.addSecs(5400),
         QStringLiteral("Zoom"), {QStringLiteral("Олег")}, {}},
        {QStringLiteral("3"), QStringLiteral("Планы на неделю"), now.addSecs(7200), now.addSecs(9000),
         QStringLiteral("Телемост"), {QStringLiteral("Светлана"), QStringLiteral("Олег"), QStringLiteral("Мария")}, {}},
    };
    // The count is clamped: -1 gives no meeting, 2 the first two, 9 all three.
    today_ = demo.mid(0, qBound(0, count, int(demo.size())));
    Q_EMIT todayChanged();
}

}  // namespace zelmor
