/*
 * Joins a call's day, start time and duration into the single line that describes it.
 */
#include "PageTexts.h"

#include "CallRecord.h"
#include "TextHelpers.h"

namespace zelmor::pages {

QString callWhenText(const CallRecord& call) {
    return dayText(call.date) + QStringLiteral(", ") + shortTimeText(call.date.time()) + QStringLiteral(u" · ") +
           durationText(call.duration);
}

}  // namespace zelmor::pages
