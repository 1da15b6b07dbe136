#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;
class QWindow;

namespace zelmor::test {

// Runs the tests of a program that shows windows: an application object for widgets and Qt
// Quick, windows with an alpha channel, then every test.
int runWindowTests(int argc, char** argv);

// The test display is an X server with OpenGL (the xcb platform), not the offscreen stand-in.
bool onTestDisplay();
#define REQUIRE_TEST_DISPLAY()                  \
    if (!::zelmor::test::onTestDisplay())      \
    GTEST_SKIP() << "no X display with OpenGL: run inside scripts/test-env.sh"

// A window made from QML text whose root is a Window, shown and drawn at least once.
std::unique_ptr<QQuickWindow> showWindow(QQmlEngine& engine, const QByteArray& qml);
// Waits until the window is exposed and has drawn a frame since this call.
bool waitDrawn(QQuickWindow& window);
// What the window drew last, with its alpha.
QImage grab(QQuickWindow& window);

// The item of that name among the visual descendants of `root` (the delegates of views, which
// have no parent object, included); null when there is none.
QQuickItem* findItem(QQuickItem* root, const QString& name);
// The same among the shown items only: below `under` when it is shown itself.
QQuickItem* findShown(QQuickItem* under, const QString& name);

// xdotool with arguments, to its end; false when it failed.
bool xdotool(const QStringList& args);
// A left click at a point of the screen.
bool clickAt(QPoint global);

}  // namespace zelmor::test
