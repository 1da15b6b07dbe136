#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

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
// Waits until the window is exposed, has its final place and size (waitPlaced) and has drawn a
// frame laid out since this call at that size.
bool waitDrawn(QQuickWindow& window);

// Where the window is on the screen and its size, in pixels of the screen, as the X server holds
// them now: the window manager's answer, not what Qt asked for or last heard. None while it is not
// mapped.
std::optional<QRect> serverGeometry(QWindow& window);
// Waits until the window has the place and size the window manager gave it: the X server has it
// mapped, the window manager has framed it and told its frame, and Qt holds that same place, size
// and frame (the window manager may move or shrink a window after Qt asked for a place, as on a
// small screen); a Qt Quick window has also shown a frame laid out at that size. Returns at once,
// running no events, when that holds already.
bool waitPlaced(QWindow& window, int timeoutMs = 20000);

// The point of the screen at `local` of the item, once its window is placed, through where the X
// server has the window at this moment.
std::optional<QPoint> screenPoint(QQuickItem* item, QPointF local);
// The item's centre, the same way.
std::optional<QPoint> screenPoint(QQuickItem* item);
// Clicks `button` `repeat` times, `delayMs` apart (4 and 5 are the wheel), at `local` of the item
// (its centre when none is given) once its window is placed: the pointer goes there relative to
// the window where the X server has it at the moment it moves.
bool clickItem(QQuickItem* item, std::optional<QPointF> local = std::nullopt, int button = 1, int repeat = 1,
               int delayMs = 80);
// What the window drew last, with its alpha.
QImage grab(QQuickWindow& window);

// The item of that name among the visual descendants of `root` (the delegates of views, which
// have no parent object, included); null when there is none.
QQuickItem* findItem(QQuickItem* root, const QString& name);
// The same among the shown items only: below `under` when it is shown itself.
QQuickItem* findShown(QQuickItem* under, const QString& name);

// xdotool with arguments, to its end; false when it failed.
bool xdotool(const QStringList& args);
// A click at a point of the screen (for a point of an item, clickItem).
bool clickAt(QPoint global, int button = 1);

}  // namespace zelmor::test
