#include "Memory.h"

#include <cstdlib>
#include <malloc.h>

namespace zelmor {

namespace {
// Enough for the voice networks' four threads of work to allocate side by side.
constexpr int arenas = 4;
}  // namespace

void boundAllocatorArenas() {
    if (!std::getenv("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, arenas);
}

}  // namespace zelmor
