#pragma once

#include "Log.h"

namespace zelmor {

// The recorder's lines: its streams and their devices, the tracks, the finishing of calls.
ZELMOR_LOG_CATEGORY(recordingLog, "recording")

}  // namespace zelmor
