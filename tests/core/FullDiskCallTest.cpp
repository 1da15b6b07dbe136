// A call recorded onto a small file system that fills during it, on the real services and the
// test sound server, with a click every second on both sides.
#include "AppModel.h"
#include "CallRecord.h"
#include "ClickTrain.h"
#include "HostClock.h"
#include "LiveTestSupport.h"
#include "RecordingSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// The disk fills 6 s into the call. Either room comes back 8 s later and the call goes on to
// 22 s, or the disk stays full until the stop at 14 s. While it is full the island says so at
// once, with the disk and its free room, and blames no device: the microphone is never called
// silent nor reopened. Once there is room, writing goes on on the call's clock. After the stop
// the warning of what was lost is on screen, and the call is listed as long as its tracks are,
// never as failed.
TEST(FullDiskCall, IsSaidAtOnceBlamesNoDeviceAndListsWhatItHolds) {
    REQUIRE_SOUND_SERVER();
    const struct Case {
        const char* name;
        double roomAt;  // < 0: never
        double stopAt;
    } cases[] = {{"room comes back", 14, 22}, {"the disk stays full", -1, 14}};
    constexpr double fillAt = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("Zelmor"));
        QDir().mkpath(root);
        SmallDisk disk(root, 16LL << 20);
        REQUIRE_SMALL_DISK(disk);
        EnvGuard home("ZELMOR_HOME", QFile::encodeName(root));
        EnvGuard support("ZELMOR_SUPPORT", QFile::encodeName(dir.filePath(QStringLiteral("support"))));
        EnvGuard debug("ZELMOR_DEBUG", QByteArray());
        Script script;
        {
            AppServices services = AppServices::system(factoryFor(script));
            services.settings =
                std::make_unique<QSettings>(dir.filePath(QStringLiteral("Zelmor.conf")), QSettings::IniFormat);
            AppModel model(std::move(services));
            // No speech model here: a transcription would fail for want of one.
            model.settings().setAutoTranscribe(false);
            model.start();
            ClickPlayer player({"", "zelmor_mic"});
            ASSERT_TRUE(waitUntil([&] { return player.playing(); }));
            StderrCapture log;
            model.startRecording();
            ASSERT_TRUE(waitUntil([&] { return model.recording().isRecording() && !model.recording().isBusy(); }));
            const double began = audio::hostClockNow();
            const QList<int> microphone = sourceOutputsOn(QStringLiteral("zelmor_mic.monitor"));
            ASSERT_EQ(microphone.size(), 1);

            bool everStalled = false;
            const auto until = [&](double t, const std::function<bool()>& done = {}) {
                return waitUntil(
                    [&] {
                        everStalled = everStalled || model.recording().micStalled();
                        return done ? done() : audio::hostClockNow() >= began + t;
                    },
                    60000);
            };
            until(fillAt);
            disk.fill();
            const double filledAt = audio::hostClockNow() - began;
            ASSERT_TRUE(until(0, [&] { return model.recording().writeProblem().has_value(); }));
            const double toldAt = audio::hostClockNow() - began;
            const QString told = model.recording().writeProblem().value_or(QString());
            std::printf("[ figures  ] %s: told %.2f s after the disk filled: %s\n", c.name, toldAt - filledAt,
                        told.toStdString().c_str());
            EXPECT_TRUE(told.contains(QStringLiteral(u"«") + QStorageInfo(root).displayName() + QStringLiteral(u"»")))
                << told.toStdString();
            EXPECT_TRUE(told.contains(QStringLiteral(u"свободно 0 КБ"))) << told.toStdString();
            EXPECT_TRUE(told.contains(systemText(ENOSPC).toLower())) << told.toStdString();
            EXPECT_EQ(model.prompts().panel(), IslandPanel::record());
            if (c.roomAt > 0) {
                until(c.roomAt);
                disk.release();
                EXPECT_TRUE(until(0, [&] { return !model.recording().writeProblem(); }));
            }
            until(c.stopAt);
            EXPECT_EQ(sourceOutputsOn(QStringLiteral("zelmor_mic.monitor")), microphone);
            model.stopRecording();
            ASSERT_TRUE(waitUntil([&] { return !model.recording().isRecording() && !model.recording().isBusy(); }));
            const double stoppedAt = audio::hostClockNow() - began;
            const QString said = log.text();
            EXPECT_FALSE(everStalled);
            EXPECT_FALSE(said.contains(QStringLiteral(u"микрофон переподключён"))) << said.toStdString();

            // The warning is on screen: the island shows the record tab with it.
            const QString notice = model.notice().value_or(QString());
            std::printf("[ figures  ] %s: the stop says: %s\n", c.name, notice.toStdString().c_str());
            EXPECT_EQ(model.prompts().panel(), IslandPanel::record());
            EXPECT_TRUE(notice.startsWith(QStringLiteral(u"Часть записи потеряна: микрофон — ")) &&
                        notice.contains(QStringLiteral(u"собеседники — ")) &&
                        notice.contains(systemText(ENOSPC).toLower()))
                << notice.toStdString();

            const QString folder = model.recording().folder();
            ASSERT_TRUE(
                waitUntil([&] { return !model.calls().empty() && model.calls().front().url == folder; }, 30000));
            const CallRecord call = model.calls().front();
            const CallStatus status = model.status(call);
            // Room back: the tracks run to the stop, silent where nothing could be written; a full
            // disk: they end where it filled.
            const double held = c.roomAt > 0 ? stoppedAt : filledAt;
            std::printf("[ figures  ] %s: listed as %.2f s, %s; the tracks hold %.2f s\n", c.name, call.duration,
                        status.kindName().toStdString().c_str(), held);
            EXPECT_NEAR(call.duration, held, 1.5);
            EXPECT_NE(status.kind, CallStatus::Kind::failed) << status.message.toStdString();
            EXPECT_EQ(status.kind, c.roomAt > 0 ? CallStatus::Kind::audioOnly : CallStatus::Kind::unfinished);

            if (c.roomAt > 0) {
                // What was written after the room came back is on the call's clock on both sides.
                const auto meta = readJson(folder + QStringLiteral("/meta.json"));
                std::map<std::string, OnGrid> grids;
                for (const char* track : {"me", "them"}) {
                    const TrackClicks clicks =
                        readClicks(folder + QLatin1Char('/') + QLatin1String(track) + QStringLiteral(".m4a"),
                                   meta.value(std::string(track) + "_offset_sec", 0.0));
                    const OnGrid g = grids[track] = onGrid(clicks, player, began, filledAt);
                    std::printf("[ figures  ] %s: %s after the room came back off the call's clock by %+.3f s\n",
                                c.name, track, g.worst(c.roomAt + 1));
                    EXPECT_LT(std::fabs(g.worst(c.roomAt + 1)), 0.05) << track;
                    EXPECT_GE(
                        std::count_if(g.at.begin(), g.at.end(), [&](const auto& k) { return k.second > c.roomAt + 1; }),
                        5)
                        << track;
                    EXPECT_GT(clicks.end, stoppedAt - 2) << track;
                }
                EXPECT_LT(std::fabs(apart(grids["me"], grids["them"], c.roomAt + 1)), 0.05);
            }
            disk.release();
            runTask(model.recording().quit());
        }
        ASSERT_TRUE(waitUntil([&] { return script.destroyed >= 2; }));
    }
}

}  // namespace
