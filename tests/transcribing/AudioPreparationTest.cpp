// Audio preparation on real files: FFmpeg decodes what the recorder writes (AAC in M4A, made here
// with the ffmpeg tool from the fixtures) and WAV files written by the test.
#include "TestSupport.h"
#include "WhisperJob.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

using namespace zelmor;

namespace {

// Interleaved 16-bit PCM as a WAV file at any rate and channel count.
QByteArray pcmWav(const std::vector<int16_t>& interleaved, int rate, int channels) {
    // The 44 header bytes start as zeros and are filled in place at fixed offsets; the samples are
    // appended afterwards, so the sizes written below come from the input vector and not from the
    // array's length.
    QByteArray out(44, '\0');
    char* p = out.data();
    const quint32 data = quint32(interleaved.size() * 2);
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file, hence 36 for the rest of the header
    // plus the sample bytes.
    qToLittleEndian<quint32>(36 + data, p + 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);
    qToLittleEndian<quint16>(quint16(channels), p + 22);
    qToLittleEndian<quint32>(quint32(rate), p + 24);
    // Bytes per second, then bytes per frame: 48000 Hz stereo gives 192000 and 4.
    qToLittleEndian<quint32>(quint32(rate * channels * 2), p + 28);
    qToLittleEndian<quint16>(quint16(channels * 2), p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(data, p + 40);
    for (int16_t s : interleaved) {
        // Each sample goes through an explicit little-endian conversion, so the file comes out the
        // same whatever the host's byte order.
        char b[2];
        qToLittleEndian<qint16>(s, b);
        out.append(b, 2);
    }
    return out;
}

// Root mean square over the half-open range [from, to). An empty range divides zero by zero and
// gives NaN, which fails the greater-than and less-than checks below, so a decode without samples
// cannot pass as loud or as silent.
double rms(const WhisperJob::Samples& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
}

// Returns an empty string when ffmpeg exits with 0 and its error output otherwise, so comparing
// the result with QString() prints the reason on failure.
QString toM4a(const QString& wav, const QString& m4a) {
    const auto r = test::runProcess(QStringLiteral("ffmpeg"),
                                    {"-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "96k", m4a});
    return r.exitCode == 0 ? QString() : QString::fromUtf8(r.err);
}

TEST(DecodeTrack, CompressedTracksBecome16kMono) {
    QTemporaryDir dir;
    for (const char* name : {"me", "them"}) {  // one channel and two, both at 48 kHz
        const QString wav = test::fixturesDir() + "/" + name + ".wav";
        const QString m4a = dir.filePath(QString::fromLatin1(name) + ".m4a");
        ASSERT_EQ(toM4a(wav, m4a), QString());
        // Frames are the bytes after a 44-byte header divided by the frame size: 2 for the mono
        // fixture, 4 for the stereo one. Dividing by 3 below converts 48 kHz to 16 kHz, and the
        // tolerance of 1600 samples is a tenth of a second.
        const qint64 frames48 = (QFileInfo(wav).size() - 44) / (QByteArray(name) == "me" ? 2 : 4);
        const WhisperJob::Samples s = WhisperJob::decodeTrack(m4a);
        // The length in 16 kHz samples, give or take the codec's edge frames.
        EXPECT_NEAR(double(s.size()), double(frames48) / 3.0, 1600.0) << name;
        EXPECT_GT(rms(s, 0, s.size()), 100.0) << name;  // speech, not silence
    }
}

// Two stereo inputs tell averaging from other mixes. Opposite channels must cancel to silence,
// which taking one channel would not do; a signal on the left only must come out at half its
// amplitude, which summing would not do.
TEST(DecodeTrack, ChannelsAreAveraged) {
    QTemporaryDir dir;
    const int rate = 48000;
    std::vector<int16_t> opposite, oneSided;
    for (int i = 0; i < rate; ++i) {
        const auto v = int16_t(std::lround(20000 * std::sin(2 * M_PI * 440 * i / rate)));
        opposite.insert(opposite.end(), {v, int16_t(-v)});
        oneSided.insert(oneSided.end(), {v, 0});
    }
    test::writeFile(dir.filePath("opposite.wav"), pcmWav(opposite, rate, 2));
    test::writeFile(dir.filePath("one-sided.wav"), pcmWav(oneSided, rate, 2));

    const auto cancelled = WhisperJob::decodeTrack(dir.filePath("opposite.wav"));
    // One second at 48000 Hz becomes 16000 samples; the margin of 64 leaves room for the
    // resampler's edges.
    EXPECT_NEAR(double(cancelled.size()), 16000.0, 64.0);
    EXPECT_LT(rms(cancelled, 0, cancelled.size()), 1.0);

    const auto half = WhisperJob::decodeTrack(dir.filePath("one-sided.wav"));
    EXPECT_NEAR(double(half.size()), 16000.0, 64.0);
    // A sine of amplitude 10000 away from the edges.
    EXPECT_NEAR(rms(half, 1600, 14400), 10000 / std::sqrt(2.0), 70.0);
}

TEST(DecodeTrack, LoudInputIsClippedNotWrapped) {
    QTemporaryDir dir;
    std::vector<int16_t> square;
    // The sign flips every 240 samples at 48 kHz, which is every 80 samples after decoding to 16
    // kHz, so a full period is 160.
    for (int i = 0; i < 48000; ++i) square.push_back((i / 240) % 2 ? int16_t(-32768) : int16_t(32767));
    test::writeFile(dir.filePath("square.wav"), pcmWav(square, 48000, 1));
    const auto s = WhisperJob::decodeTrack(dir.filePath("square.wav"));
    // Ringing past full scale would wrap to the other sign in the middle of each half period.
    for (size_t i = 40; i + 40 < s.size(); i += 160) {
        // Index 40 is the middle of the first positive half (0 to 79) and index 120 the middle of
        // the first negative one; stepping by 160 keeps both probes centred, away from the
        // transitions.
        EXPECT_GT(s[i], 20000) << i;
        EXPECT_LT(s[i + 80], -20000) << i;
    }
}

TEST(DecodeTrack, Failures) {
    QTemporaryDir dir;
    // A valid header with no samples after it: the file opens, but there is nothing to decode.
    test::writeFile(dir.filePath("empty.wav"), WhisperJob::wavData({}));
    test::writeFile(dir.filePath("junk.m4a"), QByteArray(5000, 'z'));
    // A damaged track whose channel count drops mid-stream: two ADTS streams back to back.
    QByteArray changing;
    // ADTS frames each carry their own header, so the joined bytes still read as one stream, with
    // two channels for the first two seconds and one after that.
    for (const char* channels : {"2", "1"}) {
        const QString part = dir.filePath(QStringLiteral("part%1.aac").arg(QLatin1String(channels)));
        const auto r = test::runProcess(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=300:d=2",
                                                                  "-ac", channels, "-ar", "48000", "-c:a", "aac", "-f", "adts", part});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        changing += test::readFile(part);
    }
    test::writeFile(dir.filePath("changing.m4a"), changing);
    const struct {
        QString file;
        bool ownSentence;  // "Звук не читается" rather than the decoder's reason (in Russian too)
    } cases[] = {
        {dir.filePath("empty.wav"), true},
        {dir.filePath("absent.m4a"), false},
        {dir.filePath("junk.m4a"), false},
        {dir.filePath("changing.m4a"), true},
    };
    for (const auto& c : cases) {
        try {
            WhisperJob::decodeTrack(c.file);
            // Reached only when decodeTrack returns without throwing. The failure is not fatal, so
            // the remaining cases still run.
            ADD_FAILURE() << c.file.toStdString();
        } catch (const ZelmorError& e) {
            // Comparing two booleans checks both directions: the fixed sentence must appear where
            // it is expected and must not appear elsewhere.
            EXPECT_EQ(e.message == QStringLiteral("Звук не читается"), c.ownSentence)
                << c.file.toStdString() << ": " << e.message.toStdString();
            EXPECT_TRUE(test::isRussian(e.message)) << c.file.toStdString() << ": " << e.message.toStdString();
        }
    }
}

TEST(WindowLevels, WholeWindowsOnly) {
    // A window is 1600 samples, a tenth of a second at 16 kHz, and an unfinished one yields no
    // level: 3199 samples give one window, 3200 give two.
    for (const auto& [count, windows] : std::vector<std::pair<size_t, size_t>>{{0, 0}, {1599, 0}, {1600, 1}, {3199, 1}, {3200, 2}})
        EXPECT_EQ(WhisperJob::windowLevels(WhisperJob::Samples(count, 1000)).size(), windows) << count;
}

TEST(WindowLevels, LevelsAroundTheThreshold) {
    // A constant signal has an RMS equal to its magnitude, so the level is 20·log10(|value| /
    // 32768). Silence is held at -120 instead of minus infinity, and -32768 is exactly 0 dB. The
    // values 184 (about -45.01) and 185 (about -44.97) are neighbours on either side of
    // speechLevelDb.
    const struct {
        int16_t value;
        double low, high;
    } cases[] = {
        {0, -120.0, -120.0},
        {32767, -0.001, 0.0},
        {-32768, 0.0, 0.0},
        {184, -45.02, -45.0},
        {185, -44.98, -44.96},
    };
    for (const auto& c : cases) {
        const auto levels = WhisperJob::windowLevels(WhisperJob::Samples(1600, c.value));
        // Fatal on purpose, since levels[0] is read next.
        ASSERT_EQ(levels.size(), 1u);
        EXPECT_GE(levels[0], c.low) << c.value;
        EXPECT_LE(levels[0], c.high) << c.value;
    }
    EXPECT_LT(WhisperJob::windowLevels(WhisperJob::Samples(1600, 184))[0], WhisperJob::speechLevelDb);
    EXPECT_GE(WhisperJob::windowLevels(WhisperJob::Samples(1600, 185))[0], WhisperJob::speechLevelDb);
    // Each window is measured on its own.
    WhisperJob::Samples mixed(3200, 0);
    std::fill(mixed.begin() + 1600, mixed.end(), int16_t(3000));
    const auto levels = WhisperJob::windowLevels(mixed);
    EXPECT_EQ(levels[0], -120.0);
    EXPECT_NEAR(levels[1], 20 * std::log10(3000 / 32768.0), 1e-9);
}

TEST(TrimLeadIn, LongQuietStartIsCutToHalfASecond) {
    // The cut keeps five quiet windows before the first loud one, but happens only from 25 quiet
    // windows on: 25 removes 20 and 100 removes 95, while 24 leaves the track whole.
    const struct {
        int firstLoud;  // -1: none
        int removed;
    } cases[] = {{0, 0}, {24, 0}, {25, 20}, {100, 95}};
    for (const auto& c : cases) {
        const int windows = c.firstLoud + 10;
        // The extra 700 samples form no whole window, so they have no level but must survive the
        // cut. With firstLoud 25 there are 56700 samples and 35 levels; removing 20 windows leaves
        // 24700 samples and 15 levels.
        WhisperJob::Samples samples(size_t(windows) * 1600 + 700, 0);
        // A ramp rather than a constant, so that the content comparison below notices a cut made
        // at the wrong position.
        for (size_t i = size_t(c.firstLoud) * 1600; i < samples.size(); ++i) samples[i] = int16_t(i % 5000);
        const auto levels = WhisperJob::windowLevels(samples);
        const auto t = WhisperJob::trimLeadIn(samples, levels);
        ASSERT_TRUE(t.has_value()) << c.firstLoud;
        EXPECT_EQ(t->removed, c.removed) << c.firstLoud;
        EXPECT_EQ(t->samples.size(), samples.size() - size_t(c.removed) * 1600);
        EXPECT_EQ(t->levels.size(), levels.size() - size_t(c.removed));
        EXPECT_TRUE(std::equal(t->samples.begin(), t->samples.end(), samples.begin() + c.removed * 1600));
        if (c.removed > 0) {
            // Samples and levels must be cut together: the five kept windows are quiet and the
            // sixth is the first loud one.
            for (int k = 0; k < 5; ++k) EXPECT_LT(t->levels[size_t(k)], WhisperJob::speechLevelDb);
            EXPECT_GE(t->levels[5], WhisperJob::speechLevelDb);
        }
    }
    EXPECT_FALSE(WhisperJob::trimLeadIn({}, {}).has_value());
    // A constant 100 is about -50.3 dB, below the threshold in all ten windows; with no loud
    // window there is no result, just as for empty input.
    const WhisperJob::Samples quiet(16000, 100);
    EXPECT_FALSE(WhisperJob::trimLeadIn(quiet, WhisperJob::windowLevels(quiet)).has_value());
}

TEST(WavData, HeaderAndLittleEndianSamples) {
    WhisperJob::Samples samples(16000, 0);
    samples[0] = -2;
    samples[1] = 0x1234;
    const QByteArray wav = WhisperJob::wavData(samples);
    ASSERT_EQ(wav.size(), 32044);
    const auto* p = reinterpret_cast<const uchar*>(wav.constData());
    EXPECT_EQ(wav.left(4), "RIFF");
    // 36 header bytes plus 16000 samples of 2 bytes each.
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 4), 32036u);
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 16), 16u);
    EXPECT_EQ(qFromLittleEndian<quint16>(p + 20), 1u);
    EXPECT_EQ(qFromLittleEndian<quint16>(p + 22), 1u);
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 24), 16000u);
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 28), 32000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(p + 32), 2u);
    EXPECT_EQ(qFromLittleEndian<quint16>(p + 34), 16u);
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 40), 32000u);
    // -2 is 0xFFFE, stored low byte first as fe ff; 0x1234 becomes 34 12.
    EXPECT_EQ(wav.mid(44, 4), QByteArray("\xfe\xff\x34\x12", 4));

    const QByteArray empty = WhisperJob::wavData({});
    ASSERT_EQ(empty.size(), 44);
    EXPECT_EQ(qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(empty.constData()) + 4), 36u);
    EXPECT_EQ(qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(empty.constData()) + 40), 0u);

    // What the decoder reads back is what was written.
    QTemporaryDir dir;
    WhisperJob::Samples ramp;
    // Values run from -10000 to 9999 in steps of 37. The exact comparison below holds only if 16
    // kHz mono input passes through decoding without any change to its samples or their number.
    for (int i = 0; i < 32000; ++i) ramp.push_back(int16_t((i * 37) % 20000 - 10000));
    test::writeFile(dir.filePath("ramp.wav"), WhisperJob::wavData(ramp));
    EXPECT_EQ(WhisperJob::decodeTrack(dir.filePath("ramp.wav")), ramp);
}

}  // namespace
