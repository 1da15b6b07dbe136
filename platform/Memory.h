#pragma once

namespace zelmor {

// The allocator gives each thread that allocates an arena of its own, up to eight per core, and
// keeps what is freed in it for reuse. A call starts and ends threads of its own (the sound
// server's loops, the encoders, the stop's), and its recognizer allocates on several more: each
// call left tens of megabytes in arenas that trimming cannot give back, more with every call.
// Bounds the arenas to a few, shared by all threads, unless MALLOC_ARENA_MAX says otherwise.
// First thing in main, before any thread.
void boundAllocatorArenas();

}  // namespace zelmor
