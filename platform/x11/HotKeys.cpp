/*
 * Listens for system-wide hot keys by grabbing them on the X root window over a connection of its
 * own. The constructor finds out which modifier bits mean Alt, Super and Num Lock, and grab uses
 * them to reserve a key and records its id under the key code in keys_. The socket notifier then
 * runs readEvents, which looks up the code and emits pressed once per physical press. Without a
 * display no connection is kept, and grab does nothing.
 */
#include "HotKeys.h"
#include "XcbDisplay.h"

#include <QSocketNotifier>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace zelmor::x11 {

namespace {

// Keysyms of the modifier keys (X11/keysymdef.h).
constexpr unsigned numLockSym = 0xff7f;
constexpr unsigned altLSym = 0xffe9, altRSym = 0xffea, metaLSym = 0xffe7;
constexpr unsigned superLSym = 0xffeb, superRSym = 0xffec;

}  // namespace

HotKeys::HotKeys(QObject* parent) : QObject(parent) {
    const XcbDisplay display = XcbDisplay::open();
    if (!display) return;
    xcb_connection_t* c = display.connection;
    connection_ = c;
    root_ = display.screen->root;
    // Needed before the modifierOf calls, which look keysyms up in this table.
    symbols_ = xcb_key_symbols_alloc(c);
    // Alt and Super are ModN modifiers whose number depends on the server's modifier map.
    hotMods_ = XCB_MOD_MASK_CONTROL | modifierOf({altLSym, altRSym, metaLSym}, XCB_MOD_MASK_1) |
               modifierOf({superLSym, superRSym}, XCB_MOD_MASK_4);
    numLock_ = modifierOf({numLockSym}, XCB_MOD_MASK_2);

    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &HotKeys::readEvents);
}

HotKeys::~HotKeys() {
    if (!connection_) return;
    // Goes first, as the disconnect closes the descriptor it watches.
    delete notifier_;
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);  // the server drops our grabs with the connection
}

// Returns the mask of the lowest ModN that holds one of the keysyms. With 4 codes per modifier, a
// match at index 16 lies in row 4, which gives 1 << 4 = 16, the mask of Mod2.
unsigned HotKeys::modifierOf(const std::initializer_list<unsigned>& keysyms, unsigned fallback) const {
    const xcb_get_modifier_mapping_cookie_t cookie = xcb_get_modifier_mapping(connection_);
    const Freed<xcb_get_modifier_mapping_reply_t> reply{xcb_get_modifier_mapping_reply(connection_, cookie, nullptr)};
    if (!reply.p) return fallback;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.p);
    const int perModifier = reply.p->keycodes_per_modifier;
    for (int mod = 3; mod < 8; ++mod) {  // Mod1 to Mod5
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = codes[mod * perModifier + i];
            // Zero fills the unused slots of a row.
            if (!code) continue;
            for (int column = 0; column < 4; ++column) {
                const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols_, code, column);
                for (unsigned wanted : keysyms)
                    if (sym == wanted) return 1u << mod;
            }
        }
    }
    return fallback;
}

// Returns the first X error code, or 0 for none; 0 also when there is no display or no key gives
// the keysym.
int HotKeys::grab(int id, unsigned keysym) {
    if (!connection_) return 0;
    const Freed<xcb_keycode_t> codes{xcb_key_symbols_get_keycode(symbols_, keysym)};
    if (!codes.p || codes.p[0] == XCB_NO_SYMBOL) return 0;

    // X matches the modifiers of a grab exactly, so each lock state needs its own grab. With the
    // fallback masks hotMods_ is 4 + 8 + 64 = 76, and the four grabs use 76, 78, 92 and 94.
    const unsigned locks[] = {0, XCB_MOD_MASK_LOCK, numLock_, XCB_MOD_MASK_LOCK | numLock_};
    struct Attempt {
        xcb_keycode_t code;
        unsigned mods;
        xcb_void_cookie_t cookie;
    };
    std::vector<Attempt> attempts;
    // All grabs are sent before the first check waits for the server, which saves a round trip for
    // each.
    for (const xcb_keycode_t* code = codes.p; *code != XCB_NO_SYMBOL; ++code)
        for (unsigned lock : locks)
            attempts.push_back({*code, hotMods_ | lock,
                                xcb_grab_key_checked(connection_, 1, root_, uint16_t(hotMods_ | lock), *code,
                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
    int error = 0;
    // Points into attempts, which must not grow from here on.
    std::vector<const Attempt*> held;
    for (const Attempt& a : attempts) {
        if (xcb_generic_error_t* e = xcb_request_check(connection_, a.cookie)) {
            if (!error) error = e->error_code;
            std::free(e);
        } else {
            held.push_back(&a);
        }
    }
    // All or nothing: with a part of the grabs the key would work or not depending on Caps Lock
    // and Num Lock.
    if (error) {
        for (const Attempt* a : held) xcb_ungrab_key(connection_, a->code, root_, uint16_t(a->mods));
    } else {
        // The key code alone is enough as index, since every grab uses the same hotMods_; a later
        // grab of the same code replaces the id.
        for (const xcb_keycode_t* code = codes.p; *code != XCB_NO_SYMBOL; ++code) keys_[*code].id = id;
    }
    xcb_flush(connection_);
    // The checks may have queued events that the socket will not announce again.
    QMetaObject::invokeMethod(this, &HotKeys::readEvents, Qt::QueuedConnection);
    return error;
}

void HotKeys::readEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const Freed<xcb_generic_event_t> owned{event};
        // The top bit only marks events sent by another client.
        const uint8_t type = event->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) continue;
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        auto it = keys_.find(key->detail);
        if (it == keys_.end()) continue;
        KeyState& state = it->second;
        if (type == XCB_KEY_RELEASE) {
            state.down = false;
            state.releasedAt = key->time;
            continue;
        }
        // Auto-repeat comes as presses without releases, or, without detectable auto-repeat, as a
        // release and a press with the same server time.
        const bool repeat = state.down || (state.releasedAt != 0 && key->time == state.releasedAt);
        state.down = true;
        if (!repeat) Q_EMIT pressed(state.id);
    }
    // A broken connection leaves the socket readable, and the notifier would fire without end.
    if (xcb_connection_has_error(connection_)) notifier_->setEnabled(false);
}

}  // namespace zelmor::x11
