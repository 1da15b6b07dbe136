#pragma once

#include <QDateTime>
#include <QString>

namespace zelmor {

// A position or running time: "mm:ss" below an hour, "h:mm:ss" from an hour on; whole seconds
// cut toward zero, a negative time counts as 0. Any thread.
QString clockText(double seconds);
// The length of a call in short form: "45 с", "2 мин", "1 ч 30 мин". Any thread.
QString durationText(double seconds);
// The day heading of a call list: "Сегодня", "Вчера", or the day and month in Russian.
QString dayText(const QDateTime& date);
// The shown form of a speaker label: "Собеседник ?" reads "Кто-то", "Собеседник N" reads
// "Говорящий N"; everything else is unchanged. Any thread.
QString speakerDisplayName(const QString& label);

}  // namespace zelmor
