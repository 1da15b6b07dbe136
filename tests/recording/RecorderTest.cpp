#include "CallFinisher.h"
#include "CallFolder.h"
#include "CallPlayer.h"
#include "EventSounds.h"
#include "HostClock.h"
#include "MediaDecoder.h"
#include "Paths.h"
#include "Recorder.h"
#include "RecordingSupport.h"
#include "TestSource.h"
#include "TestSupport.h"
#include "TrackWriter.h"
#include "ZelmorError.h"

#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sys/stat.h>

using namespace zelmor;
using test::EnvGuard;
using test::sourceOutputsOn;

namespace {

QStringList filesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

int channelsOf(const QString& path) { return audio::MediaDecoder(path).channels(); }

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void makeOlder(const QString& path, int seconds) {
    const timespec when[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), when, 0);
}

double secondsOf(const QString& path) {
    audio::MediaDecoder d(path);
    return double(d.lengthFrames()) / d.rate();
}

// The microphone's track of the recording under way holds at least `seconds` on the disk.
bool micRecorded(const QString& folder, double seconds) {
    return test::waitFor([&] { return test::readSoundFile(folder + QStringLiteral("/me.caf")).frames() >= seconds * 48000; });
}

// ZELMOR_HOME in a temporary folder, test audio from the fixtures.
struct TestMode {
    QTemporaryDir home;
    EnvGuard h{"ZELMOR_HOME", home.path().toUtf8()};
    EnvGuard d{"ZELMOR_DEBUG", "1"};
    EnvGuard a;
    explicit TestMode(const QString& audio = test::fixturesDir()) : a("ZELMOR_TEST_AUDIO", audio.toUtf8()) {}
};

// The error a start throws, or "" (QCoro::waitFor cannot carry an exception out).
QCoro::Task<QString> startError(Recorder& recorder) {
    try {
        co_await recorder.start();
    } catch (const ZelmorError& e) {
        co_return e.message;
    }
    co_return QString();
}

}  // namespace

TEST(Recorder, RootIsZelmorHomeOrZelmorInDocuments) {
    {
        EnvGuard h("ZELMOR_HOME", "/some/where");
        EXPECT_EQ(paths::recordingsRoot(), QStringLiteral("/some/where"));
    }
    EnvGuard h("ZELMOR_HOME", QByteArray());
    EXPECT_TRUE(paths::recordingsRoot().endsWith(QStringLiteral("/Zelmor")));
}

TEST(TestSource, ExistsOnlyInDebugModeWithAFolder) {
    struct Case {
        QByteArray debug, audio;
        bool source;
    };
    const Case cases[] = {{"1", "/tmp/x", true}, {QByteArray(), "/tmp/x", false}, {"0", "/tmp/x", false},
                          {"1", QByteArray(), false}};
    for (const Case& c : cases) {
        EnvGuard d("ZELMOR_DEBUG", c.debug);
        EnvGuard a("ZELMOR_TEST_AUDIO", c.audio);
        auto source = TestSource::fromEnvironment();
        EXPECT_EQ(bool(source), c.source) << c.debug.constData() << " " << c.audio.constData();
        if (source) {
            EXPECT_EQ(source->folder(), QStringLiteral("/tmp/x"));
        }
    }
}

