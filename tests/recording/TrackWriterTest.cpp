#include "CallFinisher.h"
#include "MediaDecoder.h"
#include "RecordingSupport.h"
#include "TestSupport.h"
#include "TrackWriter.h"
#include "ZelmorError.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace zelmor;
using zelmor::audio::AudioBuffer;

namespace {

// 6000 frames at 48 kHz are exactly 0.125 s, so times add up without rounding.
constexpr int chunk = 6000;
constexpr double chunkSeconds = 0.125;

// A mono chunk whose every sample is (k + 1) / 100, so that each frame of a track tells which
// buffer it came from.
AudioBuffer numbered(int k) {
    AudioBuffer b(48000, 1, chunk);
    std::fill_n(b.channel(0), chunk, float(k + 1) / 100);
    return b;
}

}  // namespace

TEST(TrackWriter, FillsGapsByTheClockAndIgnoresSmallOnesAndOverlaps) {
    struct Case {
        const char* what;
        double secondStart;  // time of the second buffer
        long long padded;    // frames of padding expected between the two
        double reported;     // gap given to onPadding, 0 for none
        long long added;     // frames added as a clock correction, not as a hole
    };
    const Case cases[] = {
        {"follows directly", chunkSeconds, 0, 0, 0},
        {"gap below 20 ms", chunkSeconds + 0.015625, 0, 0, 0},
        // No hole, but the track is late against the clock: a few frames go in (6000 / 256).
        {"gap between 20 and 50 ms", chunkSeconds + 0.03125, 0, 0, 23},
        {"half a second", chunkSeconds + 0.5, 24000, 0.5, 0},
        {"overlap is written whole", chunkSeconds - 0.0625, 0, 0, 0},
        {"six hours or more is skipped", chunkSeconds + 21600, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        TrackWriter w(dir.filePath(QStringLiteral("me.m4a")), 1);
        std::vector<double> gaps;
        int audioCalls = 0;
        w.onPadding = [&](double s) { gaps.push_back(s); };
        w.onAudio = [&](const AudioBuffer& b) {
            ++audioCalls;
            EXPECT_EQ(b.sampleRate, 48000);
        };
        w.write(test::toneBuffer(48000, 1, chunk), 0.0);
        w.write(test::toneBuffer(48000, 1, chunk), c.secondStart);
        w.close();
        EXPECT_EQ(audioCalls, 2);
        const auto caf = test::readSoundFile(dir.filePath(QStringLiteral("me.caf")));
        ASSERT_TRUE(caf.opened);
        EXPECT_EQ(caf.rate, 48000);
        EXPECT_EQ(caf.channels, 1);
        EXPECT_EQ(caf.frames(), 2 * chunk + c.padded + c.added);
        const TrackWriter::Totals totals = w.totals();
        EXPECT_EQ(totals.written, caf.frames());
        EXPECT_EQ(totals.padded, c.padded);
        EXPECT_EQ(totals.added, c.added);
        EXPECT_EQ(totals.dropped, 0);
        EXPECT_EQ(totals.lost, 0);
        if (c.padded > 0) {
            for (long long i = chunk; i < chunk + c.padded; i += 1000) EXPECT_EQ(caf.samples[size_t(i)], 0.0f) << i;
            // The second buffer's own samples follow the padding.
            EXPECT_NEAR(caf.samples[size_t(chunk + c.padded + 10)], caf.samples[10], 1e-3);
        }
        if (c.reported > 0) {
            ASSERT_EQ(gaps.size(), 1u);
            EXPECT_DOUBLE_EQ(gaps[0], c.reported);
        } else {
            EXPECT_TRUE(gaps.empty());
        }
        EXPECT_TRUE(w.firstArrival().has_value());
        EXPECT_FALSE(w.lastError().has_value());
    }
}

TEST(TrackWriter, DropsEmptyAndLateBuffersAndMakesNoFileWithoutAudio) {
    QTemporaryDir dir;
    {
        TrackWriter w(dir.filePath(QStringLiteral("them.m4a")), 2);
        w.write(AudioBuffer(48000, 2, 0), 0.0);
        EXPECT_FALSE(w.firstArrival().has_value());
        w.close();
        w.write(test::toneBuffer(48000, 2, chunk), 0.0);
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("them.caf"))));

    // An empty buffer leaves the time bookkeeping alone: no gap appears for it.
    TrackWriter w(dir.filePath(QStringLiteral("me.m4a")), 1);
    int gaps = 0;
    w.onPadding = [&](double) { ++gaps; };
    w.write(test::toneBuffer(48000, 1, chunk), 10.0);
    w.write(AudioBuffer(48000, 1, 0), 50.0);
    w.write(test::toneBuffer(48000, 1, chunk), 10.0 + chunkSeconds);
    w.close();
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(test::readSoundFile(dir.filePath(QStringLiteral("me.caf"))).frames(), 2 * chunk);
}

