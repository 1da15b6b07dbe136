// Linked into the executables of sanitizer builds only: the sanitizers' rules and options.
// LeakSanitizer reports what the desktop's libraries keep for the life of a process (the software
// GL driver's state, GLib's types) as leaks; they are not ours. The GL driver is kept loaded to the end, so that its frames have a
// name to match instead of an unloaded module's.
#include <dlfcn.h>
#include <initializer_list>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libglib-2.0.so\n";
}

// The tests fork children from processes that run threads, and such a child that starts a thread
// is ended by ThreadSanitizer unless told ("starting new threads after multi-threaded fork").
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace {

const bool driverKept = [] {
    for (const char* library : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
    return true;
}();

}  // namespace
