/*
 * Reports pointer movement and left or right presses anywhere on the display, using XInput2 raw
 * events from its own X connection. The notifier calls readEvents, which empties the queue, asks
 * the server once where the pointer is, and then emits moved before the presses. Requests that
 * wait for a reply also queue another readEvents, since events may have been read in meanwhile.
 * Without XInput 2 the object stays without a connection and sends nothing.
 */
#include "PointerWatch.h"
#include "XcbDisplay.h"

#include <QSocketNotifier>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace zelmor::x11 {

PointerWatch::PointerWatch(QObject* parent) : QObject(parent) {
    const XcbDisplay display = XcbDisplay::open();
    if (!display) return;
    xcb_connection_t* c = display.connection;
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
    const Freed<xcb_input_xi_query_version_reply_t> version{
        xi && xi->present ? xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), nullptr) : nullptr};
    // connection_ is not set yet and the destructor would skip the connection, so it is closed
    // here.
    if (!version.p || version.p->major_version < 2) {
        xcb_disconnect(c);
        return;
    }
    connection_ = c;
    root_ = display.screen->root;
    opcode_ = xi->major_opcode;

    // The request expects the mask bits directly behind the header, hence one struct for both; the
    // 1 in the header is the mask's length in 32-bit words.
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } select = {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    xcb_input_xi_select_events(c, root_, 1, &select.head);
    xcb_flush(c);
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &PointerWatch::readEvents);
}

PointerWatch::~PointerWatch() {
    if (!connection_) return;
    // Removed before the disconnect closes the descriptor it watches.
    delete notifier_;
    xcb_disconnect(connection_);
}

bool PointerWatch::queryPointer(QPoint& at, quint32& child) const {
    const Freed<xcb_query_pointer_reply_t> reply{
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr)};
    if (!reply.p) return false;
    at = QPoint(reply.p->root_x, reply.p->root_y);
    child = reply.p->child;
    return true;
}

quint32 PointerWatch::topLevelOf(quint32 window) const {
    if (!connection_ || !window) return 0;
    QMetaObject::invokeMethod(const_cast<PointerWatch*>(this), &PointerWatch::readEvents, Qt::QueuedConnection);
    // Climb to the window whose parent is the root: a window manager's frame holds the
    // program's own window.
    for (xcb_window_t w = window; w && w != root_;) {
        const Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(connection_, xcb_query_tree(connection_, w), nullptr)};
        // A window that was destroyed during the climb has no reply, and the answer is 0.
        if (!tree.p) return 0;
        if (tree.p->parent == root_) return w;
        w = tree.p->parent;
    }
    return 0;
}

void PointerWatch::readEvents() {
    bool moved = false;
    int presses = 0;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const Freed<xcb_generic_event_t> owned{event};
        if ((event->response_type & 0x7f) != XCB_GE_GENERIC) continue;
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (ge->extension != opcode_) continue;
        if (ge->event_type == XCB_INPUT_RAW_MOTION) moved = true;
        if (ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
            const auto* press = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
            // Wheel steps also arrive as button presses, with other numbers, so only 1 (left) and
            // 3 (right) count.
            if (press->detail == 1 || press->detail == 3) ++presses;
        }
    }
    // This also ends the chain of queued calls: the call queued below finds an empty queue,
    // returns here and queues nothing more.
    if (!moved && !presses) return;
    QPoint at;
    quint32 child = 0;
    const bool known = queryPointer(at, child);
    // The reply may have queued more events behind it.
    QMetaObject::invokeMethod(this, &PointerWatch::readEvents, Qt::QueuedConnection);
    if (!known) return;
    if (moved) Q_EMIT this->moved(at);
    // Two presses read together are reported twice, both at the position and window found by the
    // one query above.
    for (int i = 0; i < presses; ++i) Q_EMIT pressed(at, child);
}

}  // namespace zelmor::x11
