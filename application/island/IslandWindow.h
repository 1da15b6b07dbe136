#pragma once

#include <QQuickWindow>
#include <memory>

namespace zelmor {

namespace x11 {
class OverlayWindow;
}

// The island's window: frameless, above every other window, outside the window manager's care
// (so on every workspace and never given the focus by it), transparent, and always dark. A text
// field in it takes the keyboard only when pressed, through takeFocus.
class IslandWindow : public QQuickWindow {
    Q_OBJECT
    Q_PROPERTY(bool darkAppearance READ darkAppearance CONSTANT)
public:
    IslandWindow();
    ~IslandWindow() override;

    bool darkAppearance() const { return true; }
    // The X side of the window once it exists (none without an X display).
    x11::OverlayWindow* overlay() const { return overlay_.get(); }

public Q_SLOTS:
    void takeFocus();
    // Hands the keyboard back to whoever had it before takeFocus.
    void returnFocus();

private:
    std::unique_ptr<x11::OverlayWindow> overlay_;
};

}  // namespace zelmor
