// Stands in for a call application on the sound server: opens record and playback streams under
// a given executable name and application id, prints "ready" once they all run, and stays until
// SIGTERM.
//
//   call_app_stand_in --binary NAME [--app-id ID] [--portal-id ID] [--record N] [--play N]
//                     [--source NAME] [--corked]
#include <pulse/pulseaudio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string binary = "stand-in";
    std::string appId;
    std::string portalId;
    std::string source;
    int record = 0;
    int play = 0;
    bool corked = false;
};

// PulseAudio's callbacks reach these through globals, as their user data is null. They all run
// inside pa_mainloop_run() on one thread, so no lock is needed.
Options options;
pa_mainloop* loop = nullptr;
std::vector<pa_stream*> streams;
int readyStreams = 0;

// Asks the loop to end and returns at once; main() gets the status from pa_mainloop_run().
void quit(int status) { pa_mainloop_quit(loop, status); }

void streamState(pa_stream* s, void*) {
    switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY:
        // The state callbacks come from the loop after openStreams() has returned, so the size is
        // final: with --record 1 --play 1 the second ready stream prints the line. With no streams
        // it is not printed.
        if (++readyStreams == int(streams.size())) {
            std::puts("ready");
            // Into a pipe stdout is buffered in full, and the waiting parent would not see the
            // line while this process lives.
            std::fflush(stdout);
        }
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: quit(1); break;
    default: break;
    }
}

// Throws the recorded sound away. Each fragment has to be dropped after the peek, or the next peek
// would return the same one.
void drain(pa_stream* s, size_t, void*) {
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) pa_stream_drop(s);
}

void silence(pa_stream* s, size_t bytes, void*) {
    std::vector<char> zeros(bytes, 0);
    // With no free callback the library copies the data, so the vector may go when this returns.
    pa_stream_write(s, zeros.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE);
}

void openStreams(pa_context* c) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
    // A stream that starts corked still becomes ready, so "ready" is printed for it too.
    const auto flags = options.corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS;
    for (int i = 0; i < options.record + options.play; ++i) {
        pa_proplist* props = pa_proplist_new();
        if (!options.appId.empty()) pa_proplist_sets(props, PA_PROP_APPLICATION_ID, options.appId.c_str());
        if (!options.portalId.empty()) pa_proplist_sets(props, "pipewire.access.portal.app_id", options.portalId.c_str());
        pa_stream* s = pa_stream_new_with_proplist(c, "stand-in", &spec, nullptr, props);
        pa_proplist_free(props);
        if (!s) return quit(1);
        streams.push_back(s);
        pa_stream_set_state_callback(s, &streamState, nullptr);
        // Record streams come first: with --record 1 --play 2, index 0 records and 1 and 2 play.
        const bool recording = i < options.record;
        int result;
        if (recording) {
            pa_stream_set_read_callback(s, &drain, nullptr);
            // A null name lets the server choose its default source.
            result = pa_stream_connect_record(s, options.source.empty() ? nullptr : options.source.c_str(), nullptr, flags);
        } else {
            pa_stream_set_write_callback(s, &silence, nullptr);
            result = pa_stream_connect_playback(s, nullptr, nullptr, flags, nullptr, nullptr);
        }
        if (result < 0) return quit(1);
    }
}

void contextState(pa_context* c, void*) {
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: openStreams(c); break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: quit(1); break;
    default: break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves the outer loop's index past it: at "--record" "2" it
        // returns "2", and the loop goes on with what follows. Wrong usage exits with 2, a sound
        // server failure with 1.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--binary") options.binary = value();
        else if (arg == "--app-id") options.appId = value();
        else if (arg == "--portal-id") options.portalId = value();
        else if (arg == "--source") options.source = value();
        else if (arg == "--record") options.record = std::atoi(value().c_str());
        else if (arg == "--play") options.play = std::atoi(value().c_str());
        else if (arg == "--corked") options.corked = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    loop = pa_mainloop_new();
    pa_mainloop_api* api = pa_mainloop_get_api(loop);
    // Signals are delivered through the loop, so the handler below runs between its other events
    // and may call quit(). This has to come before pa_signal_new().
    pa_signal_init(api);
    pa_signal_new(SIGTERM, [](pa_mainloop_api*, pa_signal_event*, int, void*) { quit(0); }, nullptr);

    // The server takes the executable's name from here as it would from the process itself.
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, options.binary.c_str());
    pa_proplist_sets(props, PA_PROP_APPLICATION_PROCESS_BINARY, options.binary.c_str());
    pa_context* context = pa_context_new_with_proplist(api, options.binary.c_str(), props);
    pa_proplist_free(props);
    pa_context_set_state_callback(context, &contextState, nullptr);
    // Without a running server this fails instead of launching one.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 1;
    int status = 0;
    pa_mainloop_run(loop, &status);
    // The status has been copied out by now, so a state callback that calls quit(1) during this
    // teardown does not change the exit code.
    for (pa_stream* s : streams) {
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_signal_done();
    pa_mainloop_free(loop);
    return status;
}
