/*
 * Checks the encoder that compresses a track while TrackWriter is still appending to it. The
 * encoder reads the growing CAF into a draft, and finish(), called once the writer is closed,
 * either yields the part file and its frame count or nothing. The tests compare that part with an
 * encoding made afterwards, and check that failure leaves the CAF whole.
 */
#include "CallFinisher.h"
#include "RecordingSupport.h"
#include "TestSupport.h"
#include "TrackEncoder.h"
#include "TrackWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zelmor;

TEST(TrackEncoder, CompressesATrackWhileItIsRecordedIntoWhatACompressionAfterwardsMakes) {
    QTemporaryDir dir;
    const QString part = dir.filePath(QStringLiteral("them.part.m4a"));
    TrackWriter writer(dir.filePath(QStringLiteral("them.m4a")), 2);
    TrackEncoder encoder(writer.cafPath(), part);
    const int chunk = 6000;
    double time = 0;
    // Eight chunks of 0.125 s make a second. The time is captured by reference and runs on across
    // calls, so the second call follows the first without a gap.
    auto record = [&](double seconds) {
        for (int n = 0; n < int(seconds * 8); ++n, time += 0.125) writer.write(test::toneBuffer(48000, 2, chunk, 300 + n), time);
    };
    record(3);
    // The encoder takes the track up while it grows, into its draft.
    const QString draft = TrackEncoder::draftOf(part);
    EXPECT_EQ(QFileInfo(draft).fileName(), QStringLiteral("them.part.aac"));
    // The writer is still open here, so a draft with bytes in it shows that encoding runs
    // alongside the recording.
    ASSERT_TRUE(test::waitFor([&] { return QFileInfo(draft).size() > 0; }));
    record(2);
    writer.close();
    const QString copy = dir.filePath(QStringLiteral("copy.caf"));
    ASSERT_TRUE(QFile::copy(writer.cafPath(), copy));

    const auto frames = encoder.finish();
    ASSERT_TRUE(frames.has_value());
    // 24 chunks and then 16, each of 6000 frames, make 240000.
    EXPECT_EQ(*frames, 5 * 48000);
    const QString whole = dir.filePath(QStringLiteral("whole.m4a"));
    EXPECT_EQ(CallFinisher::encodeAAC(copy, whole), 5 * 48000);
    EXPECT_TRUE(test::readFile(part) == test::readFile(whole));
    EXPECT_FALSE(QFileInfo::exists(draft));
}

TEST(TrackEncoder, LeavesTheTrackToACompressionWhenItHasNoWholeCopy) {
    QTemporaryDir dir;
    {
        // No audio ever came: there is nothing to put in place.
        TrackEncoder encoder(dir.filePath(QStringLiteral("me.caf")), dir.filePath(QStringLiteral("me.part.m4a")));
        EXPECT_FALSE(encoder.finish().has_value());
    }
    // The part file cannot be written.
    const QString part = dir.filePath(QStringLiteral("them.part.m4a"));
    // A directory in the part file's place makes writing there fail, even for the superuser.
    ASSERT_TRUE(QDir().mkpath(part));
    TrackWriter writer(dir.filePath(QStringLiteral("them.m4a")), 2);
    TrackEncoder encoder(writer.cafPath(), part);
    writer.write(test::toneBuffer(48000, 2, 48000), 0);
    writer.close();
    EXPECT_FALSE(encoder.finish().has_value());
    // The recording must survive the failed encoding in full, as a later compression needs it.
    EXPECT_EQ(test::readSoundFile(writer.cafPath()).frames(), 48000);
    EXPECT_FALSE(QFileInfo::exists(TrackEncoder::draftOf(part)));
}
