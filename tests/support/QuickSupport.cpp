#include "QuickSupport.h"

#include "DesktopLocks.h"
#include "TestSupport.h"
#include "XcbDisplay.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQuickTest/quicktest.h>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace zelmor::test {

namespace {

using x11::Freed;

// A connection of the tests' own to the display: what it reads is the X server's state at that
// moment, whatever Qt's connection has yet to hear.
const x11::XcbDisplay& display() {
    static const x11::XcbDisplay d = x11::XcbDisplay::open();
    return d;
}

xcb_atom_t atom(const char* name) {
    xcb_connection_t* c = display().connection;
    const Freed<xcb_intern_atom_reply_t> reply{
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr)};
    return reply.p ? reply.p->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 32-bit values of a window's property; empty when it has none.
std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t count) {
    xcb_connection_t* c = display().connection;
    const Freed<xcb_get_property_reply_t> reply{
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, count), nullptr)};
    if (!reply.p || reply.p->type != type || reply.p->format != 32) return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.p));
    return {values, values + xcb_get_property_value_length(reply.p) / 4};
}

// A window manager runs that tells each window it frames the size of its frame.
bool managerTellsFrames() {
    static const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK"), supportedAtom = atom("_NET_SUPPORTED"),
                            extents = atom("_NET_FRAME_EXTENTS");
    const xcb_window_t root = display().screen->root;
    if (cardinals(root, check, XCB_ATOM_WINDOW, 1).empty()) return false;
    const std::vector<uint32_t> supported = cardinals(root, supportedAtom, XCB_ATOM_ATOM, 1024);
    return std::find(supported.begin(), supported.end(), extents) != supported.end();
}

QString text(QRect r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

bool near(QRectF a, QRectF b) {
    return std::abs(a.x() - b.x()) < 1 && std::abs(a.y() - b.y()) < 1 && std::abs(a.width() - b.width()) < 1 &&
           std::abs(a.height() - b.height()) < 1;
}

// Why the window manager and Qt are not done with the window's place yet; empty once they are.
QString unplaced(QWindow& window) {
    if (!window.handle()) return QStringLiteral("not created");
    if (!window.isExposed()) return QStringLiteral("not exposed");
    const auto* quick = qobject_cast<QQuickWindow*>(&window);
    if (quick && quick->contentItem()->size() != QSizeF(quick->size())) return QStringLiteral("its content is not resized yet");
    if (!onTestDisplay()) return {};
    const std::optional<QRect> server = serverGeometry(window);
    if (!server) return QStringLiteral("not mapped");
    xcb_connection_t* c = display().connection;
    const auto id = xcb_window_t(window.winId());
    const Freed<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr)};
    if (!attributes.p) return QStringLiteral("gone");
    const qreal ratio = window.devicePixelRatio();
    if (!attributes.p->override_redirect && managerTellsFrames()) {
        // Set once the window manager has framed the window; Qt reads it again when it changes.
        static const xcb_atom_t extentsAtom = atom("_NET_FRAME_EXTENTS");
        const std::vector<uint32_t> extents = cardinals(id, extentsAtom, XCB_ATOM_CARDINAL, 4);
        if (extents.size() != 4) return QStringLiteral("not framed by the window manager yet");
        const QMargins qt = window.frameMargins();  // the property: left, right, top, bottom
        if (!near(QRectF(qt.left() * ratio, qt.top() * ratio, qt.right() * ratio, qt.bottom() * ratio),
                  QRectF(extents[0], extents[2], extents[1], extents[3])))
            return QStringLiteral("Qt has not heard of its frame yet");
    }
    const QRectF inServer(QPointF(server->topLeft()) / ratio, QSizeF(server->size()) / ratio);
    if (!near(window.geometry(), inServer))
        return QStringLiteral("the X server has it at %1, Qt at %2").arg(text(*server), text(window.geometry()));
    return {};
}

