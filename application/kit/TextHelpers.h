#pragma once

#include <QDateTime>
#include <QString>

namespace zelmor {

// A position or running time: "mm:ss" below an hour, "h:mm:ss" from an hour on; whole seconds
// cut toward zero, a negative time counts as 0. Any thread.
QString clockText(double seconds);
// The length of a call in short form: "45 с", "2 мин", "1 ч 30 мин"; "—" for one that is not
// finite, negative or longer than a day, which no call is. Any thread.
QString durationText(double seconds);
// The day heading of a call list: "Сегодня", "Вчера", or the day and month in Russian.
QString dayText(const QDateTime& date);
// The same against a given today.
QString dayText(const QDateTime& date, const QDate& today);
// Hours and minutes in the locale's short time style, without seconds. Main thread.
QString shortTimeText(const QTime& time);
// A file size as the desktop's file manager writes it, in decimal units: "0 КБ", "512 байт",
// "18 КБ", "1,5 МБ", "2,25 ГБ". Any thread.
QString fileSizeText(qint64 bytes);
// A text for a place that shows one line: each line break (CR LF, LF, CR, the vertical tab, the
// form feed, NEL and the line and paragraph separators) becomes one space. Any thread.
QString oneLineText(const QString& text);
// The shown form of a speaker label: "Собеседник ?" reads "Кто-то", "Собеседник N" reads
// "Говорящий N"; everything else is unchanged. Any thread.
QString speakerDisplayName(const QString& label);

}  // namespace zelmor