TEST(TrackWriter, ConvertsRatesAndChannelsToTheTrackFormat) {
    struct Case {
        const char* what;
        int rate, inChannels, trackChannels;
        std::vector<float> values;  // one constant per input channel
        std::vector<float> expect;  // per track channel
    };
    const Case cases[] = {
        {"four channels are averaged", 48000, 4, 1, {0.1f, 0.2f, 0.3f, 0.6f}, {0.3f}},
        {"stereo into a mono track", 48000, 2, 1, {0.2f, 0.4f}, {0.3f}},
        {"mono into a stereo track", 48000, 1, 2, {0.25f}, {0.25f, 0.25f}},
        {"44.1 kHz is resampled", 44100, 1, 1, {0.5f}, {0.5f}},
        {"16 kHz stereo", 16000, 2, 2, {0.1f, -0.2f}, {0.1f, -0.2f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        TrackWriter w(dir.filePath(QStringLiteral("t.m4a")), c.trackChannels);
        const int frames = c.rate;  // one second per buffer
        long long converted = 0;
        w.onAudio = [&](const AudioBuffer& b) {
            EXPECT_EQ(b.sampleRate, 48000);
            EXPECT_EQ(b.channels, c.trackChannels);
            converted += b.frames;
        };
        for (int n = 0; n < 3; ++n) {
            AudioBuffer b(c.rate, c.inChannels, frames);
            for (int ch = 0; ch < c.inChannels; ++ch) std::fill_n(b.channel(ch), frames, c.values[size_t(ch)]);
            w.write(b, n * 1.0);
        }
        w.close();
        // The resampler may hold back a few frames of its filter, never a gap.
        EXPECT_NEAR(double(converted), 3 * 48000.0, 300.0);
        const auto caf = test::readSoundFile(dir.filePath(QStringLiteral("t.caf")));
        ASSERT_EQ(caf.channels, c.trackChannels);
        const size_t mid = size_t(caf.frames() / 2) * size_t(c.trackChannels);
        for (int ch = 0; ch < c.trackChannels; ++ch)
            EXPECT_NEAR(caf.samples[mid + size_t(ch)], c.expect[size_t(ch)], 2e-3);
    }
}

TEST(TrackWriter, AFailedFileCreationIsKeptAsLastErrorAndRetried) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("gone"));
    TrackWriter w(folder + QStringLiteral("/me.m4a"), 1);
    w.write(test::toneBuffer(48000, 1, chunk), 0.0);
    ASSERT_TRUE(w.lastError().has_value());
    EXPECT_FALSE(w.firstArrival().has_value());
    ASSERT_TRUE(QDir().mkpath(folder));
    w.write(test::toneBuffer(48000, 1, chunk), chunkSeconds);
    w.close();
    EXPECT_TRUE(w.firstArrival().has_value());
    EXPECT_EQ(test::readSoundFile(folder + QStringLiteral("/me.caf")).frames(), chunk);
}

