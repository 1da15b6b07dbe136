#pragma once

#include <pulse/pulseaudio.h>
#include <unistd.h>

namespace zelmor::audio {

// A context on `loop` under our application's name and id and our process id, as every
// connection of ours is made, so that a look at the server's programs tells ours from another's.
inline pa_context* newOwnContext(pa_threaded_mainloop* loop) {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Zelmor");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "org.zelmor.Zelmor");
    pa_proplist_setf(props, PA_PROP_APPLICATION_PROCESS_ID, "%lu", static_cast<unsigned long>(::getpid()));
    pa_context* context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Zelmor", props);
    pa_proplist_free(props);
    return context;
}

}  // namespace zelmor::audio
