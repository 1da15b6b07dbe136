#pragma once

#include <cstdlib>
#include <xcb/xcb.h>

namespace zelmor::x11 {

// A reply of xcb, which the caller frees with free().
template <typename T>
struct Freed {
    T* p;
    ~Freed() { std::free(p); }
};

// A connection of our own to the display of $DISPLAY and its default screen.
struct XcbDisplay {
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    int screenNumber = 0;

    // Connects; on failure (no display, no such screen) returns one with no connection.
    static XcbDisplay open();
    explicit operator bool() const { return connection != nullptr; }
};

}  // namespace zelmor::x11
