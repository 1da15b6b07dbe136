// The program in a Wayland session of its own (scripts/with-weston.sh: a headless Weston with
// XWayland), as users of most desktops run it.
#include "AppProcess.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>

namespace zelmor::test {
namespace {

void debugWord(const QString& word) {
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.zelmor.Zelmor"), QStringLiteral("/"),
                                                    QStringLiteral("org.zelmor.debug"), QStringLiteral("command"));
    m << word;
    QDBusConnection::sessionBus().call(m);
}

QStringList calls(const QString& root) { return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

}  // namespace

TEST(WaylandSession, TheProgramShowsTheIslandRecordsAndEndsTheRecordingOnTerm) {
    ASSERT_EQ(qEnvironmentVariable("XDG_SESSION_TYPE"), QStringLiteral("wayland")) << "run inside scripts/with-weston.sh";
    AppProcess app({.debug = true});
    app.start();
    ASSERT_TRUE(waitUntil([&] { return AppProcess::nameOwner() == app.pid(); })) << app.log().toStdString();
    // The island, an X11 window through XWayland.
    ASSERT_TRUE(waitUntil([&] { return AppProcess::hasWindow(app.pid(), QStringLiteral("Zelmor")); })) << app.log().toStdString();
    debugWord(QStringLiteral("record"));
    EXPECT_TRUE(app.waitForLog(QStringLiteral(u"панель none → record"))) << app.log().toStdString();
    debugWord(QStringLiteral("toggle"));
    QString folder;
    ASSERT_TRUE(waitUntil([&] {
        const QStringList made = calls(app.root());
        if (made.isEmpty()) return false;
        folder = app.root() + QLatin1Char('/') + made.first();
        return QFileInfo(folder + QStringLiteral("/me.caf")).size() > 8192;
    })) << app.log().toStdString();
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.log().toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/me.m4a"))) << app.log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/recording.json")));
}

}  // namespace zelmor::test
