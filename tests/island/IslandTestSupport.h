#pragma once

#include "CoreTestSupport.h"
#include "GlowWindow.h"
#include "IslandController.h"
#include "IslandShape.h"
#include "IslandView.h"
#include "IslandWindow.h"
#include "OverlayWindow.h"
#include "QuickSupport.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QRasterWindow>
#include <QScreen>

namespace zelmor::test {

// The screen's geometry as the display reports it.
inline QRect screenArea() { return QGuiApplication::primaryScreen()->geometry(); }
// A point of the bare desktop, far from the island and its panels.
inline QPoint desktopPoint() { return screenArea().bottomLeft() + QPoint(100, -100); }

// Another program's window under the island, as wide as the screen: it notes every press.
class WindowBelow : public QRasterWindow {
public:
    WindowBelow() {
        setFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(QRect(screenArea().topLeft(), QSize(screenArea().width(), 400)));
    }
    QList<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent* e) override { presses << e->globalPosition().toPoint(); }
};

class IslandTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        if (!onTestDisplay()) GTEST_SKIP() << "no X display with OpenGL: run inside scripts/test-env.sh";
        make();
        startModel();
    }
    void TearDown() override {
        island.reset();
        ModelTest::TearDown();
    }
    void showIsland() {
        island = std::make_unique<IslandController>(*model);
        ASSERT_TRUE(waitDrawn(island->window()));
    }
    // The input shape as the X server holds it.
    QVector<QRect> input() { return island->window().overlay()->shapeRectangles(true); }
    // Through where the X server has the window at this moment.
    QPoint global(QPoint inWindow) {
        const std::optional<QRect> at = waitPlaced(island->window()) ? serverGeometry(island->window()) : std::nullopt;
        return at ? at->topLeft() + inWindow : QPoint(-1, -1);
    }
    QQuickItem* item(const char* name) { return findItem(island->window().contentItem(), QString::fromUtf8(name)); }
    // Waits until the open panel has been measured, its shape is the one reported and the spring
    // has brought the card there (until then, without a compositor, only what is drawn so far
    // takes the pointer).
    void awaitPanel() {
        await(
            [&] {
                const QSizeF target = island->layout().shapeSize();
                return target.width() == 600 && island->view().drawn().rect.size() == target && !input().isEmpty() &&
                       input()[0] == sensitiveRect(target, 0, 760, island->window().devicePixelRatio());
            },
            "the open panel's shape");
    }

    std::unique_ptr<IslandController> island;
};


}  // namespace zelmor::test
