#pragma once

#include "Log.h"

namespace zelmor {

// The island's lines.
ZELMOR_LOG_CATEGORY(islandLog, "island")

}  // namespace zelmor
