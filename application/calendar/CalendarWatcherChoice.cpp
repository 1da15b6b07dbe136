/*
 * Chooses the meeting that counts as current and announces meetings close to their start.
 * currentMeeting() reads events up to five minutes ahead and pick() ranks them. remind() reads a
 * narrower window around now, and reminded_ keeps its keys from one call to the next.
 */
#include "CalendarWatcher.h"

#include <cstdlib>

namespace zelmor {

namespace {

constexpr qint64 aheadMs = 300 * 1000;
constexpr qint64 remindBeforeMs = 120 * 1000;
constexpr qint64 remindAfterMs = 30 * 1000;

// Lower is more like a call.
int preference(const Meeting& m) {
    if (m.service) return 0;
    if (!m.attendees.isEmpty() || callKeywordPattern().match(m.title).hasMatch()) return 1;
    return 2;
}

}  // namespace

std::optional<Meeting> CalendarWatcher::pick(const QList<Meeting>& meetings, const QDateTime& at) {
    const QDateTime now = at.toUTC();
    const Meeting* choice = nullptr;
    int choiceLevel = 0;
    qint64 choiceDistance = 0;
    for (const Meeting& m : meetings) {
        const qint64 ahead = now.msecsTo(m.start);
        // A start exactly five minutes ahead still qualifies; a meeting that ends exactly now does
        // not.
        if (ahead > aheadMs || !(m.end > now)) continue;
        const int level = preference(m);
        const qint64 distance = std::llabs(ahead);
        // Level outranks distance: a meeting with a service 240 s ahead (level 0) beats a plain
        // title that began 10 s ago (level 2). A full tie keeps the earlier entry.
        if (!choice || level < choiceLevel || (level == choiceLevel && distance < choiceDistance)) {
            choice = &m;
            choiceLevel = level;
            choiceDistance = distance;
        }
    }
    if (!choice) return std::nullopt;
    return *choice;
}

std::optional<Meeting> CalendarWatcher::currentMeeting() const {
    if (status_ != FullAccess) return std::nullopt;
    const QDateTime now = this->now();
    return pick(events(now, now.addMSecs(aheadMs)), now);
}

QString CalendarWatcher::reminderKey(const Meeting& meeting) {
    return meeting.id + meeting.start.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
}

void CalendarWatcher::remind() {
    const QDateTime now = this->now().toUTC();
    const QList<Meeting> soon = events(now.addMSecs(-remindAfterMs), now.addMSecs(remindBeforeMs));
    for (const Meeting& m : soon) {
        // The clock is read anew because earlier onSoon handlers may have taken time.
        const QDateTime at = this->now().toUTC();
        if (!(m.start > at.addMSecs(-remindAfterMs)) || m.start > at.addMSecs(remindBeforeMs)) continue;
        // The start is part of the key, so a moved meeting is announced again.
        if (!reminded_.insert(reminderKey(m)).second) continue;
        if (onSoon) onSoon(m);
    }
}

}  // namespace zelmor