TEST(TrackWriter, AfterAFailedWriteTheTrackGoesOnAtItsEndInRealTime) {
    QTemporaryDir dir;
    const QString caf = dir.filePath(QStringLiteral("me.caf"));
    TrackWriter w(dir.filePath(QStringLiteral("me.m4a")), 1);
    std::vector<double> gaps;
    w.onPadding = [&](double s) { gaps.push_back(s); };
    for (int k = 0; k < 8; ++k) w.write(numbered(k), k * chunkSeconds);
    {
        // The disk fills in the middle of buffer 8; the next three find it full.
        test::FileSizeLimit full(QFileInfo(caf).size() + 1000);
        for (int k = 8; k < 12; ++k) w.write(numbered(k), k * chunkSeconds);
    }
    ASSERT_TRUE(w.lastError().has_value());
    EXPECT_EQ(w.lastError()->toStdString(), test::systemText(EFBIG).toStdString());
    for (int k = 12; k < 16; ++k) w.write(numbered(k), k * chunkSeconds);
    w.close();

    const auto track = test::readSoundFile(caf);
    ASSERT_TRUE(track.opened);
    EXPECT_NEAR(double(track.frames()), 16.0 * chunk, 48.0);
    for (int k = 0; k < 16; ++k) {
        // The middle of each buffer's place: what was written stays, the lost time is padded.
        const float expect = k >= 8 && k < 12 ? 0.0f : float(k + 1) / 100;
        EXPECT_NEAR(track.samples[size_t(k * chunk + chunk / 2)], expect, 1e-3) << "buffer " << k;
    }
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_NEAR(gaps[0], 4 * chunkSeconds, 0.02);
    // The totals count what the file holds, the part of buffer 8 that got in too.
    const TrackWriter::Totals totals = w.totals();
    EXPECT_EQ(totals.written, track.frames());
    EXPECT_EQ(totals.padded, (long long)(gaps[0] * 48000));
    EXPECT_EQ(totals.lost, 4 * chunk);
}

// What the stop tells the user rests on this: each second of the track that holds padding in
// place of the call, counted once, as a hole of the source or as buffers a full disk lost.
TEST(TrackWriter, CountsTheTimeThatHolesAndFailedWritesLost) {
    QTemporaryDir dir;
    test::SmallDisk disk(dir.path(), 4LL << 20);
    REQUIRE_SMALL_DISK(disk);
    struct Case {
        const char* what;
        std::vector<double> starts;  // buffer k begins at starts[k]
        int fullFrom, fullTo;        // buffers written while the disk is full
        double holes, failed;
    };
    auto times = [](int n, int holeAt = -1, double hole = 0) {
        std::vector<double> t;
        for (int k = 0; k < n; ++k) t.push_back(k * chunkSeconds + (holeAt >= 0 && k >= holeAt ? hole : 0));
        return t;
    };
    const Case cases[] = {
        {"continuous", times(16), -1, -1, 0, 0},
        {"jitter of 30 ms", times(16, 8, 0.03), -1, -1, 0, 0},
        {"a hole of five seconds", times(16, 8, 5.0), -1, -1, 5.0, 0},
        {"two holes add up", [] {
             std::vector<double> t;
             for (int k = 0; k < 16; ++k) t.push_back(k * chunkSeconds + (k >= 4 ? 1.5 : 0) + (k >= 12 ? 2.0 : 0));
             return t;
         }(),
         -1, -1, 3.5, 0},
        // The time comes back as padding once a write succeeds: it is not a hole as well.
        {"full for four buffers", times(16), 8, 12, 0, 4 * chunkSeconds},
        {"full until the end", times(16), 8, 16, 0, 8 * chunkSeconds},
        {"full before the file exists", times(16), 0, 3, 0, 3 * chunkSeconds},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = dir.filePath(QString::number(n++));
        ASSERT_TRUE(QDir().mkpath(folder));
        TrackWriter w(folder + QStringLiteral("/me.m4a"), 1);
        for (int k = 0; k < int(c.starts.size()); ++k) {
            if (k == c.fullFrom) disk.fill();
            if (k == c.fullTo) disk.release();
            w.write(numbered(k), c.starts[size_t(k)]);
        }
        disk.release();
        w.close();
        const TrackWriter::Losses lost = w.losses();
        EXPECT_NEAR(lost.holes, c.holes, 0.01);
        EXPECT_NEAR(lost.failed, c.failed, 0.01);
        EXPECT_EQ(w.lastError().has_value(), c.fullFrom >= 0);
    }
}

