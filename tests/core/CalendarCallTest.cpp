// A meeting of a private calendar server, with a title an invitation from outside can carry,
// recorded by the real recorder on the test sound server: the call it leaves is one the program
// reads back, with its length and its title as long as a title may be.
#include "AppModel.h"
#include "CalendarTestSupport.h"
#include "CalendarWatcher.h"
#include "CallRecord.h"
#include "LiveTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

QString icsTime(const QDateTime& t) { return t.toString(QStringLiteral("yyyyMMdd'T'HHmmss")); }

TEST(CalendarCall, AMeetingWithAHugeTitleIsRecordedAndListedWithItsLengthAndABoundedTitle) {
    REQUIRE_SOUND_SERVER();
    QTemporaryDir dir;
    EnvGuard home("ZELMOR_HOME", QFile::encodeName(dir.filePath(QStringLiteral("Zelmor"))));
    EnvGuard debug("ZELMOR_DEBUG", QByteArray());
    QDir().mkpath(dir.filePath(QStringLiteral("Zelmor")));

    // On now, with a call link: the title goes into the series key as well.
    const QString title =
        QStringLiteral(u"Созвон ") + QString(700000, QChar(u'ы')) + QChar(0x202E) + QStringLiteral(u"итог");
    const QDateTime now = QDateTime::currentDateTime();
    EdsCalendars eds;
    eds.clear(QStringLiteral("work"));
    eds.add(QStringLiteral("work"), vevent(QStringLiteral("huge-title"), title, icsTime(now.addSecs(-60)),
                                           icsTime(now.addSecs(3600)), QStringLiteral("URL:https://zoom.us/j/4242")));

    // The voices of the call are the scripted engine's: nothing is fetched.
    Script script;
    AppServices services = AppServices::system(factoryFor(script));
    services.settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("Zelmor.conf")), QSettings::IniFormat);
    auto* watcher = qobject_cast<CalendarWatcher*>(services.calendar->object());
    ASSERT_TRUE(watcher);
    AppModel model(std::move(services));
    model.settings().setAutoTranscribe(false);
    model.start();
    ASSERT_TRUE(waitUntil([&] { return watcher->currentMeeting().has_value(); }, 60000));

    model.startRecording();
    ASSERT_TRUE(waitUntil([&] { return model.recording().isRecording() && !model.recording().isBusy(); }, 60000));
    EXPECT_EQ(model.recording().title(), QStringLiteral(u"Созвон ") + QString(193, QChar(u'ы')));
    ASSERT_TRUE(waitUntil([&] { return model.recording().elapsed() >= 3; }, 60000));
    runTask(model.stop());

    const QString folder = model.recording().folder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_LT(QFileInfo(folder + QStringLiteral("/meta.json")).size(), 64 << 10);
    const QString id = QFileInfo(folder).fileName();
    ASSERT_TRUE(waitUntil([&] { return !model.calls().empty() && model.calls().front().id() == id; }, 60000));
    const CallRecord call = model.calls().front();
    EXPECT_FALSE(call.damaged);
    EXPECT_GE(call.duration, 3);
    EXPECT_EQ(call.title, QStringLiteral(u"Созвон ") + QString(193, QChar(u'ы')));
    EXPECT_NE(model.status(call).kind, CallStatus::Kind::failed);

    // And it takes a new title.
    model.rename(call, QStringLiteral(u"Созвон с клиентом"));
    EXPECT_TRUE(waitUntil(
        [&] { return !model.calls().empty() && model.calls().front().title == QStringLiteral(u"Созвон с клиентом"); },
        60000));
}

}  // namespace
