#pragma once

#include <QObject>
#include <map>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;
struct _XCBKeySymbols;

namespace zelmor::x11 {

// Global hot keys: Ctrl+Alt+Super with a key, grabbed on the root window of the X display over a
// connection of our own, read on the main thread. Without an X display (pure Wayland) nothing can
// be grabbed. Grabs last as long as the object.
class HotKeys : public QObject {
    Q_OBJECT
public:
    explicit HotKeys(QObject* parent = nullptr);
    ~HotKeys() override;

    // An X display was reached.
    bool available() const { return connection_ != nullptr; }

    // Grabs Ctrl+Alt+Super and the key of `keysym` (an X keysym, e.g. 0x72 for r), with every
    // combination of Caps Lock and Num Lock, and reports it as `id`. Returns 0, or X11's error
    // code when the key cannot be had (10, BadAccess, when another client holds it); then nothing
    // of it stays grabbed.
    int grab(int id, unsigned keysym);

Q_SIGNALS:
    // A hot key went down; auto-repeat presses of a held key are not reported.
    void pressed(int id);

private:
    void readEvents();
    unsigned modifierOf(const std::initializer_list<unsigned>& keysyms, unsigned fallback) const;

    xcb_connection_t* connection_ = nullptr;
    _XCBKeySymbols* symbols_ = nullptr;
    unsigned root_ = 0;
    unsigned hotMods_ = 0;  // Ctrl+Alt+Super as this server maps them
    unsigned numLock_ = 0;
    QSocketNotifier* notifier_ = nullptr;

    struct KeyState {
        int id = 0;
        bool down = false;
        unsigned releasedAt = 0;  // server time of the last release
    };
    std::map<unsigned char, KeyState> keys_;  // by key code
};

}  // namespace zelmor::x11
