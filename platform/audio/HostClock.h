#pragma once

namespace zelmor::audio {

// The host clock of audio buffers: CLOCK_MONOTONIC in seconds. Track offsets, gap filling and the
// level meter all measure on it, so it must never jump with the wall clock.
double hostClockNow();

}  // namespace zelmor::audio
