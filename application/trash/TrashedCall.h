#pragma once

#include "CallRecord.h"

#include <QDateTime>
#include <QString>

namespace zelmor {

// A call in the trash, with the time it was deleted.
struct TrashedCall {
    CallRecord call;     // read from the folder inside the trash
    QDateTime deletedAt;  // from its deleted.json

    bool operator==(const TrashedCall&) const = default;

    // The call folder's name.
    QString id() const { return call.id(); }
    // Whole days left before the purge takes it: the retention period less the whole days since
    // the deletion, never below 0.
    qint64 daysLeft(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
};

}  // namespace zelmor
