/*
 * Controls the shape, focus and stacking of one window through its own X connection, and watches
 * for windows that cover it and for a compositing manager coming or going. The constructor
 * subscribes to events, and a socket notifier leads them to readEvents, which reduces each batch
 * to at most one covered() and one compositingChanged(). Methods that wait for a reply also queue
 * readEvents, because xcb may read events off the socket while it waits. If no display was
 * reached, connection_ stays null and the public methods do nothing or return an empty or false
 * result.
 */
#include "OverlayWindow.h"
#include "XcbDisplay.h"

#include <QSocketNotifier>
#include <vector>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace zelmor::x11 {

namespace {

// Empty rectangles are dropped, so a list of nothing else becomes an empty shape. X holds
// positions as signed and sizes as unsigned 16-bit numbers, so the casts keep a value only within
// those ranges.
std::vector<xcb_rectangle_t> toX(const QVector<QRect>& rects) {
    std::vector<xcb_rectangle_t> out;
    for (const QRect& r : rects)
        if (!r.isEmpty()) out.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
    return out;
}

}  // namespace

// Waiting for a reply may have queued events that the socket will not announce again.
#define READ_QUEUED_EVENTS() \
    QMetaObject::invokeMethod(const_cast<OverlayWindow*>(this), &OverlayWindow::readEvents, Qt::QueuedConnection)

OverlayWindow::OverlayWindow(quint32 window, QObject* parent) : QObject(parent), window_(window) {
    const XcbDisplay display = XcbDisplay::open();
    if (!display) return;
    xcb_connection_t* c = display.connection;
    const int screenNumber = display.screenNumber;
    // Set before compositing() is called below, which answers false while connection_ is null.
    connection_ = c;
    root_ = display.screen->root;

    // The compositing manager of this screen owns the selection _NET_WM_CM_S<n>.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    // The 0 asks the server to create the atom if it does not exist. That way the selection can be
    // watched before any compositing manager has claimed it. Without a reply the atom is 0 and
    // compositing() stays false.
    const Freed<xcb_intern_atom_reply_t> atom{
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr)};
    compositorAtom_ = atom.p ? atom.p->atom : 0;
    // This data belongs to xcb's cache for the connection and must not be freed, unlike the
    // replies held in Freed.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes && xfixes->present && compositorAtom_) {
        // A client has to agree on a version with XFixes before it uses the extension's other
        // requests.
        const Freed<xcb_xfixes_query_version_reply_t> version{
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr)};
        if (version.p) {
            xfixesEvent_ = xfixes->first_event;
            // The first event tells of a new owner; the other two tell of an owner that went away
            // by losing its window or its connection. Together they cover both the start and the
            // end of a compositing manager.
            xcb_xfixes_select_selection_input(c, root_, compositorAtom_,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
    }
    // Read after the subscription above, so a change that comes after this answer still arrives as
    // an event and is compared with it.
    compositing_ = compositing();
    // Maps and restacks of the root's children: with no window manager, nothing else keeps a
    // window shown later from covering this one.
    const uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // The event mask belongs to this connection alone, so other clients keep what they selected on
    // the root.
    xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &rootEvents);
    xcb_flush(c);
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &OverlayWindow::readEvents);
}

OverlayWindow::~OverlayWindow() {
    if (!connection_) return;
    // The notifier watches the connection's descriptor, which xcb_disconnect closes, so it has to
    // go first.
    delete notifier_;
    xcb_disconnect(connection_);
}

void OverlayWindow::setInputShape(const QVector<QRect>& rects) {
    if (!connection_) return;
    const std::vector<xcb_rectangle_t> list = toX(rects);
    xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window_, 0, 0,
                         uint32_t(list.size()), list.data());
    xcb_flush(connection_);
}

void OverlayWindow::setBoundingShape(const std::optional<QVector<QRect>>& rects) {
    if (!connection_) return;
    // No value and an empty list are opposites here: no value removes the shape and the whole
    // window shows, while an empty list sets a shape of no rectangles and nothing of it shows.
    if (!rects) {
        xcb_shape_mask(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window_, 0, 0, XCB_PIXMAP_NONE);
    } else {
        const std::vector<xcb_rectangle_t> list = toX(*rects);
        xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window_,
                             0, 0, uint32_t(list.size()), list.data());
    }
    xcb_flush(connection_);
}

QVector<QRect> OverlayWindow::shapeRectangles(bool input) const {
    QVector<QRect> out;
    if (!connection_) return out;
    READ_QUEUED_EVENTS();
    const Freed<xcb_shape_get_rectangles_reply_t> reply{xcb_shape_get_rectangles_reply(
        connection_, xcb_shape_get_rectangles(connection_, window_, input ? XCB_SHAPE_SK_INPUT : XCB_SHAPE_SK_BOUNDING),
        nullptr)};
    // A failed request gives the same empty list as a shape without rectangles; callers cannot
    // tell the two apart.
    if (!reply.p) return out;
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply.p);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply.p); ++i)
        out << QRect(r[i].x, r[i].y, r[i].width, r[i].height);
    return out;
}