TEST(Recorder, TestModeRecordsBothFilesIntoACompressedCallFolder) {
    TestMode mode;
    Recorder recorder;
    std::atomic<int> systemBuffers{0};
    std::atomic<bool> badFormat{false};
    const QString folder = QCoro::waitFor(recorder.start(
        [&](const audio::AudioBuffer& b) {
            if (b.sampleRate != 48000 || b.channels != 2) badFormat = true;
            ++systemBuffers;
        },
        [](double) {}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d$"))
                    .match(QFileInfo(folder).fileName())
                    .hasMatch());
    EXPECT_EQ(QFileInfo(folder).path(), mode.home.path());
    recorder.setStartKeys({QStringLiteral(u"Планёрка"), QStringLiteral("org.example/App"),
                           CallStartKeys::Meeting{"calendar/event-1", {QStringLiteral(u"Ника")}, {"series/1"}}});
    recorder.writeMeta(QStringLiteral("recording.json"));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/recording.json")));
    EXPECT_TRUE(test::waitFor([&] { return recorder.meter().heardThem() && systemBuffers > 10; }));
    ASSERT_TRUE(micRecorded(folder, 1.2));
    EXPECT_GT(recorder.meter().read().first + recorder.meter().read().second, 0.0f);

    const auto warning = QCoro::waitFor(recorder.stop());
    EXPECT_FALSE(warning.has_value()) << warning.value_or(QString()).toStdString();
    EXPECT_EQ(filesIn(folder), (QStringList{QStringLiteral("me.m4a"), QStringLiteral("meta.json"), QStringLiteral("them.m4a")}));
    EXPECT_EQ(channelsOf(folder + QStringLiteral("/me.m4a")), 1);
    EXPECT_EQ(channelsOf(folder + QStringLiteral("/them.m4a")), 2);
    EXPECT_GT(secondsOf(folder + QStringLiteral("/me.m4a")), 1.0);
    EXPECT_GT(systemBuffers.load(), 10);
    EXPECT_FALSE(badFormat.load());

    const QByteArray raw = test::readFile(folder + QStringLiteral("/meta.json"));
    EXPECT_TRUE(raw.contains("\"app\" : \"org.example\\/App\"")) << raw.constData();  // pretty, slashes escaped
    EXPECT_TRUE(raw.contains("\"calendarEventId\" : \"calendar\\/event-1\"")) << raw.constData();
    // The application's keys and the recorder's own, sorted together.
    qsizetype at = -1;
    for (const char* key : {"app", "attendees", "calendarEventId", "calendarSeries", "duration_sec", "me_offset_sec",
                            "started_at", "them_offset_sec", "title", "tracks"}) {
        const qsizetype next = raw.indexOf(QByteArray(QByteArray("\"") + key + "\" : "));
        EXPECT_GT(next, at) << key;
        at = next;
    }
    const auto meta = test::readJson(folder + QStringLiteral("/meta.json"));
    EXPECT_EQ(meta["title"], "Планёрка");
    EXPECT_EQ(meta["attendees"], nlohmann::json::array({"Ника"}));
    EXPECT_EQ(meta["calendarSeries"], nlohmann::json::array({"series/1"}));
    EXPECT_GT(meta["duration_sec"].get<double>(), 1.0);
    EXPECT_EQ(meta["tracks"]["me"], "me.m4a (микрофон)");
    EXPECT_EQ(meta["tracks"]["them"], "them.m4a (звук системы)");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(QString::fromStdString(meta["started_at"].get<std::string>()))
                    .hasMatch());
    for (const char* key : {"me_offset_sec", "them_offset_sec"}) {
        ASSERT_TRUE(meta.contains(key)) << key;
        EXPECT_GE(meta[key].get<double>(), 0.0);
        EXPECT_LT(meta[key].get<double>(), 1.0);
    }
    EXPECT_FALSE(meta.contains("recovered"));

    // A second stop has nothing to stop and leaves meta.json as it is.
    EXPECT_FALSE(QCoro::waitFor(recorder.stop()).has_value());
    EXPECT_EQ(test::readFile(folder + QStringLiteral("/meta.json")), raw);
    EXPECT_EQ(recorder.folder(), folder);
}

// The stop logs each track's format and what went into it, one line a track: for `them` to the
// frame what the system-audio callbacks were handed, for `me` the length its M4A got.
TEST(Recorder, TheStopLogsEachTracksFormatAndFrameTotals) {
    TestMode mode;
    Recorder recorder;
    std::atomic<long long> themSound{0}, themPadding{0};
    test::StderrCapture log;
    const QString folder = recorder.startNow([&](const audio::AudioBuffer& b) { themSound += b.frames; },
                                             [&](double seconds) { themPadding += (long long)(seconds * 48000); });
    ASSERT_TRUE(test::waitFor([&] { return themSound >= 48000; }));
    const auto warning = recorder.stopNow();
    EXPECT_FALSE(warning.has_value()) << warning.value_or(QString()).toStdString();
    const QString text = log.text();

    const QRegularExpression format(
        QStringLiteral(u"^Zelmor: дорожка (\\w+): PCM 16 бит, 48000 Гц, каналов: (\\d+), записано кадров: (\\d+) "
                       u"\\(([\\d.]+) с\\), из них тишины: (\\d+), добавлено по часам: (\\d+), выброшено по часам: "
                       u"(\\d+), потеряно при ошибках записи: (\\d+)$"),
        QRegularExpression::MultilineOption);
    std::map<QString, QRegularExpressionMatch> lines;
    for (auto it = format.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        EXPECT_TRUE(lines.emplace(m.captured(1), m).second) << "twice: " << m.captured(1).toStdString();
    }
    ASSERT_EQ(lines.size(), 2u) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral(u"дорожка ")), 2) << text.toStdString();
    const long long meFrames = audio::MediaDecoder(folder + QStringLiteral("/me.m4a")).lengthFrames();
    struct Track {
        QString name;
        int channels;
        long long written;
        long long slack;  // frames the expected length may be off by
        std::optional<long long> padded;
    };
    // AAC keeps a length to within a packet (AacFile tests).
    for (const Track& t : {Track{QStringLiteral("me"), 1, meFrames, 1024, std::nullopt},
                           Track{QStringLiteral("them"), 2, themSound + themPadding, 0, themPadding.load()}}) {
        SCOPED_TRACE(t.name.toStdString());
        ASSERT_TRUE(lines.count(t.name));
        const QRegularExpressionMatch& m = lines[t.name];
        EXPECT_EQ(m.captured(2).toInt(), t.channels);
        const long long written = m.captured(3).toLongLong();
        EXPECT_GT(written, 0);
        EXPECT_LE(std::llabs(written - t.written), t.slack) << written << " against " << t.written;
        EXPECT_EQ(m.captured(4), QString::number(double(written) / 48000, 'f', 3));
        if (t.padded) {
            EXPECT_EQ(m.captured(5).toLongLong(), *t.padded);
        }
        EXPECT_EQ(m.captured(8).toLongLong(), 0);  // no write failed
    }
}

