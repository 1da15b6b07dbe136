#pragma once

#include "Log.h"

namespace zelmor {

// The helpers' lines: their starts and ends.
ZELMOR_LOG_CATEGORY(processesLog, "processes")

}  // namespace zelmor
