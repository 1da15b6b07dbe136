#include "TextHelpers.h"

#include <QLocale>
#include <QRegularExpression>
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
    if (cut >= 9.2e18) return INT64_MAX;
    if (cut <= -9.2e18) return INT64_MIN;
    return int64_t(cut);
}

int64_t wholeSeconds(double seconds) { return std::max<int64_t>(truncated(seconds), 0); }

}  // namespace

QString clockText(double seconds) {
    const int64_t s = wholeSeconds(seconds);
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s % 3600 / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString durationText(double seconds) {
    // No call is longer than a day: a damaged length is unknown.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 24 * 3600) return QStringLiteral(u"—");
    if (seconds < 60) return QString::number(truncated(seconds)) + QStringLiteral(u" с");
    if (seconds < 3600) return QString::number(int64_t(std::round(seconds / 60))) + QStringLiteral(u" мин");
    const int64_t s = wholeSeconds(seconds);
    return QString::number(s / 3600) + QStringLiteral(u" ч ") + QString::number(s % 3600 / 60) +
           QStringLiteral(u" мин");
}

QString dayText(const QDateTime& date) { return dayText(date, QDate::currentDate()); }

QString dayText(const QDateTime& date, const QDate& today) {
    const QDate day = date.toLocalTime().date();
    if (day == today) return QStringLiteral(u"Сегодня");
    if (day == today.addDays(-1)) return QStringLiteral(u"Вчера");
    // The month in the form that follows a day number ("5 марта").
    return QLocale(QLocale::Russian, QLocale::Russia).toString(day, QStringLiteral("d MMMM"));
}

QString shortTimeText(const QTime& time) {
    // The locale's own short time, with any seconds taken out: hour and minute only.
    static const QRegularExpression seconds(QStringLiteral("[^hHmaApPt ]*s+"));
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    format.remove(seconds);
    return QLocale().toString(time, format.trimmed());
}

QString fileSizeText(qint64 bytes) {
    // Decimal units: kilobytes whole, megabytes with one decimal, larger with two; a value that
    // rounds to 1000 moves up a unit; no trailing zeros.
    static const QLocale russian(QLocale::Russian, QLocale::Russia);
    if (bytes <= 0) return QStringLiteral(u"0 КБ");
    if (bytes < 1000) return QString::number(bytes) + QStringLiteral(u" байт");
    static const std::pair<const char16_t*, int> units[] = {{u" КБ", 0}, {u" МБ", 1}, {u" ГБ", 2}, {u" ТБ", 2}};
    double value = double(bytes);
    for (size_t i = 0; i < std::size(units); ++i) {
        value /= 1000;
        const auto [name, decimals] = units[i];
        const double scale = std::pow(10.0, decimals);
        const double rounded = std::round(value * scale) / scale;
        if (rounded >= 1000 && i + 1 < std::size(units)) continue;
        QString number = russian.toString(rounded, 'f', decimals);
        if (decimals > 0) {
            while (number.endsWith(QLatin1Char('0'))) number.chop(1);
            if (number.endsWith(russian.decimalPoint())) number.chop(russian.decimalPoint().size());
        }
        return number + QString::fromUtf16(name);
    }
    return {};
}

QString speakerDisplayName(const QString& label) {
    static const QString unsure = QStringLiteral(u"Собеседник ?");
    static const QString numbered = QStringLiteral(u"Собеседник ");
    if (label == unsure) return QStringLiteral(u"Кто-то");
    if (label.startsWith(numbered)) return QStringLiteral(u"Говорящий ") + label.mid(numbered.size());
    return label;
}

QString oneLineText(const QString& text) {
    const auto isBreak = [](QChar c) {
        const char16_t u = c.unicode();
        return u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029;
    };
    if (std::none_of(text.begin(), text.end(), isBreak)) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!isBreak(c)) {
            out += c;
            continue;
        }
        out += QLatin1Char(' ');
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
    }
    return out;
}

}  // namespace zelmor