TEST(Recorder, StopBeforeAnyAudioLeavesOnlyMetadataWithoutOffsets) {
    QTemporaryDir empty;  // no me.wav, no them.wav
    TestMode mode(empty.path());
    Recorder recorder;
    const QString folder = recorder.startNow();
    recorder.setStartKeys({QStringLiteral(u"Пусто"), std::nullopt, std::nullopt});
    EXPECT_FALSE(recorder.stopNow().has_value());
    EXPECT_EQ(filesIn(folder), QStringList{QStringLiteral("meta.json")});
    const auto meta = test::readJson(folder + QStringLiteral("/meta.json"));
    for (const char* key : {"started_at", "duration_sec", "tracks", "title"}) EXPECT_TRUE(meta.contains(key)) << key;
    EXPECT_FALSE(meta.contains("me_offset_sec"));
    EXPECT_FALSE(meta.contains("them_offset_sec"));
}

TEST(Recorder, MakesTheRootAndEveryCallFolderForItsUserOnly) {
    QTemporaryDir empty;
    TestMode mode(empty.path());
    const QString root = mode.home.filePath(QStringLiteral("Documents/Zelmor"));
    EnvGuard h("ZELMOR_HOME", root.toUtf8());
    const mode_t umask = ::umask(022);
    Recorder recorder;
    const QString first = recorder.startNow();
    recorder.stopNow();
    const QString second = recorder.startNow();
    recorder.stopNow();
    ::umask(umask);
    for (const QString& folder : {root, first, second}) EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
}

TEST(Recorder, AStopThatCannotWriteMetaJsonKeepsRecordingJson) {
    QTemporaryDir empty;
    TestMode mode(empty.path());
    Recorder recorder;
    const QString folder = recorder.startNow();
    recorder.setStartKeys({QStringLiteral(u"Планёрка"), std::nullopt, std::nullopt});
    recorder.writeMeta(QStringLiteral("recording.json"));
    {
        test::FileSizeLimit full(0);
        recorder.stopNow();
    }
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/meta.json")));
    EXPECT_EQ(test::readJson(folder + QStringLiteral("/recording.json"))["title"], "Планёрка");
}

// The tracks could grow no more from 2 s on (a disk that took nothing more, here a limit on
// file sizes) while the stop still found room for the small files: the call is as long as what
// its tracks hold, not as the time it was recorded for.
TEST(Recorder, ACallWhoseTracksStoppedGrowingIsAsLongAsThey) {
    TestMode mode;
    Recorder recorder;
    const QString folder = recorder.startNow();
    const QString me = folder + QStringLiteral("/me.caf"), them = folder + QStringLiteral("/them.caf");
    std::optional<QString> warning;
    {
        test::FileSizeLimit full(2 * 48000 * 2 + 4096);
        // Both tracks as long as they can get, then the call goes on for seconds more.
        ASSERT_TRUE(
            test::waitFor([&] { return recorder.meter().meFedAt() > 0 && QFileInfo(me).size() > 2 * 48000 * 2; }));
        const double stuck = audio::hostClockNow();
        ASSERT_TRUE(test::waitFor([&] { return audio::hostClockNow() > stuck + 5; }));
        warning = recorder.stopNow();
    }
    const auto meta = test::readJson(folder + QStringLiteral("/meta.json"));
    double held = 0;
    for (const char* track : {"me", "them"}) {
        audio::MediaDecoder m4a(folder + QLatin1Char('/') + QLatin1String(track) + QStringLiteral(".m4a"));
        held = std::max(held,
                        meta.value(std::string(track) + "_offset_sec", 0.0) + double(m4a.lengthFrames()) / m4a.rate());
    }
    std::printf("[ figures  ] duration_sec %.2f s, the tracks hold %.2f s; %s\n", meta.value("duration_sec", 0.0), held,
                warning.value_or(QString()).toStdString().c_str());
    EXPECT_LT(held, 2.5);
    EXPECT_NEAR(meta.value("duration_sec", 0.0), held, 0.1);
    ASSERT_TRUE(warning.has_value());
    EXPECT_TRUE(warning->startsWith(QStringLiteral(u"Часть записи потеряна: "))) << warning->toStdString();
}

