/*
 * Reads the monotonic clock, joining whole seconds and nanoseconds into one double.
 */
#include "HostClock.h"

#include <ctime>

namespace zelmor::audio {

double hostClockNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace zelmor::audio
