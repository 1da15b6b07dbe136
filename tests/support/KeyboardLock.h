#pragma once
// The test desktop has one keyboard and a window manager that gives it to every new window. Tests
// that press keys hold the "keyboard" lock (CTest runs one of them at a time, with
// ZELMOR_TEST_KEYBOARD set); the windows of every other test running beside them show without
// taking the focus, so a key pressed for one test never lands in another's window.
#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

namespace zelmor::test {

class KeyboardLock : public QObject {
public:
    static void install(QCoreApplication& app) {
        if (!qEnvironmentVariableIsSet("ZELMOR_TEST_KEYBOARD")) app.installEventFilter(new KeyboardLock(&app));
    }

private:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A window's show event comes before it is mapped, so the window manager reads the hint.
        if (event->type() == QEvent::Show && watched->isWindowType())
            static_cast<QWindow*>(watched)->setFlag(Qt::WindowDoesNotAcceptFocus);
        return false;
    }
};

}  // namespace zelmor::test
