#pragma once

#include "Log.h"

namespace zelmor {

// The QML kit's lines: what its engines refuse.
ZELMOR_LOG_CATEGORY(kitQmlLog, "kit-qml")

}  // namespace zelmor
