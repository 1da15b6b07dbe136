// The island above the windows shown after it, as X stacks them: with the test desktop's window
// manager, and on a bare X server of the test's own, where nothing but the island keeps it there.
#include "IslandTestSupport.h"
#include "XcbDisplay.h"

#include <QCoreApplication>
#include <QProcess>
#include <xcb/xcb.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// The child of the root window that holds `window` (its window manager's frame, or itself).
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
    for (;;) {
        const x11::Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)};
        if (!tree.p || tree.p->parent == root || tree.p->parent == XCB_NONE) return window;
        window = tree.p->parent;
    }
}

// Whether `upper` lies above `lower` in the root's stacking order.
bool stackedAbove(quint32 upper, quint32 lower) {
    const x11::XcbDisplay display = x11::XcbDisplay::open();
    if (!display) return false;
    xcb_connection_t* c = display.connection;
    const xcb_window_t root = display.screen->root;
    const xcb_window_t u = topLevelOf(c, root, upper), l = topLevelOf(c, root, lower);
    const x11::Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)};
    int iu = -1, il = -1;
    const xcb_window_t* children = tree.p ? xcb_query_tree_children(tree.p) : nullptr;
    for (int i = 0; tree.p && i < xcb_query_tree_children_length(tree.p); ++i) {
        if (children[i] == u) iu = i;  // bottom to top
        if (children[i] == l) il = i;
    }
    xcb_disconnect(c);
    return iu >= 0 && il >= 0 && iu > il;
}

// The atoms of a window's _NET_WM_STATE, by name.
QStringList netWmState(quint32 window) {
    QStringList names;
    const x11::XcbDisplay display = x11::XcbDisplay::open();
    if (!display) return names;
    xcb_connection_t* c = display.connection;
    const x11::Freed<xcb_intern_atom_reply_t> state{
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 13, "_NET_WM_STATE"), nullptr)};
    const x11::Freed<xcb_get_property_reply_t> value{xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, state.p ? state.p->atom : XCB_NONE, XCB_ATOM_ATOM, 0, 64), nullptr)};
    const auto* atoms = value.p ? static_cast<const xcb_atom_t*>(xcb_get_property_value(value.p)) : nullptr;
    for (int i = 0; atoms && i < xcb_get_property_value_length(value.p) / 4; ++i) {
        const x11::Freed<xcb_get_atom_name_reply_t> name{xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr)};
        if (name.p)
            names << QString::fromLatin1(xcb_get_atom_name_name(name.p), xcb_get_atom_name_name_length(name.p));
    }
    xcb_disconnect(c);
    return names;
}

// An ordinary window of the program (as its history window is), over the island's whole width.
class LaterWindow : public QRasterWindow {
public:
    QList<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent* e) override { presses << e->globalPosition().toPoint(); }
    void paintEvent(QPaintEvent*) override {}
};

TEST_F(IslandTest, AWindowShownOrRaisedLaterNeverCoversTheIsland) {
    showIsland();
    const quint32 islandWindow = quint32(island->window().winId());
    // Its hint to a window manager or compositor: above the others.
    EXPECT_TRUE(netWmState(islandWindow).contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
    model->prompts().show(IslandPanel::record());
    awaitPanel();

    LaterWindow later;
    const QRect screen = island->screen()->geometry();
    later.setGeometry(QRect(screen.x(), screen.y(), screen.width(), screen.height() / 2));
    later.show();
    ASSERT_TRUE(waitUntil([&] { return later.isExposed(); }));
    const quint32 laterWindow = quint32(later.winId());
    EXPECT_TRUE(waitUntil([&] { return stackedAbove(islandWindow, laterWindow); }, 10000));
    // Raised again, it still stays under the island.
    later.raise();
    later.requestActivate();
    EXPECT_TRUE(waitUntil([&] { return stackedAbove(islandWindow, laterWindow); }, 10000));
    // A click on the card is the island's.
    const QRect card = input()[0];
    ASSERT_TRUE(clickAt(global(QPoint(card.center().x(), card.bottom() - 8))));
    const QPoint beside(screen.x() + 10, screen.y() + screen.height() / 4);
    ASSERT_TRUE(clickAt(beside));
    ASSERT_TRUE(waitUntil([&] { return later.presses.contains(beside); }));
    EXPECT_EQ(later.presses, QList<QPoint>{beside});
}

// The same on an X server without a window manager, in a child run of this test program.
TEST(IslandStackingTest, WithoutAWindowManagerTheIslandStillStaysAbove) {
    if (!onTestDisplay()) GTEST_SKIP() << "no X display with OpenGL: run inside scripts/test-env.sh";
    // Xvfb writes the free display number it took to the file descriptor it is given: here its
    // standard output.
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    QByteArray number;
    ASSERT_TRUE(waitUntil([&] {
        number += xvfb.readAllStandardOutput();
        return number.endsWith('\n');
    }, 20000)) << "Xvfb did not start";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
    const ProcessResult child = runProcess(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=IslandTest.AWindowShownOrRaisedLaterNeverCoversTheIsland")}, env);
    xvfb.terminate();
    xvfb.waitForFinished();
    EXPECT_EQ(child.exitCode, 0) << child.out.toStdString() << child.err.toStdString();
    EXPECT_TRUE(child.out.contains("[  PASSED  ] 1 test")) << child.out.toStdString();
}

}  // namespace
