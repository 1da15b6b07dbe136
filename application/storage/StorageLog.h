#pragma once

#include "Log.h"

namespace zelmor {

// The lines of the storage's measures.
ZELMOR_LOG_CATEGORY(storageLog, "storage")

}  // namespace zelmor