// The wall clock stepped an hour during the call (an NTP step, a clock set by hand; the host
// clock runs on): the call is as long as the time it was recorded for, in recording.json while
// it runs and in meta.json, and it began when the wall clock said at its start.
TEST(Recorder, AWallClockSteppedDuringTheCallLeavesItsLengthAndStartAlone) {
    for (const qint64 step : {-3600, 3600}) {
        SCOPED_TRACE(step);
        TestMode mode;
        const QDateTime startedAt(QDate(2026, 3, 2), QTime(10, 15, 30));
        std::atomic<qint64> stepped{0};
        Recorder recorder([&] { return startedAt.addSecs(stepped); });
        const double before = audio::hostClockNow();
        const QString folder = recorder.startNow();
        const double begun = audio::hostClockNow();
        ASSERT_TRUE(micRecorded(folder, 1));
        stepped = step;
        ASSERT_TRUE(micRecorded(folder, 2));
        ASSERT_TRUE(recorder.writeMeta(QStringLiteral("recording.json")));
        const double running = test::readJson(folder + QStringLiteral("/recording.json")).value("duration_sec", -1.0);
        EXPECT_GT(running, 1.0);
        EXPECT_LT(running, audio::hostClockNow() - before);
        const double stopAsked = audio::hostClockNow();
        recorder.stopNow();
        const double stopped = audio::hostClockNow();

        EXPECT_EQ(QFileInfo(folder).fileName(), QStringLiteral("2026-03-02_10-15-30"));
        const auto meta = test::readJson(folder + QStringLiteral("/meta.json"));
        EXPECT_EQ(meta.value("started_at", std::string()), startedAt.toUTC().toString(Qt::ISODate).toStdString());
        const double duration = meta.value("duration_sec", -1.0);
        EXPECT_GT(duration, stopAsked - begun);
        EXPECT_LT(duration, stopped - before);
    }
}

TEST(Recorder, NeverWritesIntoAFolderThatIsTaken) {
    QTemporaryDir empty;
    TestMode mode(empty.path());
    // The names of this second and the next two already hold calls.
    QStringList taken;
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = 0; s < 3; ++s) {
        const QString folder = mode.home.filePath(now.addSecs(s).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
        ASSERT_TRUE(QDir().mkpath(folder));
        test::writeFile(folder + QStringLiteral("/meta.json"), "{\"title\" : \"old\"}");
        taken << folder;
    }
    Recorder recorder;
    const QString first = recorder.startNow();
    EXPECT_FALSE(recorder.stopNow().has_value());
    // Two recordings within one second get two folders.
    const QString second = recorder.startNow();
    EXPECT_FALSE(recorder.stopNow().has_value());
    EXPECT_NE(first.toStdString(), second.toStdString());
    for (const QString& folder : {first, second}) {
        EXPECT_FALSE(taken.contains(folder)) << folder.toStdString();
        EXPECT_EQ(QFileInfo(folder).path(), mode.home.path());
        EXPECT_FALSE(test::readJson(folder + QStringLiteral("/meta.json")).contains("title"));
    }
    for (const QString& folder : taken) {
        EXPECT_EQ(filesIn(folder), QStringList{QStringLiteral("meta.json")});
        EXPECT_EQ(test::readFile(folder + QStringLiteral("/meta.json")), QByteArray("{\"title\" : \"old\"}"));
    }
}

TEST(Recorder, AKilledRecordingLeavesReadableTracksThatRecoveryCompresses) {
    QTemporaryDir home;
    EnvGuard h("ZELMOR_HOME", home.path().toUtf8());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZELMOR_DEBUG"), QStringLiteral("1"));
    env.insert(QStringLiteral("ZELMOR_TEST_AUDIO"), test::fixturesDir());
    const auto run = test::runProcess(test::buildDir() + QStringLiteral("/tests/zelmor_recording_probe"),
                                      {QStringLiteral("--die-after"), QStringLiteral("0.75")}, env);
    EXPECT_TRUE(run.crashed);
    const QString folder = QString::fromUtf8(run.out).trimmed();
    ASSERT_FALSE(folder.isEmpty()) << run.err.constData();

    // What the killed process left: readable CAF files and recording.json.
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/recording.json")));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/meta.json")));
    const auto me = test::readSoundFile(folder + QStringLiteral("/me.caf"));
    ASSERT_TRUE(me.opened);
    EXPECT_EQ(me.channels, 1);
    EXPECT_GT(me.frames(), 48000 / 2);
    const auto them = test::readSoundFile(folder + QStringLiteral("/them.caf"));
    ASSERT_TRUE(them.opened);
    EXPECT_EQ(them.channels, 2);
    const double longest = double(std::max(me.frames(), them.frames())) / 48000;

    EXPECT_EQ(CallFinisher::recoverInterrupted(), 1);
    EXPECT_EQ(filesIn(folder), (QStringList{QStringLiteral("me.m4a"), QStringLiteral("meta.json"), QStringLiteral("them.m4a")}));
    const auto meta = test::readJson(folder + QStringLiteral("/meta.json"));
    EXPECT_EQ(meta["recovered"], true);
    EXPECT_EQ(meta["title"], "Проба");
    EXPECT_TRUE(meta.contains("started_at"));
    EXPECT_NEAR(meta["duration_sec"].get<double>(), longest, 0.05);
    EXPECT_TRUE(test::readFile(folder + QStringLiteral("/meta.json")).contains("org.example\\/Call"));
    // Nothing is left to recover.
    EXPECT_EQ(CallFinisher::recoverInterrupted(), 0);
}

