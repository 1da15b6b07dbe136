#pragma once

#include <pulse/pulseaudio.h>

namespace zelmor::audio {

// Ends a stream, its context and the threaded main loop that drives them, in the one order that
// is safe: disconnect under the loop's lock (after `detach` has cleared the stream's callbacks),
// then stop the loop, which joins its thread so that no callback runs afterwards, then free.
// Leaves all three null.
template <typename Detach>
void tearDown(pa_threaded_mainloop*& loop, pa_context*& context, pa_stream*& stream, Detach detach) {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    detach();
    if (stream) pa_stream_disconnect(stream);
    if (context) pa_context_disconnect(context);
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    if (stream) pa_stream_unref(stream);
    if (context) pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
    stream = nullptr;
    context = nullptr;
    loop = nullptr;
}

}  // namespace zelmor::audio
