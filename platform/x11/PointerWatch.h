#pragma once

#include <QObject>
#include <QPoint>

class QSocketNotifier;
struct xcb_connection_t;

namespace zelmor::x11 {

// The pointer anywhere on the display, from XInput2's raw events on our own X connection: they
// come whichever window the pointer is over and whoever holds it, so the island hears the
// pointer move and the buttons go down over other programs' windows too.
class PointerWatch : public QObject {
    Q_OBJECT
public:
    explicit PointerWatch(QObject* parent = nullptr);
    ~PointerWatch() override;

    // An X display with XInput 2 was reached.
    bool available() const { return connection_ != nullptr; }

    // The top-level window (a child of the root) that holds `window`, itself when it is one; 0
    // when there is none.
    quint32 topLevelOf(quint32 window) const;

Q_SIGNALS:
    // The pointer moved; several movements read together are told once, at the last position.
    void moved(QPoint global);
    // The left or the right button went down; `topLevel` is the top-level window under the
    // pointer that the press goes to (0 over the bare root).
    void pressed(QPoint global, quint32 topLevel);

private:
    void readEvents();
    bool queryPointer(QPoint& at, quint32& child) const;

    xcb_connection_t* connection_ = nullptr;
    quint32 root_ = 0;
    quint8 opcode_ = 0;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zelmor::x11
