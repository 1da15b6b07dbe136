#pragma once

#include "Log.h"

namespace zelmor {

// The lines of the program's start.
ZELMOR_LOG_CATEGORY(shellLog, "shell")

}  // namespace zelmor
