#pragma once

#include "Log.h"

namespace zelmor {

// The lines of our layer over the desktop: files, the sound server, X11, the portal.
ZELMOR_LOG_CATEGORY(platformLog, "platform")

}  // namespace zelmor
