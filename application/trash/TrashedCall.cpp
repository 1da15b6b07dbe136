#include "TrashedCall.h"

#include "CallTrash.h"

#include <algorithm>

namespace zelmor {

qint64 TrashedCall::daysLeft(const QDateTime& now) const {
    const qint64 days = deletedAt.msecsTo(now) / (86400LL * 1000);  // whole days, toward zero
    return std::max<qint64>(0, CallTrash::retentionDays - days);
}

}  // namespace zelmor