// What a Qt Quick window showed last: each frame's scene is taken (synchronized) with the
// window's geometry as Qt held it then. Kept on the window from the first look on; the frames are
// counted on the render thread while the window's thread waits for the scene to be taken.
class FrameLog : public QObject {
public:
    struct Frame {
        int number = 0;
        QRect geometry;
    };
    static FrameLog& of(QQuickWindow& window) {
        for (QObject* child : window.children())
            if (auto* log = dynamic_cast<FrameLog*>(child)) return *log;
        return *new FrameLog(window);
    }
    // Asks for a frame: one numbered above the answer takes the scene as it is now.
    int ask() {
        window_.update();
        QMutexLocker lock(&mutex_);
        return synced_.number;
    }
    Frame shown() const {
        QMutexLocker lock(&mutex_);
        return shown_;
    }

private:
    explicit FrameLog(QQuickWindow& window) : QObject(&window), window_(window) {
        connect(&window, &QQuickWindow::beforeSynchronizing, this, [this] {
            QMutexLocker lock(&mutex_);
            synced_ = {synced_.number + 1, window_.geometry()};
        }, Qt::DirectConnection);
        connect(&window, &QQuickWindow::frameSwapped, this, [this] {
            QMutexLocker lock(&mutex_);
            shown_ = synced_;
        }, Qt::DirectConnection);
    }
    QQuickWindow& window_;
    mutable QMutex mutex_;
    Frame synced_, shown_;
};

// Waits until the window is placed and, for a Qt Quick window, has shown a frame laid out at that
// place and size, numbered above `after` when given.
bool settle(QWindow& window, std::optional<int> after, int timeoutMs) {
    auto* quick = qobject_cast<QQuickWindow*>(&window);
    FrameLog* log = quick ? &FrameLog::of(*quick) : nullptr;
    QString why;
    const bool ok = waitUntil([&] {
        const FrameLog::Frame shown = log ? log->shown() : FrameLog::Frame{};
        // What the frame seen set off goes first: a window that moves itself once it is drawn
        // (fitted to the screen with its frame) has asked for its new place by then.
        QCoreApplication::sendPostedEvents();
        why = unplaced(window);
        if (!why.isEmpty() || !log) return why.isEmpty();
        if (shown.geometry != window.geometry() || (after && shown.number <= *after)) {
            why = QStringLiteral("no frame shown at its place and size yet");
            quick->update();
            return false;
        }
        return true;
    }, timeoutMs);
    if (!ok)
        std::fprintf(stderr, "waitPlaced: the window %s is not placed: %s\n", qPrintable(window.objectName()),
                     qPrintable(why));
    return ok;
}

// The item's window once placed; none when the item has none or went meanwhile.
QQuickWindow* placedWindow(QQuickItem* item) {
    const QPointer<QQuickItem> held(item);
    QQuickWindow* window = item ? item->window() : nullptr;
    if (!window || !waitPlaced(*window)) return nullptr;
    // A layout that a change of the items' data set off (a read come back from the background)
    // is done before the next frame: until then an item is not where Qt will look for it when
    // the click comes.
    if (QQuickTest::qIsPolishScheduled(window) && !QQuickTest::qWaitForPolish(window, 20000)) {
        std::fprintf(stderr, "waitPlaced: the window's layout was not done in time\n");
        return nullptr;
    }
    if (!held) {
        std::fprintf(stderr, "waitPlaced: the item went while its window was being placed\n");
        return nullptr;
    }
    return item->window();
}

}  // namespace

int runWindowTests(int argc, char** argv) {
    // Listing the tests (at build time) needs no display.
    if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setDefaultAlphaBuffer(true);
    QApplication app(argc, argv);
    DesktopLocks::install(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

bool onTestDisplay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

bool waitDrawn(QQuickWindow& window) { return settle(window, FrameLog::of(window).ask(), 20000); }

std::optional<QRect> serverGeometry(QWindow& window) {
    if (!onTestDisplay() || !display() || !window.handle()) return std::nullopt;
    xcb_connection_t* c = display().connection;
    const auto id = xcb_window_t(window.winId());
    const Freed<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr)};
    if (!attributes.p || attributes.p->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
    const Freed<xcb_get_geometry_reply_t> geometry{xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr)};
    // Its place on the root window through its frame, as the window manager left it.
    const Freed<xcb_translate_coordinates_reply_t> place{
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, display().screen->root, 0, 0), nullptr)};
    if (!geometry.p || !place.p) return std::nullopt;
    return QRect(place.p->dst_x, place.p->dst_y, geometry.p->width, geometry.p->height);
}

