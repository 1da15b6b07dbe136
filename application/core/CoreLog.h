#pragma once

#include "Log.h"

namespace zelmor {

// The lines of the model and its services' wiring, the tray, the hot keys, the debug words.
ZELMOR_LOG_CATEGORY(coreLog, "core")

}  // namespace zelmor