TEST(Recorder, RecoveryLeavesARunningRecordingAlone) {
    TestMode mode;
    Recorder recorder;
    const QString folder = recorder.startNow();
    recorder.writeMeta(QStringLiteral("recording.json"));
    EXPECT_EQ(CallFinisher::recoverInterrupted(), 0);
    ASSERT_TRUE(test::waitFor([&] {
        return QFile::exists(folder + QStringLiteral("/me.caf")) && QFile::exists(folder + QStringLiteral("/them.caf"));
    }));
    EXPECT_EQ(CallFinisher::recoverInterrupted(), 0);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/me.m4a")));
    ASSERT_TRUE(micRecorded(folder, 0.5));
    const auto warning = recorder.stopNow();
    EXPECT_FALSE(warning.has_value()) << warning.value_or(QString()).toStdString();
    EXPECT_EQ(filesIn(folder), (QStringList{QStringLiteral("me.m4a"), QStringLiteral("meta.json"), QStringLiteral("them.m4a")}));
    EXPECT_GT(secondsOf(folder + QStringLiteral("/me.m4a")), 0.4);
}

// Another process records under the same recordings root (a copy of the program in another
// session): its folder is locked, and left alone until the process is gone.
TEST(Recorder, RecoveryLeavesARecordingOfAnotherProcessAlone) {
    QTemporaryDir home;
    EnvGuard h("ZELMOR_HOME", home.path().toUtf8());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZELMOR_DEBUG"), QStringLiteral("1"));
    env.insert(QStringLiteral("ZELMOR_TEST_AUDIO"), test::fixturesDir());
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(test::buildDir() + QStringLiteral("/tests/zelmor_recording_probe"));
    ASSERT_TRUE(probe.waitForReadyRead(20000));
    const QString folder = QString::fromUtf8(probe.readLine()).trimmed();
    // Both tracks hold sound, so that the recovery below has two to finish (one without any is
    // dropped, and a busy machine may kill the probe before its first buffer).
    ASSERT_TRUE(test::waitFor([&] {
        return QFileInfo(folder + QStringLiteral("/me.caf")).size() > 16384 &&
               QFileInfo(folder + QStringLiteral("/them.caf")).size() > 16384;
    }));
    EXPECT_TRUE(CallFolder::isRecorded(folder));
    EXPECT_EQ(CallFinisher::recoverInterrupted(), 0);
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/me.caf")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/them.caf")));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/meta.json")));

    probe.kill();
    probe.waitForFinished();
    EXPECT_FALSE(CallFolder::isRecorded(folder));
    EXPECT_EQ(CallFinisher::recoverInterrupted(), 1);
    EXPECT_EQ(filesIn(folder), (QStringList{QStringLiteral("me.m4a"), QStringLiteral("meta.json"), QStringLiteral("them.m4a")}));
}

