#pragma once

#include "Log.h"

namespace zelmor {

// The history window's lines.
ZELMOR_LOG_CATEGORY(historyLog, "history-window")

}  // namespace zelmor
