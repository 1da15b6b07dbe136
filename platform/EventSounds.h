#pragma once

namespace zelmor::sounds {

// Plays an event sound of the freedesktop sound theme ("message", "complete") for this
// application. Silence when no sound server or theme answers; never fails. Main thread.
void play(const char* eventId);

}  // namespace zelmor::sounds
