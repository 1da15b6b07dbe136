#pragma once

#include "Log.h"

namespace zelmor {

// The calendars' lines, from their reader here and from the calendar module above.
ZELMOR_LOG_CATEGORY(calendarLog, "calendar")

}  // namespace zelmor