void OverlayWindow::takeFocus() {
    if (!connection_) return;
    READ_QUEUED_EVENTS();
    const Freed<xcb_get_input_focus_reply_t> focus{
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)};
    // When the window already has the focus, the earlier holder is kept. If window A had it, two
    // calls of takeFocus in a row still leave A in focusBefore_, and returnFocus goes back to A.
    if (focus.p && focus.p->focus != window_) focusBefore_ = focus.p->focus;
    tookFocus_ = true;
    // Should our window stop being viewable while it has the focus, the server passes the focus on
    // to its parent.
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
    xcb_flush(connection_);
}

bool OverlayWindow::hasFocus() const {
    if (!connection_) return false;
    READ_QUEUED_EVENTS();
    const Freed<xcb_get_input_focus_reply_t> focus{
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)};
    return focus.p && focus.p->focus == window_;
}

void OverlayWindow::returnFocus() {
    if (!connection_ || !tookFocus_) return;
    // Cleared before the test below, so one takeFocus is answered by at most one return, even when
    // the focus has moved elsewhere.
    tookFocus_ = false;
    if (!hasFocus()) return;  // the user has moved on; leave the focus where it is now
    // A window that has gone meanwhile gets an error that nobody reads; the pointer root then
    // takes the focus as before.
    const xcb_window_t back = focusBefore_ > xcb_window_t(XCB_INPUT_FOCUS_POINTER_ROOT) ? xcb_window_t(focusBefore_)
                                                                                   : xcb_window_t(XCB_INPUT_FOCUS_POINTER_ROOT);
    // The values 0 (no focus) and 1 (pointer root) are not windows, so for both of them `back` is
    // the pointer root; any higher value is the remembered window.
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, back, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    focusBefore_ = 0;
}

bool OverlayWindow::compositing() const {
    if (!connection_ || !compositorAtom_) return false;
    READ_QUEUED_EVENTS();
    const Freed<xcb_get_selection_owner_reply_t> owner{
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, compositorAtom_), nullptr)};
    return owner.p && owner.p->owner != XCB_NONE;
}

void OverlayWindow::raise(quint32 under) {
    if (!connection_) return;
    const uint32_t top = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &top);
    // The order matters: ours goes to the top first, then `under` is placed directly beneath it. X
    // accepts a sibling only if both windows have the same parent.
    if (under) {
        const uint32_t below[] = {window_, XCB_STACK_MODE_BELOW};
        xcb_configure_window(connection_, under, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, below);
    }
    xcb_flush(connection_);
}

// Needs a connection; readEvents is its caller. With children A, ours, B from bottom to top, B
// gives true and A gives false. A window that is no longer a child of the root gives false, and so
// does a failed request.
bool OverlayWindow::mappedAbove(quint32 other) const {
    READ_QUEUED_EVENTS();
    const Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr)};
    if (!tree.p) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.p);
    bool oursSeen = false;  // the children run from the bottom to the top
    for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i) {
        if (children[i] == window_) oursSeen = true;
        if (children[i] == other) return oursSeen;
    }
    return false;
}

// Drains the whole queue before acting. mappedAbove and compositing wait for replies, and one
// question after the batch answers for the final state rather than for each step on the way.
void OverlayWindow::readEvents() {
    bool selectionChanged = false;
    bool covered = false;
    std::vector<xcb_window_t> mappedOthers;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const Freed<xcb_generic_event_t> owned{event};
        // The top bit marks events sent by another client with SendEvent; without it the code
        // compares equal either way.
        const int type = event->response_type & 0x7f;
        // Extension events are numbered from a base the server assigns, so the code is that base
        // plus the event's own offset. A base of 0 means nothing was subscribed.
        if (xfixesEvent_ && type == xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) selectionChanged = true;
        if (type == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (map->window == window_) mapped_ = true;
            else if (!map->override_redirect) mappedOthers.push_back(map->window);
        } else if (type == XCB_UNMAP_NOTIFY) {
            if (reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window == window_) mapped_ = false;
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            // A window put on top while ours was topmost lands right above ours.
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (configure->window != window_ && !configure->override_redirect && configure->above_sibling == window_)
                covered = true;
        }
    }
    // A window is made on top of its siblings, so one mapped later is above ours unless it was
    // restacked below meanwhile.
    if (mapped_ && !covered)
        for (const xcb_window_t w : mappedOthers)
            if ((covered = mappedAbove(w))) break;
    // Sent once however many windows covered ours. A slot may call raise() from here: the
    // resulting configure event names our own window, which the loop passes over.
    if (covered && mapped_) Q_EMIT this->covered();
    if (!selectionChanged) return;
    // Asks for the present owner instead of trusting the events. A manager replaced by another
    // within one batch leaves the state unchanged, and no signal is sent.
    const bool now = compositing();
    if (now == compositing_) return;
    compositing_ = now;
    Q_EMIT compositingChanged(now);
}

}  // namespace zelmor::x11
