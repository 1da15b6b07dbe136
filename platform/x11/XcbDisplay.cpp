/*
 * Opens a connection and finds its default screen; the caller must disconnect it.
 */
#include "XcbDisplay.h"

namespace zelmor::x11 {

XcbDisplay XcbDisplay::open() {
    XcbDisplay display;
    xcb_connection_t* c = xcb_connect(nullptr, &display.screenNumber);
    // xcb_connect returns an object even on failure, and that too must be released with
    // xcb_disconnect.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return {};
    }
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < display.screenNumber && screen.rem; ++i) xcb_screen_next(&screen);
    if (!screen.rem) {
        xcb_disconnect(c);
        return {};
    }
    display.connection = c;
    display.screen = screen.data;
    return display;
}

}  // namespace zelmor::x11
