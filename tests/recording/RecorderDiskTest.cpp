// A recording on a disk that fills up: what is kept, and what the stop tells the user.
#include "CallFolder.h"
#include "CallFinisher.h"
#include "HostClock.h"
#include "MediaDecoder.h"
#include "Recorder.h"
#include "RecordingSupport.h"
#include "TestSupport.h"

#include <QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace zelmor;
using test::EnvGuard;

namespace {

// Test mode with the recordings root on a small file system of its own.
class FullDisk : public ::testing::Test {
protected:
    QTemporaryDir home;
    test::SmallDisk disk{home.path(), 16LL << 20};
    EnvGuard h{"ZELMOR_HOME", home.path().toUtf8()};
    EnvGuard d{"ZELMOR_DEBUG", "1"};
    EnvGuard a{"ZELMOR_TEST_AUDIO", test::fixturesDir().toUtf8()};
    Recorder recorder;
    QString folder;

    void SetUp() override { REQUIRE_SMALL_DISK(disk); }

    double caf(const char* track) const {
        return double(QFileInfo(folder + QLatin1Char('/') + QLatin1String(track) + QStringLiteral(".caf")).size()) /
               (48000.0 * 2);
    }
    // Starts and waits until both tracks hold at least `seconds` (mono frames of the `me` track).
    void record(double seconds) {
        folder = QCoro::waitFor(recorder.start());
        ASSERT_TRUE(test::waitFor([&] { return caf("me") > seconds && caf("them") > seconds; }));
    }
    // Waits until the microphone's track has written nothing for `seconds`.
    bool nothingWrittenFor(double seconds) {
        return test::waitFor([&] { return audio::hostClockNow() - recorder.meter().meFedAt() > seconds; });
    }
    bool writtenAgain() {
        return test::waitFor([&] { return audio::hostClockNow() - recorder.meter().meFedAt() < 0.3; });
    }
};

// What a text says besides the names of the track files.
QString withoutFileNames(QString text) {
    return text.remove(QRegularExpression(QStringLiteral("\\b(me|them)(\\.part)?\\.(m4a|caf)\\b")));
}

}  // namespace

TEST_F(FullDisk, AStopOnAFullDiskSaysWhyInRussian) {
    record(1.5);
    disk.fill();
    // Something else keeps the disk full: the room that the stop frees by dropping the live
    // encodings' drafts is taken at once.
    std::atomic<bool> stopped{false};
    std::thread filler([&] {
        while (!stopped) {
            disk.fill();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto warning = recorder.stopNow();
    stopped = true;
    filler.join();
    ASSERT_TRUE(warning.has_value());
    // That the disk is full, that the call is kept and finished later, and the room it needs.
    EXPECT_TRUE(warning->startsWith(QStringLiteral(u"На диске не осталось места. Запись сохранена и будет дописана, когда место появится")))
        << warning->toStdString();
    EXPECT_TRUE(warning->contains(QRegularExpression(QStringLiteral(u"около \\d+ МБ")))) << warning->toStdString();
    EXPECT_FALSE(withoutFileNames(*warning).contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << warning->toStdString();
    // The tracks stay as CAF files, whole, for the finish.
    const double me = caf("me"), them = caf("them") / 2;
    EXPECT_GT(me, 1.5);
    EXPECT_GT(them, 1.5);
    EXPECT_FALSE(CallFolder::isRecorded(folder));
    EXPECT_TRUE(CallFinisher::noRoomText(folder).has_value());

    // Room made: the finish puts both tracks in place, all their sound in them.
    disk.release();
    EXPECT_FALSE(CallFinisher::noRoomText(folder).has_value());
    EXPECT_EQ(CallFinisher::recoverInterrupted(), 1);
    for (const auto& [track, seconds] : {std::pair{"me", me}, std::pair{"them", them}}) {
        audio::MediaDecoder m4a(folder + QLatin1Char('/') + QLatin1String(track) + QStringLiteral(".m4a"));
        EXPECT_NEAR(double(m4a.lengthFrames()) / m4a.rate(), seconds, 0.05) << track;
    }
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/me.caf")));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/them.caf")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/meta.json")));
}

TEST_F(FullDisk, SecondsLostToAFullDiskAreToldAtTheStop) {
    record(0.5);
    disk.fill();
    ASSERT_TRUE(nothingWrittenFor(4.0));
    disk.release();
    ASSERT_TRUE(writtenAgain());
    const auto warning = recorder.stopNow();
    ASSERT_TRUE(warning.has_value());
    const QString text = *warning;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Часть записи потеряна: "))) << text.toStdString();
    // The tracks by what they hold, not by their files.
    EXPECT_TRUE(text.contains(QStringLiteral(u"микрофон — ")) && text.contains(QStringLiteral(u"собеседники — "))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral(".m4a"))) << text.toStdString();
    EXPECT_TRUE(text.contains(test::systemText(ENOSPC).toLower())) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QLatin1Char('.'))) << text.toStdString();
    // The call itself is stored.
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/me.m4a")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/them.m4a")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/meta.json")));
}

// Nobody writes recording.json here before the disk fills, as when it fills within the first
// ten seconds: the recorder's own early write keeps the offsets for the recovery.
TEST_F(FullDisk, ARecordingCutOffBeforeItsFirstPeriodicWriteKeepsItsOffsets) {
    record(0.2);
    const QString running = folder + QStringLiteral("/recording.json");
    ASSERT_TRUE(test::waitFor([&] {
        const auto meta = test::readJson(running);
        return meta.is_object() && meta.contains("me_offset_sec") && meta.contains("them_offset_sec");
    })) << "no recording.json with both offsets";
    const auto early = test::readJson(running);
    disk.fill();
    recorder.stopNow();
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/meta.json")));
    disk.release();

    EXPECT_EQ(CallFinisher::recoverInterrupted(), 1);
    const auto meta = test::readJson(folder + QStringLiteral("/meta.json"));
    EXPECT_EQ(meta["recovered"], true);
    for (const char* key : {"me_offset_sec", "them_offset_sec"}) {
        ASSERT_TRUE(meta.contains(key)) << key;
        EXPECT_EQ(meta[key], early[key]) << key;
    }
}
