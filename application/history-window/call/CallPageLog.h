#pragma once

#include "Log.h"

namespace zelmor {

// The call page's lines, under the history window's category: the page is a part of it.
ZELMOR_LOG_CATEGORY(callPageLog, "history-window")

}  // namespace zelmor
