#pragma once

namespace zelmor::sounds {

// Plays an event sound of the freedesktop sound theme ("message", "complete") for this
// application. The sound library talks to the sound server on a thread of its own, so a server
// that does not answer never holds up the caller; sounds asked for while it hangs are dropped
// but the last. Silence when no sound server or theme answers; never fails. Any thread.
void play(const char* eventId);

// Whether one of our sounds may be in the computer's output at `hostTime` (CLOCK_MONOTONIC
// seconds): from the moment it is handed to the server until a second after the server has
// played it out (the output's latency), and never longer than ten seconds. The system-audio
// track hears these sounds like any other. Any thread.
bool sounding(double hostTime);

}  // namespace zelmor::sounds
