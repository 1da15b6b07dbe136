#pragma once

#include <QString>

namespace zelmor {

// The claim that this is the only running copy for the user: the well-known name on the D-Bus
// session bus, taken in one step (never queued, never replacing its owner), or without a session
// bus an exclusive lock on a file in XDG_RUNTIME_DIR; and in either case a lock on a file in the
// program's data folder, which a copy of another session (a second login, an ssh session with a
// bus of its own) holds for the same home. Held until the process ends.
class SingleInstance {
public:
    static constexpr const char* busName = "org.zelmor.Zelmor";

    enum class Claim {
        ours,
        runningHere,       // another copy has the name of this session (or its runtime lock)
        runningElsewhere,  // another copy runs on this home in another session
    };

    // Tries up to `attempts` times, `pauseMs` apart, blocking the calling thread. With neither a
    // session bus nor a runtime folder, only the data folder's lock is checked.
    static Claim claim(int attempts = 16, int pauseMs = 250);

private:
    static Claim tryOnce();
};

}  // namespace zelmor
