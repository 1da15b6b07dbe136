// The window tests' clicks against a window that gets its place from the window manager after Qt
// asked for one, as windows do on a small screen: each click lands on the item it aims at.
#include "QuickSupport.h"
#include "TestSupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace zelmor::test;

namespace {

// Three targets, two of them held to the window's edges; a press says which one it hit and where.
const QByteArray targets = R"(
import QtQuick
Window {
    id: window
    width: 900; height: 680
    property string pressed
    property point at
    Repeater {
        model: [["topLeft", 0, 0], ["centre", 0.5, 0.5], ["bottomRight", 1, 1]]
        delegate: Rectangle {
            required property var modelData
            objectName: modelData[0]
            width: 30; height: 30
            color: "steelblue"
            x: 10 + (window.width - 50) * modelData[1]
            y: 10 + (window.height - 50) * modelData[2]
            MouseArea {
                anchors.fill: parent
                onPressed: mouse => {
                    window.pressed = parent.objectName
                    window.at = mapToItem(null, mouse.x, mouse.y)
                }
            }
        }
    }
}
)";

}  // namespace

TEST(WindowPlacement, ClicksLandOnTheItemWhereverTheWindowManagerPutTheWindow) {
    REQUIRE_TEST_DISPLAY();
    // A new place by the frame and a smaller size: Qt takes the frame's corner for the window's
    // until the window manager answers, and lays out the old size until the new one comes.
    const auto refit = [](QQuickWindow& w) {
        w.resize(w.width() - 160, w.height() - 140);
        w.setFramePosition(w.framePosition().x() > 100 ? QPoint(30, 20) : QPoint(140, 90));
    };
    const struct {
        const char* how;
        bool onFirstFrame;  // as a window fitted to the screen once its frame is known
    } cases[] = {{"fitted again on its first frame", true}, {"moved and shrunk after it was drawn", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(targets, QUrl(QStringLiteral("qrc:/test/Targets.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        if (c.onFirstFrame) {
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [&, once] {
                QObject::disconnect(*once);
                refit(*window);
            }, Qt::QueuedConnection);
        }
        window->show();
        ASSERT_TRUE(waitDrawn(*window));
        if (!c.onFirstFrame) refit(*window);
        for (const char* name : {"bottomRight", "centre", "topLeft"}) {
            SCOPED_TRACE(name);
            window->setProperty("pressed", QString());
            QQuickItem* target = findItem(window->contentItem(), QString::fromLatin1(name));
            ASSERT_TRUE(target);
            ASSERT_TRUE(clickItem(target));
            ASSERT_TRUE(waitUntil([&] { return !window->property("pressed").toString().isEmpty(); }, 10000))
                << "the click hit nothing";
            EXPECT_EQ(window->property("pressed").toString(), QString::fromLatin1(name));
            const QPointF centre = target->mapToScene(QPointF(15, 15));
            const QPointF at = window->property("at").toPointF();
            EXPECT_LE((at - centre).manhattanLength(), 2) << at.x() << "," << at.y() << " for " << centre.x() << "," << centre.y();
        }
        // Qt's idea of the window is now the window manager's.
        EXPECT_EQ(serverGeometry(*window), window->geometry());
    }
}

int main(int argc, char** argv) { return runWindowTests(argc, argv); }
