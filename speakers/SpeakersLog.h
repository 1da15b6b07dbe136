#pragma once

#include "Log.h"

namespace zelmor {

// The speaker module's lines, the diarization engine's with them.
ZELMOR_LOG_CATEGORY(speakersLog, "speakers")

}  // namespace zelmor