TEST(Recorder, RecoveryRetriesWhatItCannotFinishAndCountsOnlyRebuiltFolders) {
    QTemporaryDir home;
    EnvGuard h("ZELMOR_HOME", home.path().toUtf8());
    const QString root = home.path();
    auto cafFor = [](const QString& folder, const char* track, int channels, int frames) {
        TrackWriter w(folder + QLatin1Char('/') + QLatin1String(track) + QStringLiteral(".m4a"), channels);
        w.write(test::toneBuffer(48000, channels, frames), 0);
    };

    // Compressed at its stop except one track: compressed now, not counted.
    const QString stored = root + QStringLiteral("/2025-01-01_10-00-00");
    QDir().mkpath(stored);
    test::writeFile(stored + QStringLiteral("/meta.json"), "{\"duration_sec\" : 9}");
    test::writeFile(stored + QStringLiteral("/recording.json"), "{}");
    cafFor(stored, "them", 2, 48000);
    // Cut off: rebuilt from recording.json, counted.
    const QString cut = root + QStringLiteral("/.hidden-call");
    QDir().mkpath(cut);
    test::writeFile(cut + QStringLiteral("/recording.json"), "{\"started_at\" : \"2025-01-01T09:00:00Z\", \"me_offset_sec\" : 0.25}");
    cafFor(cut, "me", 1, 96000);
    // Neither track compresses: nothing written, tried again next time.
    const QString broken = root + QStringLiteral("/2025-01-01_12-00-00");
    QDir().mkpath(broken);
    test::writeFile(broken + QStringLiteral("/recording.json"), "{\"title\" : \"x\"}");
    test::writeFile(broken + QStringLiteral("/me.caf"), QByteArray(3000, 'z'));
    // A recording.json nested too deep to write back: the folder stays as it is.
    const QString deep = root + QStringLiteral("/2025-01-01_14-00-00");
    QDir().mkpath(deep);
    test::writeFile(deep + QStringLiteral("/recording.json"),
                    "{\"x\" : " + QByteArray(5000, '[') + QByteArray(5000, ']') + "}");
    cafFor(deep, "me", 1, 48000);
    // Killed after both compressions, before meta.json: rebuilt, counted.
    const QString compressed = root + QStringLiteral("/2025-01-01_15-00-00");
    QDir().mkpath(compressed);
    test::writeFile(compressed + QStringLiteral("/recording.json"), "{\"title\" : \"Сжато\"}");
    test::makeTrack(compressed, QStringLiteral("me"), 1, 1.0);
    test::makeTrack(compressed, QStringLiteral("them"), 2, 1.5);
    // A finished call and a plain file are passed over, but for the temporary files that writes
    // cut off by a crash left; one that may still be written stays.
    const QString done = root + QStringLiteral("/2025-01-01_13-00-00");
    QDir().mkpath(done);
    test::writeFile(done + QStringLiteral("/meta.json"), "{\"title\" : \"keep\"}");
    test::writeFile(done + QStringLiteral("/meta.json.tmp-AbC123"), "{\"title\" : ");
    makeOlder(done + QStringLiteral("/meta.json.tmp-AbC123"), 120);
    test::writeFile(done + QStringLiteral("/summary.json.tmp-XyZ789"), "{");
    test::writeFile(root + QStringLiteral("/voices.json"), "{}");

    EXPECT_EQ(CallFinisher::recoverInterrupted(), 2);

    EXPECT_EQ(filesIn(compressed), (QStringList{QStringLiteral("me.m4a"), QStringLiteral("meta.json"), QStringLiteral("them.m4a")}));
    const auto rebuilt = test::readJson(compressed + QStringLiteral("/meta.json"));
    EXPECT_EQ(rebuilt["title"], "Сжато");
    EXPECT_EQ(rebuilt["recovered"], true);
    EXPECT_NEAR(rebuilt["duration_sec"].get<double>(), 1.5, 0.03);
    EXPECT_EQ(filesIn(done), (QStringList{QStringLiteral("meta.json"), QStringLiteral("summary.json.tmp-XyZ789")}));

    EXPECT_EQ(filesIn(stored), (QStringList{QStringLiteral("meta.json"), QStringLiteral("them.m4a")}));
    EXPECT_EQ(test::readJson(stored + QStringLiteral("/meta.json"))["duration_sec"], 9);

    EXPECT_EQ(filesIn(cut), (QStringList{QStringLiteral("me.m4a"), QStringLiteral("meta.json")}));
    const auto meta = test::readJson(cut + QStringLiteral("/meta.json"));
    EXPECT_EQ(meta["recovered"], true);
    EXPECT_EQ(meta["started_at"], "2025-01-01T09:00:00Z");
    EXPECT_EQ(meta["me_offset_sec"], 0.25);
    EXPECT_NEAR(meta["duration_sec"].get<double>(), 2.0, 0.03);

    EXPECT_EQ(filesIn(broken), (QStringList{QStringLiteral("me.caf"), QStringLiteral("recording.json")}));
    EXPECT_EQ(test::readJson(done + QStringLiteral("/meta.json"))["title"], "keep");
    EXPECT_EQ(filesIn(deep), (QStringList{QStringLiteral("me.m4a"), QStringLiteral("recording.json")}));

    EnvGuard missing("ZELMOR_HOME", (root + QStringLiteral("/absent")).toUtf8());
    EXPECT_EQ(CallFinisher::recoverInterrupted(), 0);
}