bool waitPlaced(QWindow& window, int timeoutMs) {
    // Placed and shown so already: nothing else runs before the caller goes on, so the items it
    // holds stay as they are.
    auto* quick = qobject_cast<QQuickWindow*>(&window);
    if (unplaced(window).isEmpty() && (!quick || FrameLog::of(*quick).shown().geometry == window.geometry()))
        return true;
    return settle(window, std::nullopt, timeoutMs);
}

std::optional<QPoint> screenPoint(QQuickItem* item, QPointF local) {
    QQuickWindow* window = placedWindow(item);
    if (!window) return std::nullopt;
    const QPointF scene = item->mapToScene(local);
    if (!onTestDisplay()) return window->mapToGlobal(scene).toPoint();
    const std::optional<QRect> at = serverGeometry(*window);
    if (!at) return std::nullopt;
    return at->topLeft() + (scene * window->devicePixelRatio()).toPoint();
}

std::optional<QPoint> screenPoint(QQuickItem* item) {
    return item ? screenPoint(item, QPointF(item->width() / 2, item->height() / 2)) : std::nullopt;
}

bool clickItem(QQuickItem* item, std::optional<QPointF> local, int button, int repeat, int delayMs) {
    QQuickWindow* window = placedWindow(item);
    if (!window) return false;
    const QPointF scene = item->mapToScene(local.value_or(QPointF(item->width() / 2, item->height() / 2)));
    QStringList args;
    if (onTestDisplay()) {
        // Relative to its X window, which xdotool finds on the screen as it moves the pointer.
        const QPoint native = (scene * window->devicePixelRatio()).toPoint();
        args = {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window->winId()),
                QString::number(native.x()), QString::number(native.y())};
    } else {
        const QPoint global = window->mapToGlobal(scene).toPoint();
        args = {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())};
    }
    args << QStringLiteral("click") << QStringLiteral("--repeat") << QString::number(repeat) << QStringLiteral("--delay")
         << QString::number(delayMs) << QString::number(button);
    return xdotool(args);
}

std::unique_ptr<QQuickWindow> showWindow(QQmlEngine& engine, const QByteArray& qml) {
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/test/Window.qml")));
    std::unique_ptr<QObject> root(component.create());
    if (!root) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(root.release()));
    if (!window) {
        ADD_FAILURE() << "the root is no Window";
        return nullptr;
    }
    window->show();
    EXPECT_TRUE(waitDrawn(*window));
    return window;
}

QImage grab(QQuickWindow& window) {
    waitDrawn(window);
    QImage image = window.grabWindow().convertToFormat(QImage::Format_ARGB32);
    // To look at what a test saw: ZELMOR_TEST_GRABS names a folder for the pictures.
    if (const QString folder = qEnvironmentVariable("ZELMOR_TEST_GRABS"); !folder.isEmpty()) {
        static int count = 0;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        image.save(QStringLiteral("%1/%2-%3.png")
                       .arg(folder, QString::fromUtf8(test ? test->name() : "grab"))
                       .arg(++count));
    }
    return image;
}

QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

QQuickItem* findShown(QQuickItem* under, const QString& name) {
    if (!under->isVisible()) return nullptr;
    if (under->objectName() == name) return under;
    for (QQuickItem* child : under->childItems())
        if (QQuickItem* found = findShown(child, name)) return found;
    return nullptr;
}

bool xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool clickAt(QPoint global, int button) {
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                    QStringLiteral("click"), QString::number(button)});
}

}  // namespace zelmor::test
