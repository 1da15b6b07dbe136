#pragma once

#include "Log.h"

namespace zelmor {

// The trash's lines.
ZELMOR_LOG_CATEGORY(trashLog, "trash")

}  // namespace zelmor
