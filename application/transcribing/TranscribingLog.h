#pragma once

#include "Log.h"

namespace zelmor {

// The transcription's lines: its jobs and their steps.
ZELMOR_LOG_CATEGORY(transcribingLog, "transcribing")

}  // namespace zelmor