TEST(TrackWriter, AFileThatAFailedCreateLeftIsMadeAgainAndTheReasonKept) {
    QTemporaryDir dir;
    const QString caf = dir.filePath(QStringLiteral("me.caf"));
    TrackWriter w(dir.filePath(QStringLiteral("me.m4a")), 1);
    {
        test::FileSizeLimit full(0);
        for (int k = 0; k < 3; ++k) w.write(numbered(k), k * chunkSeconds);
    }
    EXPECT_FALSE(w.firstArrival().has_value());
    ASSERT_TRUE(w.lastError().has_value());
    EXPECT_EQ(w.lastError()->toStdString(), test::systemText(EFBIG).toStdString());

    // Space again: the track begins with the next buffer.
    for (int k = 3; k < 5; ++k) w.write(numbered(k), k * chunkSeconds);
    w.close();
    EXPECT_TRUE(w.firstArrival().has_value());
    const auto track = test::readSoundFile(caf);
    ASSERT_TRUE(track.opened);
    ASSERT_EQ(track.frames(), 2 * chunk);
    EXPECT_NEAR(track.samples[0], 0.04f, 1e-3);
}

// A source whose clock runs `ppm` apart from the host clock: its buffers of 4800 frames arrive
// at 48000 * (1 + ppm / 1e6) frames per host second.
TEST(TrackWriter, KeepsATrackOnTheHostClockWhenTheSourceClockDrifts) {
    for (const double ppm : {2000.0, -2000.0}) {
        SCOPED_TRACE(ppm);
        QTemporaryDir dir;
        TrackWriter w(dir.filePath(QStringLiteral("me.m4a")), 1);
        int gaps = 0;
        w.onPadding = [&](double) { ++gaps; };
        const int frames = 4800;
        const int buffers = 600;  // a minute
        const double period = frames / (48000 * (1 + ppm * 1e-6));
        for (int k = 0; k < buffers; ++k) w.write(test::toneBuffer(48000, 1, frames), 5.0 + k * period);
        w.close();
        EXPECT_EQ(gaps, 0);
        // Where the track ends against where the source's time says it should.
        const long long length = test::readSoundFile(dir.filePath(QStringLiteral("me.caf"))).frames();
        EXPECT_NEAR(double(length) / 48000, buffers * period, 0.05);
        // A fast source has frames dropped, a slow one frames added.
        const TrackWriter::Totals totals = w.totals();
        EXPECT_EQ(totals.written, length);
        EXPECT_EQ(totals.written, (long long)buffers * frames + totals.added - totals.dropped);
        EXPECT_GT(ppm > 0 ? totals.dropped : totals.added, 0);
        EXPECT_EQ(ppm > 0 ? totals.added : totals.dropped, 0);
        EXPECT_EQ(totals.padded, 0);
    }
}

TEST(TrackWriter, AFileLeftInAReusedFolderIsAddedToNotTruncated) {
    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("me.m4a"));
    {
        TrackWriter first(url, 1);
        first.write(test::toneBuffer(48000, 1, chunk), 0.0);
    }
    TrackWriter second(url, 1);
    second.write(test::toneBuffer(48000, 1, chunk), 100.0);
    second.close();
    EXPECT_EQ(test::readSoundFile(dir.filePath(QStringLiteral("me.caf"))).frames(), 2 * chunk);
}

