#pragma once
// The test desktop has one keyboard and one pointer for all the tests that run at once. A test
// that presses keys holds the "keyboard" lock and one that clicks the "pointer" lock (CTest runs
// one holder of each at a time and tells it so, with ZELMOR_TEST_KEYBOARD and ZELMOR_TEST_POINTER).
// The windows of every other test show without taking the focus from the window manager, which
// gives it to each new window, and let clicks through to the window below: a key or a click meant
// for the holder's window never lands in another test's window that opened on top of it.
#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

namespace zelmor::test {

class DesktopLocks : public QObject {
public:
    static void install(QCoreApplication& app) {
        Qt::WindowFlags flags;
        if (!qEnvironmentVariableIsSet("ZELMOR_TEST_KEYBOARD")) flags |= Qt::WindowDoesNotAcceptFocus;
        if (!qEnvironmentVariableIsSet("ZELMOR_TEST_POINTER")) flags |= Qt::WindowTransparentForInput;
        if (flags) app.installEventFilter(new DesktopLocks(flags, &app));
    }

private:
    DesktopLocks(Qt::WindowFlags flags, QObject* parent) : QObject(parent), flags_(flags) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A window's show event comes before it is mapped, so the window manager reads the hints.
        if (event->type() == QEvent::Show && watched->isWindowType()) {
            auto* window = static_cast<QWindow*>(watched);
            window->setFlags(window->flags() | flags_);
        }
        return false;
    }
    Qt::WindowFlags flags_;
};

}  // namespace zelmor::test
