#pragma once

#include <QObject>
#include <QRect>
#include <QVector>
#include <optional>

class QSocketNotifier;
struct xcb_connection_t;

namespace zelmor::x11 {

// Our own X connection for one window that floats over all others (the island): which of its
// parts take the pointer (its input shape) and which are drawn at all (its bounding shape), the
// keyboard focus it takes only when asked and hands back, and whether a compositing manager
// draws the screen (then transparent pixels show what lies below; without one they show black).
class OverlayWindow : public QObject {
    Q_OBJECT
public:
    explicit OverlayWindow(quint32 window, QObject* parent = nullptr);
    ~OverlayWindow() override;

    // An X display was reached.
    bool available() const { return connection_ != nullptr; }
    quint32 window() const { return window_; }

    // Only these rectangles (window coordinates) take pointer events; none: the pointer passes
    // through the whole window.
    void setInputShape(const QVector<QRect>& rects);
    // Only these rectangles are drawn; nothing: the whole window is (as without a shape).
    void setBoundingShape(const std::optional<QVector<QRect>>& rects);
    // The rectangles of the window's input or bounding shape as the server holds them.
    QVector<QRect> shapeRectangles(bool input) const;

    // Takes the keyboard focus, remembering who had it; gives it back to that window while the
    // focus is still ours.
    void takeFocus();
    void returnFocus();
    bool hasFocus() const;

    bool compositing() const;

    // Puts the window on top of its siblings and `under` (a window of ours, 0 for none) right
    // below it.
    void raise(quint32 under = 0);

Q_SIGNALS:
    // A compositing manager started or ended.
    void compositingChanged(bool compositing);
    // While the window is mapped, an ordinary window (not one that bypasses the window manager,
    // such as menus and screen lockers) was mapped or restacked above it.
    void covered();

private:
    void readEvents();
    bool mappedAbove(quint32 other) const;

    xcb_connection_t* connection_ = nullptr;
    quint32 window_ = 0;
    quint32 root_ = 0;
    quint32 compositorAtom_ = 0;
    quint8 xfixesEvent_ = 0;  // first event code of XFixes; 0 when the server lacks it
    quint32 focusBefore_ = 0;
    bool tookFocus_ = false;
    bool compositing_ = false;
    bool mapped_ = false;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zelmor::x11
