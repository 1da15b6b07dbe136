#pragma once

#include "Log.h"

namespace zelmor {

// The call library's lines: its readings of the call folders.
ZELMOR_LOG_CATEGORY(libraryLog, "library")

}  // namespace zelmor
