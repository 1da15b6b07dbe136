/*
 * Exercises TrackMixer on real compressed tracks in temporary call folders: opening, placing by
 * the offsets in meta.json, seeking, reading and exporting. Samples are interleaved stereo floats
 * at 48 kHz, while read() counts in frames, so buffers hold two floats for each frame. Tones of
 * known pitch and length let the tests tell sound from silence by peak level, and damaged copies
 * test that failures stay inside the mixer.
 */
#include "MediaDecoder.h"
#include "RecordingSupport.h"
#include "TestSupport.h"
#include "TrackMixer.h"
#include "ZelmorError.h"

#include <QCoroTask>
#include <cerrno>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

using namespace zelmor;

namespace {

// Loudest sample of each channel over [from, to) seconds of the mix.
std::pair<float, float> peaks(TrackMixer& mixer, double from, double to) {
    mixer.seek(from);
    // The span 0.1 to 0.9 s is 38400 frames, or 76800 floats. Only frames that read() returned are
    // measured, so a span past the end gives peaks of 0.
    std::vector<float> buf(size_t((to - from) * 48000) * 2);
    const size_t got = mixer.read(buf.data(), buf.size() / 2);
    float l = 0, r = 0;
    for (size_t i = 0; i < got; ++i) {
        l = std::max(l, std::fabs(buf[i * 2]));
        r = std::max(r, std::fabs(buf[i * 2 + 1]));
    }
    return {l, r};
}

}  // namespace

TEST(TrackMixer, PlacesEachTrackAtItsOffset) {
    QTemporaryDir dir;
    test::makeTrack(dir.path(), QStringLiteral("me"), 1, 1.0, 300);
    test::makeTrack(dir.path(), QStringLiteral("them"), 2, 1.0, 500);
    // The text value stands in for a broken offset and must count as 0 rather than fail the
    // opening.
    test::writeFile(dir.filePath(QStringLiteral("meta.json")), "{\"them_offset_sec\" : 2.5, \"me_offset_sec\" : \"x\"}");
    auto mixer = TrackMixer::open(dir.path());
    ASSERT_TRUE(mixer);
    EXPECT_EQ(mixer->trackCount(), 2);
    // The second track ends at 2.5 + 1.0 = 3.5 s; the tolerance leaves room for a slight change of
    // length in compression.
    EXPECT_NEAR(mixer->duration(), 3.5, 0.03);  // as long as the later-ending track
    EXPECT_GT(peaks(*mixer, 0.1, 0.9).first, 0.3f);      // me from 0 (its offset is no number)
    EXPECT_EQ(peaks(*mixer, 1.1, 2.4).first, 0.0f);      // nothing between
    const auto them = peaks(*mixer, 2.6, 3.4);
    EXPECT_GT(them.first, 0.3f);
    EXPECT_GT(them.second, 0.3f);

    // Reading after a seek gives what reading through gives.
    mixer->seek(0);
    std::vector<float> all(size_t(mixer->lengthFrames()) * 2);
    size_t total = 0;
    while (size_t got = mixer->read(all.data() + total * 2, 4096)) total += got;
    EXPECT_EQ(total, size_t(mixer->lengthFrames()));
    // At the end, read() keeps returning 0, which is what ends the loop above.
    EXPECT_EQ(mixer->read(all.data(), 10), 0u);
    mixer->seek(2.7);
    std::vector<float> part(2000 * 2);
    ASSERT_EQ(mixer->read(part.data(), 2000), 2000u);
    // 2.7 s is frame 129600, so float 259200. Rounding guards against a product that falls just
    // below the whole number.
    const size_t at = size_t(std::llround(2.7 * 48000)) * 2;
    // The odd step lands on left and right samples in turn, so both channels are compared.
    for (size_t i = 0; i < part.size(); i += 31) EXPECT_NEAR(part[i], all[at + i], 1e-3) << i;
}

TEST(TrackMixer, TakesWhatTracksThereAreAndNothingWithoutOne) {
    QTemporaryDir dir;
    EXPECT_FALSE(TrackMixer::open(dir.path()));
    // A file that exists but doesn't decode counts as no track. It stays in the folder for the
    // second half, where the good track must open alone beside it.
    test::writeFile(dir.filePath(QStringLiteral("them.m4a")), "not audio at all");
    EXPECT_FALSE(TrackMixer::open(dir.path()));
    test::makeTrack(dir.path(), QStringLiteral("me"), 1, 0.5);
    // No meta.json: offsets 0.
    auto mixer = TrackMixer::open(dir.path());
    ASSERT_TRUE(mixer);
    EXPECT_EQ(mixer->trackCount(), 1);
    EXPECT_NEAR(mixer->duration(), 0.5, 0.03);
}

