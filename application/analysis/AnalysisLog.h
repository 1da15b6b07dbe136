#pragma once

#include "Log.h"

namespace zelmor {

// The language model's lines: its server and its requests (never their text).
ZELMOR_LOG_CATEGORY(analysisLog, "analysis")

}  // namespace zelmor
