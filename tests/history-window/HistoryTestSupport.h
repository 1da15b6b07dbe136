#pragma once

#include "CallRecord.h"

#include <QDateTime>
#include <QString>

namespace zelmor::test {

// A call as the library lists it, in folder `root`, started at `start` (local time).
inline CallRecord callAt(const QDateTime& start, const QString& title, const QString& text = {},
                         const QString& root = QStringLiteral("/calls")) {
    CallRecord c;
    c.url = root + QLatin1Char('/') + start.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    c.date = start;
    c.title = title;
    c.duration = 600;
    c.speakers = {QStringLiteral(u"Я"), QStringLiteral(u"Анна")};
    c.hasTranscript = true;
    c.searchText = (title + QLatin1Char(' ') + text).toLower();
    c.bytes = 2'500'000;
    return c;
}

}  // namespace zelmor::test
