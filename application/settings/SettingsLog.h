#pragma once

#include "Log.h"

namespace zelmor {

// The settings pages' lines.
ZELMOR_LOG_CATEGORY(settingsLog, "settings")

}  // namespace zelmor