TEST(Recorder, RecordsTheMicrophoneAndTheSystemAudioFromTheSoundServer) {
    REQUIRE_SOUND_SERVER();
    QTemporaryDir home;
    EnvGuard h("ZELMOR_HOME", home.path().toUtf8());
    EnvGuard d("ZELMOR_DEBUG", QByteArray());
    Recorder recorder;
    std::atomic<int> systemBuffers{0};
    const QString folder = QCoro::waitFor(recorder.start([&](const audio::AudioBuffer&) { ++systemBuffers; }, {}));
    ASSERT_EQ(sourceOutputsOn(QStringLiteral("zelmor_mic.monitor")).size(), 1);

    QProcess me, them;
    me.start(QStringLiteral("paplay"), {QStringLiteral("--device=zelmor_mic"), test::fixturesDir() + QStringLiteral("/me.wav")});
    them.start(QStringLiteral("paplay"),
               {QStringLiteral("--device=zelmor_speakers"), test::fixturesDir() + QStringLiteral("/them.wav")});
    EXPECT_TRUE(test::waitFor([&] { return recorder.meter().heardThem(); }));
    float loudestMe = 0;
    EXPECT_TRUE(test::waitFor([&] {
        loudestMe = std::max(loudestMe, recorder.meter().read().first);
        return loudestMe > 0.2f;
    }));

    // The microphone is unplugged: its stream moves to a device that then goes away. The
    // recording goes on from the default source (the server rescues the stream, or the recorder
    // opens a new one).
    const QList<int> before = sourceOutputsOn(QStringLiteral("zelmor_mic.monitor"));
    ASSERT_EQ(before.size(), 1);
    QProcess load;
    load.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                         QStringLiteral("sink_name=zelmor_unplugged")});
    ASSERT_TRUE(load.waitForFinished());
    const QString module = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(module.isEmpty());
    QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("move-source-output"), QString::number(before[0]),
                                                QStringLiteral("zelmor_unplugged.monitor")});
    EXPECT_TRUE(test::waitFor([&] { return sourceOutputsOn(QStringLiteral("zelmor_unplugged.monitor")).size() == 1; }));
    QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
    EXPECT_TRUE(test::waitFor([&] { return sourceOutputsOn(QStringLiteral("zelmor_mic.monitor")).size() == 1; }));
    double fed = recorder.meter().meFedAt();
    EXPECT_TRUE(test::waitFor([&] { return recorder.meter().meFedAt() > fed + 0.5; }));

    // The watch, asked on every tick as the application model asks while the microphone's track
    // does not grow, leaves a stream that hands on sound alone: it restarts the microphone only
    // once the stream has had nothing for the watch's spacing (here its device is suspended).
    const QList<int> running = sourceOutputsOn(QStringLiteral("zelmor_mic.monitor"));
    recorder.checkMic();
    const auto suspend = [](const char* on) {
        QProcess::execute(QStringLiteral("pactl"),
                          {QStringLiteral("suspend-sink"), QStringLiteral("zelmor_mic"), QLatin1String(on)});
    };
    struct Resume {
        std::function<void()> resume;
        ~Resume() { resume(); }
    } resume{[&] { suspend("0"); }};
    suspend("1");
    const double suspendedAt = audio::hostClockNow();
    EXPECT_TRUE(test::waitFor([&] {
        recorder.checkMic();
        const auto now = sourceOutputsOn(QStringLiteral("zelmor_mic.monitor"));
        return now.size() == 1 && now != running;
    }));
    EXPECT_GT(audio::hostClockNow() - suspendedAt, Recorder::micRetrySeconds - 0.5);
    suspend("0");
    fed = recorder.meter().meFedAt();
    EXPECT_TRUE(test::waitFor([&] { return recorder.meter().meFedAt() > fed + 0.5; }));

    me.kill();
    them.kill();
    me.waitForFinished();
    them.waitForFinished();
    const auto warning = QCoro::waitFor(recorder.stop());
    // A null sink's monitor gives a stream moved onto it its first sound only with its next
    // block, up to two seconds on: the microphone's track may have that much padding, told as
    // such. The other side lost nothing.
    if (warning) {
        EXPECT_TRUE(warning->startsWith(QStringLiteral(u"Часть записи потеряна: микрофон — ")) &&
                    !warning->contains(QStringLiteral(u"собеседники")))
            << warning->toStdString();
    }
    EXPECT_TRUE(sourceOutputsOn(QStringLiteral("zelmor_mic.monitor")).isEmpty());
    EXPECT_TRUE(sourceOutputsOn(QStringLiteral("zelmor_speakers.monitor")).isEmpty());
    EXPECT_EQ(filesIn(folder), (QStringList{QStringLiteral("me.m4a"), QStringLiteral("meta.json"), QStringLiteral("them.m4a")}));
    EXPECT_EQ(channelsOf(folder + QStringLiteral("/them.m4a")), 2);
    EXPECT_GT(systemBuffers.load(), 0);
    const auto meta = test::readJson(folder + QStringLiteral("/meta.json"));
    EXPECT_TRUE(meta.contains("me_offset_sec"));
    EXPECT_TRUE(meta.contains("them_offset_sec"));
}

