#pragma once

#include "Log.h"

namespace zelmor {

// The model store's lines: downloads, checks, copies.
ZELMOR_LOG_CATEGORY(modelsLog, "models")

}  // namespace zelmor