TEST(TrackMixer, ExportsTheMixAsStereoM4aReplacingAnOldFile) {
    QTemporaryDir dir;
    test::makeTrack(dir.path(), QStringLiteral("me"), 1, 1.0);
    test::makeTrack(dir.path(), QStringLiteral("them"), 2, 1.0);
    // Only one track is moved: it ends at 1.5 s and the other at 1.0 s, which gives the length
    // expected below.
    test::writeFile(dir.filePath(QStringLiteral("meta.json")), "{\"me_offset_sec\" : 0.5}");
    const QString out = dir.filePath(QStringLiteral("Звонок.m4a"));
    test::writeFile(out, "old");
    QCoro::waitFor(TrackMixer::exportAudio(dir.path(), out));
    audio::MediaDecoder decoded(out);
    EXPECT_EQ(decoded.channels(), 2);
    EXPECT_EQ(decoded.rate(), 48000);
    EXPECT_NEAR(double(decoded.lengthFrames()) / 48000, 1.5, 0.05);
    // Hidden files are listed too, so a leftover draft is found even under a name that starts with
    // a dot.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.part.m4a")}, QDir::Files | QDir::Hidden).isEmpty());

    QTemporaryDir empty;
    const QString none = empty.filePath(QStringLiteral("x.m4a"));
    try {
        TrackMixer::exportM4A(empty.path(), none);
        ADD_FAILURE() << "exported a call without audio";
    } catch (const ZelmorError& e) {
        EXPECT_EQ(e.message, QStringLiteral("Нет аудио"));
    }
    // A refused export must not leave an empty file under the chosen name.
    EXPECT_FALSE(QFile::exists(none));
}

// The export's alert shows the failure's sentence: the system's reason in Russian.
TEST(TrackMixer, AnExportOntoAFullDiskSaysWhyInRussian) {
    QTemporaryDir dir;
    test::makeTrack(dir.path(), QStringLiteral("me"), 1, 1.0);
    // The tracks lie in a folder of their own, so that only the export's target is on the full
    // disk and reading them still works.
    QTemporaryDir target;
    test::SmallDisk disk(target.path(), 1LL << 20);
    REQUIRE_SMALL_DISK(disk);
    disk.fill();
    const QString out = target.filePath(QStringLiteral("Звонок.m4a"));
    const QString said = test::errorOf([&] { TrackMixer::exportM4A(dir.path(), out); });
    EXPECT_EQ(said, QStringLiteral(u"Не удалось записать Звонок.m4a: ") + test::systemText(ENOSPC)) << said.toStdString();
    // The extension is taken out first, as its Latin letters belong to the file name and not to
    // the sentence.
    EXPECT_TRUE(test::isRussian(QString(said).remove(QStringLiteral(".m4a")))) << said.toStdString();
    EXPECT_FALSE(QFile::exists(out));
}

// Whatever the damage to a track, reading and seeking in the mix never throws: what cannot be
// decoded plays as silence.
TEST(TrackMixer, DamagedTracksNeverEscapeTheMix) {
    QTemporaryDir good;
    test::makeTrack(good.path(), QStringLiteral("me"), 1, 1.0, 300);
    test::makeTrack(good.path(), QStringLiteral("them"), 2, 1.0, 500);
    std::vector<float> buffer(size_t(4096) * 2);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Seeding with the round makes each round repeatable: the number in a failure's trace is
        // enough to get the same damage and the same seeks again.
        std::mt19937 random(round);
        QTemporaryDir dir;
        test::copyDamaged(good.path(), dir.path(), random);
        try {
            auto mixer = TrackMixer::open(dir.path());
            // Damage may leave neither track readable; refusing to open is then a valid outcome.
            if (!mixer) continue;
            for (int seek = 0; seek < 6; ++seek) {
                // The sound tracks last about a second, but damage can distort the length a file
                // claims. The cap of 2 s keeps the seeks in and just past the real audio.
                mixer->seek(std::uniform_real_distribution<double>(0, std::min(mixer->duration(), 2.0))(random));
                for (int i = 0; i < 8; ++i) {
                    const size_t got = mixer->read(buffer.data(), 4096);
                    if (got == 0) break;
                    // Only the returned frames are checked, since the rest of the buffer may hold
                    // samples of an earlier read.
                    ASSERT_TRUE(std::all_of(buffer.begin(), buffer.begin() + long(got) * 2, [](float v) { return std::isfinite(v); }));
                }
            }
        } catch (const std::exception& e) {
            // Caught within the round, so that one escape is reported with its trace and the
            // remaining rounds still run.
            ADD_FAILURE() << e.what();
        }
    }
}