// Each stream says in the log, as it starts, which device it opened on and in what format.
TEST(Recorder, EachStreamLogsTheDeviceItOpenedOn) {
    REQUIRE_SOUND_SERVER();
    QTemporaryDir home;
    EnvGuard h("ZELMOR_HOME", home.path().toUtf8());
    EnvGuard d("ZELMOR_DEBUG", QByteArray());
    test::StderrCapture log;
    Recorder recorder;
    QCoro::waitFor(recorder.start({}, {}));
    QCoro::waitFor(recorder.stop());
    QTemporaryDir call;
    test::makeTrack(call.path(), QStringLiteral("me"), 1, 0.5);
    CallPlayer player;
    QCoro::waitFor(player.load(call.path()));
    EXPECT_TRUE(player.loaded());
    player.stop();
    const QString text = log.text();
    // The test desktop's devices, by the descriptions it gives them.
    for (const QString& line : {QStringLiteral(u"микрофон: поток открыт на «Monitor of Microphone» (zelmor_mic.monitor), "
                                               u"48000 Гц, каналов: 1"),
                                QStringLiteral(u"звук системы: поток открыт на «Monitor of Speakers» "
                                               u"(zelmor_speakers.monitor), 48000 Гц, каналов: 2"),
                                QStringLiteral(u"проигрыватель: поток открыт на «Speakers» (zelmor_speakers), 48000 Гц, "
                                               u"каналов: 2")})
        EXPECT_EQ(text.count(QStringLiteral("Zelmor: ") + line + QLatin1Char('\n')), 1) << text.toStdString();
}

// A start that fails says in the log at which step and why (the user's notice alone reaches no
// log), undoes itself and leaves no folder of metadata alone to be listed as a call.
TEST(Recorder, AFailedStartLogsItsStepAndLeavesNoFolder) {
    struct Case {
        const char* name;
        bool rootIsAFile;  // else the sound server cannot be reached
        QString error;     // how the thrown sentence begins
        QString logged;
    };
    const Case cases[] = {
        {"no sound server", false, QStringLiteral("Не удалось захватить звук системы (устройство, код "),
         QStringLiteral(u"Zelmor: запись не началась (звук системы): Не удалось захватить звук системы (устройство, код ")},
        {"no room for the call folder", true, QStringLiteral("Не удалось создать папку записи "),
         QStringLiteral(u"Zelmor: запись не началась (папка записи): Не удалось создать папку записи ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home, nowhere;
        const QString root = c.rootIsAFile ? home.filePath(QStringLiteral("file")) : home.path();
        if (c.rootIsAFile) test::writeFile(root, "x");
        EnvGuard h("ZELMOR_HOME", root.toUtf8());
        EnvGuard d("ZELMOR_DEBUG", QByteArray());
        EnvGuard s("PULSE_SERVER", ("unix:" + nowhere.filePath(QStringLiteral("none"))).toUtf8());
        test::StderrCapture log;
        Recorder recorder;
        const QString error = QCoro::waitFor(startError(recorder));
        const QString logged = log.text();
        EXPECT_TRUE(error.startsWith(c.error)) << error.toStdString();
        EXPECT_TRUE(logged.contains(c.logged)) << logged.toStdString();
        EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(QLatin1Char(' ')),
                  c.rootIsAFile ? QStringLiteral("file") : QString());
        EXPECT_FALSE(recorder.stopNow().has_value());
    }
}

// The tap hears everything the computer plays, our own event sounds too: those never count as
// the other side, whatever plays into the same output does.
TEST(Recorder, OurOwnEventSoundIsNotTheOtherSideAndAnotherPlayerIs) {
    REQUIRE_SOUND_SERVER();
    QTemporaryDir home;
    EnvGuard h("ZELMOR_HOME", home.path().toUtf8());
    EnvGuard d("ZELMOR_DEBUG", QByteArray());
    Recorder recorder;
    const QString folder = QCoro::waitFor(recorder.start());
    // The start and the stop sound as the application model plays them; the test server's null
    // sink passes a sound as short as the first only in part, the second whole.
    float loudest = 0;
    for (const char* event : {"message", "complete"}) {
        SCOPED_TRACE(event);
        sounds::play(event);
        ASSERT_TRUE(test::waitFor([&] { return sounds::sounding(audio::hostClockNow()); }));
        // All of it has been fed once its span is over and the level has fallen back.
        ASSERT_TRUE(test::waitFor([&] {
            loudest = std::max(loudest, recorder.meter().read().second);
            return !sounds::sounding(audio::hostClockNow()) && recorder.meter().read().second < 0.01f;
        }));
        EXPECT_FALSE(recorder.meter().heardThem());
    }
    ASSERT_GT(loudest, 0.3f) << "no sound of ours reached the system audio";

    QProcess them;
    them.start(QStringLiteral("paplay"),
               {QStringLiteral("--device=zelmor_speakers"), test::fixturesDir() + QStringLiteral("/them.wav")});
    EXPECT_TRUE(test::waitFor([&] { return recorder.meter().heardThem(); }));
    them.kill();
    them.waitForFinished();
    QCoro::waitFor(recorder.stop());
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/them.m4a")));
}