TEST(Compression, ReplacesTheCafOnlyByAVerifiedM4a) {
    QTemporaryDir dir;
    const QString m4a = dir.filePath(QStringLiteral("them.m4a"));
    const QString caf = dir.filePath(QStringLiteral("them.caf"));
    const QString part = dir.filePath(QStringLiteral("them.part.m4a"));

    // Nothing to compress is no error.
    EXPECT_NO_THROW(CallFinisher::compress(m4a));

    {
        TrackWriter w(m4a, 2);
        w.write(test::toneBuffer(48000, 2, 48000 * 2 + 77), 0.0);
    }
    test::writeFile(part, "left over from an earlier attempt");
    CallFinisher::compress(m4a);
    EXPECT_FALSE(QFile::exists(caf));
    EXPECT_FALSE(QFile::exists(part));
    audio::MediaDecoder decoded(m4a);
    EXPECT_EQ(decoded.channels(), 2);
    EXPECT_NEAR(double(decoded.lengthFrames()), 48000.0 * 2 + 77, 1024.0);

    // A second CAF for a track whose M4A is there stays as it is.
    {
        TrackWriter w(m4a, 2);
        w.write(test::toneBuffer(48000, 2, 4800), 0.0);
    }
    try {
        CallFinisher::compress(m4a);
        ADD_FAILURE() << "compressed over an existing file";
    } catch (const ZelmorError& e) {
        EXPECT_EQ(e.message, QStringLiteral("them.m4a уже есть"));
    }
    EXPECT_EQ(test::readSoundFile(caf).frames(), 4800);

    // A CAF that does not read fails the compression and is kept for the next attempt.
    const QString meCaf = dir.filePath(QStringLiteral("me.caf"));
    test::writeFile(meCaf, QByteArray(4096, '\x7f'));
    EXPECT_THROW(CallFinisher::compress(dir.filePath(QStringLiteral("me.m4a"))), ZelmorError);
    EXPECT_TRUE(QFile::exists(meCaf));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("me.m4a"))));
}

// The reasons go to the user in the stop's warning: in Russian, whatever the library's own text.
TEST(Compression, EveryReasonOfAFailureIsRussian) {
    QTemporaryDir dir;
    test::SmallDisk disk(dir.path(), 4LL << 20);
    REQUIRE_SMALL_DISK(disk);
    const QString m4a = dir.filePath(QStringLiteral("me.m4a"));
    const QString caf = dir.filePath(QStringLiteral("me.caf"));
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::function<void()> fails;
        QString reason;  // a part of the message, or none
    } cases[] = {
        {"no room for the AAC file",
         [&] {
             TrackWriter w(m4a, 1);
             w.write(test::toneBuffer(48000, 1, 48000 * 20), 0.0);
             w.close();
             disk.fill();
         },
         [&] { CallFinisher::compress(m4a); }, test::systemText(ENOSPC)},
        {"a CAF that is no sound file", [&] { test::writeFile(caf, QByteArray(4096, '\x7f')); },
         [&] { CallFinisher::compress(m4a); }, QString()},
        {"no CAF to encode", [] {}, [&] { CallFinisher::encodeAAC(dir.filePath(QStringLiteral("none.caf")), m4a); },
         test::systemText(ENOENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const QString message = test::errorOf(c.fails);
        disk.release();
        QFile::remove(caf);
        QFile::remove(dir.filePath(QStringLiteral("me.part.m4a")));
        EXPECT_NE(message, QStringLiteral("<no error>"));
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
        }
        QString words = message;
        words.remove(QRegularExpression(QStringLiteral("\\b(me|none)(\\.part)?\\.(m4a|caf)\\b")));
        EXPECT_FALSE(words.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << message.toStdString();
    }
}

TEST(Compression, EncodeReturnsTheFramesItRead) {
    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("me.m4a"));
    {
        TrackWriter w(url, 1);
        w.write(test::toneBuffer(48000, 1, 70000), 0.0);
    }
    EXPECT_EQ(CallFinisher::encodeAAC(dir.filePath(QStringLiteral("me.caf")), dir.filePath(QStringLiteral("x.m4a"))), 70000);
    EXPECT_THROW(CallFinisher::encodeAAC(dir.filePath(QStringLiteral("none.caf")), dir.filePath(QStringLiteral("y.m4a"))),
                 ZelmorError);
}
