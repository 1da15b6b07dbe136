#include "QuickSupport.h"

#include "DesktopLocks.h"
#include "TestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

namespace zelmor::test {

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

bool waitDrawn(QQuickWindow& window) {
    bool drawn = false;
    const QMetaObject::Connection c = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
    window.update();
    const bool ok = waitUntil([&] { return window.isExposed() && drawn; }, 20000);
    QObject::disconnect(c);
    return ok;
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

bool clickAt(QPoint global) {
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())}) &&
           xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

}  // namespace zelmor::test
