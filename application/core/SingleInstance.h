#pragma once

#include <QString>

namespace zelmor {

// The claim that this is the only running copy for the user: the well-known name on the D-Bus
// session bus, taken in one step (never queued, never replacing its owner); without a session
// bus, an exclusive lock on a file in XDG_RUNTIME_DIR. Held until the process ends.
class SingleInstance {
public:
    static constexpr const char* busName = "org.zelmor.Zelmor";

    // Tries up to `attempts` times, `pauseMs` apart, blocking the calling thread; true when the
    // claim is ours. With neither a session bus nor a runtime folder there is nothing to check
    // and the answer is true.
    static bool claim(int attempts = 16, int pauseMs = 250);

private:
    static bool tryOnce();
};

}  // namespace zelmor
