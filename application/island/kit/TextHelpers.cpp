/*
 * Formats times, lengths, days and speaker labels as the text users see, tolerating damaged
 * numbers.
 */
#include "TextHelpers.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zelmor {

namespace {

// Whole seconds cut toward zero, clamped to the 64-bit range (a damaged length must not overflow
// the conversion); not a number counts as 0.
int64_t truncated(double seconds) {
    const double cut = std::trunc(seconds);
    if (std::isnan(cut)) return 0;
    // The limit lies just inside the 64-bit range of about 9.22e18, since casting a double outside
    // it is undefined. Infinities end here too.
    if (cut >= 9.2e18) return INT64_MAX;
    if (cut <= -9.2e18) return INT64_MIN;
    return int64_t(cut);
}

int64_t wholeSeconds(double seconds) { return std::max<int64_t>(truncated(seconds), 0); }

}  // namespace

// 75 gives "01:15" and 3725 gives "1:02:05"; negative values show as "00:00".
QString clockText(double seconds) {
    const int64_t s = wholeSeconds(seconds);
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s % 3600 / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Seconds are cut but minutes are rounded: 59.9 gives 59 seconds, 90 gives 2 minutes. From an hour
// on minutes are cut again, so 5400 gives 1 hour 30.
QString durationText(double seconds) {
    if (seconds < 60) return QString::number(truncated(seconds)) + QStringLiteral(u" с");
    if (seconds < 3600) return QString::number(int64_t(std::round(seconds / 60))) + QStringLiteral(u" мин");
    const int64_t s = wholeSeconds(seconds);
    return QString::number(s / 3600) + QStringLiteral(u" ч ") + QString::number(s % 3600 / 60) +
           QStringLiteral(u" мин");
}

// Both days are taken in local time, so a UTC date late in the evening may count as the next day.
QString dayText(const QDateTime& date) {
    const QDate day = date.toLocalTime().date();
    const QDate today = QDate::currentDate();
    if (day == today) return QStringLiteral(u"Сегодня");
    if (day == today.addDays(-1)) return QStringLiteral(u"Вчера");
    // The month in the form that follows a day number ("5 марта").
    return QLocale(QLocale::Russian, QLocale::Russia).toString(day, QStringLiteral("d MMMM"));
}

QString speakerDisplayName(const QString& label) {
    static const QString unsure = QStringLiteral(u"Собеседник ?");
    static const QString numbered = QStringLiteral(u"Собеседник ");
    // Tested first, because this label also begins with the numbered prefix.
    if (label == unsure) return QStringLiteral(u"Кто-то");
    if (label.startsWith(numbered)) return QStringLiteral(u"Говорящий ") + label.mid(numbered.size());
    return label;
}

}  // namespace zelmor
