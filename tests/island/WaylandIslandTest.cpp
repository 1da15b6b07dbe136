// The island in a Wayland session, where the program runs through XWayland (the tests run inside
// scripts/with-weston.sh: a headless Weston with XWayland).
#include "IslandTestSupport.h"

#include <QTest>

namespace zelmor::test {

TEST_F(IslandTest, UnderAWaylandDesktopTheRecordPanelsButtonRecords) {
    ASSERT_EQ(qEnvironmentVariable("XDG_SESSION_TYPE"), QStringLiteral("wayland")) << "run inside scripts/with-weston.sh";
    showIsland();
    model->prompts().show(IslandPanel::record());
    awaitPanel();
    QQuickItem* start = item("start");
    ASSERT_NE(start, nullptr);
    // XWayland lets no client move the pointer and the headless compositor takes no outside
    // input, so the press is Qt's own, at the button's place in the island's window.
    const QPoint at = start->mapToScene(QPointF(start->width() / 2, start->height() / 2)).toPoint();
    QTest::mouseClick(&island->window(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(waitUntil([&] { return model->recording().isRecording(); })) << "the click did not start a recording";
}

}  // namespace zelmor::test
