#include "EventSounds.h"

#include "Paths.h"

#include <canberra.h>

namespace zelmor::sounds {

namespace {

ca_context* context() {
    // Made on first use and kept: opening it connects to the sound server once.
    static ca_context* made = [] {
        ca_context* c = nullptr;
        if (ca_context_create(&c) != CA_SUCCESS) return static_cast<ca_context*>(nullptr);
        ca_context_change_props(c, CA_PROP_APPLICATION_ID, paths::appId, CA_PROP_APPLICATION_NAME, "Zelmor", nullptr);
        return c;
    }();
    return made;
}

}  // namespace

void play(const char* eventId) {
    if (ca_context* c = context()) ca_context_play(c, 0, CA_PROP_EVENT_ID, eventId, nullptr);
}

}  // namespace zelmor::sounds
