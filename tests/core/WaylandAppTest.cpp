// The program in a Wayland session of its own (scripts/with-weston.sh: a headless Weston with
// XWayland), as users of most desktops run it.
#include "AppProcess.h"
#include "PortalProcess.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <optional>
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

const QString bound = QStringLiteral(u"Zelmor: горячие клавиши назначены через портал рабочего стола");
const QStringList both = {QStringLiteral("record"), QStringLiteral("island")};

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
    // This desktop has no tray and, with no portal, no global keys: the start says both.
    EXPECT_TRUE(app.log().contains(QStringLiteral(u"Zelmor: трея нет, значок не виден; горячие клавиши не работают\n")))
        << app.log().toStdString();
}

// A portal that ends (an update, a crash) takes our session and its keys along; the next one to
// own the name gets them bound again, and meanwhile the log and the settings say they do nothing.
TEST(WaylandSession, ThePortalsRestartBindsTheKeysAgain) {
    ASSERT_EQ(qEnvironmentVariable("XDG_SESSION_TYPE"), QStringLiteral("wayland")) << "run inside scripts/with-weston.sh";
    std::optional<Portal> portal(std::in_place);
    AppProcess app({.debug = true});
    app.start();
    ASSERT_TRUE(app.waitForLog(bound)) << app.log().toStdString();
    EXPECT_EQ(portal->bound(), both);
    EXPECT_TRUE(app.waitForLog(QStringLiteral(u"Zelmor: трея нет, значок не виден; горячие клавиши работают\n")))
        << app.log().toStdString();

    portal.reset();
    EXPECT_TRUE(app.waitForLog(QStringLiteral(u"Zelmor: горячие клавиши не работают: портал рабочего стола их снял, назначаю заново")))
        << app.log().toStdString();
    portal.emplace();
    EXPECT_TRUE(waitUntil([&] { return portal->bound() == both; })) << app.log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return app.log().count(bound) == 2; })) << app.log().toStdString();
    ASSERT_TRUE(portal->activate(QStringLiteral("island")));
    EXPECT_TRUE(app.waitForLog(QStringLiteral(u"панель none → record"))) << app.log().toStdString();
    // The start's word on the tray is said once.
    EXPECT_EQ(app.log().count(QStringLiteral(u"трея нет")), 1) << app.log().toStdString();
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.log().toStdString();
}

}  // namespace zelmor::test
