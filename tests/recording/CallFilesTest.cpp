// Call folders as a crash, a full disk or a hostile hand leave them: the player, the audio export
// and the recovery at launch must neither block nor keep dead audio for ever.
#include "CallFinisher.h"
#include "MediaDecoder.h"
#include "RecordingSupport.h"
#include "TestSupport.h"
#include "TrackMixer.h"
#include "TrackWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

using namespace zelmor;
using test::EnvGuard;

namespace {

// QDir::System lists FIFOs and dangling links too, which QDir::Files alone would hide. The final
// sort gives plain code-unit order, so a result compares directly with a literal list.
QStringList filesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden);
    names.sort();
    return names;
}

// Sets both the access and the modification time to that many seconds ago. With
// AT_SYMLINK_NOFOLLOW a link is aged itself and its target keeps its times.
void makeOlder(const QString& path, int seconds) {
    const timespec when[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), when, AT_SYMLINK_NOFOLLOW);
}

// An uncompressed track as a recording leaves it.
void makeCaf(const QString& folder, const char* track, int channels, double seconds) {
    // The writer is given the name of the final .m4a, but what it leaves in the folder is the .caf
    // of the same track.
    TrackWriter w(folder + QLatin1Char('/') + QLatin1String(track) + QStringLiteral(".m4a"), channels);
    w.write(test::toneBuffer(48000, channels, int(seconds * 48000)), 0);
    w.close();
}

// home is declared before h because h reads home.path() while it is constructed. Destruction runs
// the other way round, so the guard ends before the directory is deleted.
class CallFiles : public ::testing::Test {
protected:
    QString call(const char* name = "2025-01-01_10-00-00") {
        const QString folder = home.filePath(QLatin1String(name));
        QDir().mkpath(folder);
        return folder;
    }
    QTemporaryDir home;
    EnvGuard h{"ZELMOR_HOME", home.path().toUtf8()};
};

}  // namespace

// A FIFO without a writer blocks whoever opens it for reading, for ever; none of these may wait.
TEST_F(CallFiles, FifosNamedLikeCallFilesBlockNeitherThePlayerTheExportNorTheRecovery) {
    // make builds the folder with ordinary files, then the entry called fifo is replaced by a
    // FIFO, and run does the work that must not wait on it.
    struct Case {
        const char* what;
        const char* fifo;
        std::function<void(const QString& folder)> make;
        std::function<void(const QString& folder)> run;
    };
    const auto stored = [](const QString& folder) {
        test::makeTrack(folder, QStringLiteral("me"), 1, 1.0);
        test::makeTrack(folder, QStringLiteral("them"), 2, 1.5);
        test::writeFile(folder + QStringLiteral("/meta.json"), R"({"them_offset_sec" : 0.5})");
    };
    // One track is expected in both player cases: with me.m4a as the FIFO only them is left, and
    // with meta.json as the FIFO only me is.
    const auto play = [](const QString& folder) {
        auto mixer = TrackMixer::open(folder);
        ASSERT_TRUE(mixer);
        EXPECT_EQ(mixer->trackCount(), 1);
    };
    // The export goes beside the call folder, not into it, and is cleared with home before the
    // next case. Decoding it again shows that it holds audio and not just a header.
    const auto exportAudio = [](const QString& folder) {
        const QString out = QFileInfo(folder).path() + QStringLiteral("/export.m4a");
        TrackMixer::exportM4A(folder, out);
        EXPECT_GT(audio::MediaDecoder(out).lengthFrames(), 0);
    };
    const auto recover = [](const QString&) { CallFinisher::recoverInterrupted(); };
    const Case cases[] = {
        {"the player", "me.m4a", stored, play},
        {"the player", "meta.json",
         [&](const QString& folder) {
             // Without this the mixer would find two tracks, and play expects exactly one.
             stored(folder);
             QFile::remove(folder + QStringLiteral("/them.m4a"));
         },
         play},
        {"the export", "me.m4a", stored, exportAudio},
        {"the export", "meta.json", stored, exportAudio},
        {"the recovery", "recording.json",
         [](const QString& folder) { makeCaf(folder, "me", 1, 1.0); },
         [](const QString& folder) {
             // The FIFO stands in for recording.json here, so the track must be compressed and the
             // call counted although nothing can be read from that file.
             EXPECT_EQ(CallFinisher::recoverInterrupted(), 1);
             EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/me.m4a")));
         }},
        {"the recovery", "me.caf",
         [](const QString& folder) {
             // The other track is a real one, so the recovery has work to do in the folder besides
             // meeting the FIFO.
             makeCaf(folder, "them", 2, 1.0);
             test::writeFile(folder + QStringLiteral("/recording.json"), "{}");
         },
         recover},
        {"the recovery", "me.m4a",
         [](const QString& folder) {
             makeCaf(folder, "them", 2, 1.0);
             test::writeFile(folder + QStringLiteral("/recording.json"), "{}");
         },
         [](const QString& folder) {
             // me has no CAF here, only the FIFO under its final name. The duration must therefore
             // come from them, which is 1.0 s long.
             EXPECT_EQ(CallFinisher::recoverInterrupted(), 1);
             EXPECT_NEAR(test::readJson(folder + QStringLiteral("/meta.json"))["duration_sec"].get<double>(), 1.0, 0.03);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " with a FIFO as " + c.fifo);
        // This removes home itself as well; mkpath in call() makes it again. A folder left from
        // the case before would be recovered too and upset the counts.
        QDir(home.path()).removeRecursively();
        const QString folder = call();
        c.make(folder);
        const QString fifo = folder + QLatin1Char('/') + QLatin1String(c.fifo);
        // mkfifo fails on a name that exists. Where make left no such file the removal does
        // nothing, and its result is ignored.
        QFile::remove(fifo);
        ASSERT_TRUE(test::makeFifo(fifo));
        test::FifoWatch watch({fifo});
        c.run(folder);
        EXPECT_FALSE(watch.blocked()) << "blocked on the FIFO";
    }
}

// A kill between the rename of a compressed track and the removal of its CAF leaves both: the
// M4A is complete when it decodes to the CAF's length, and the CAF is then dead audio.
TEST_F(CallFiles, TheRecoveryDropsACafWhoseCompressedTrackIsAlreadyComplete) {
    struct Case {
        const char* what;
        std::function<void(const QString& m4a)> makeM4a;
        bool cafStays;
    };
    const Case cases[] = {
        {"the M4A of that CAF",
         [](const QString& m4a) {
             // Encoded from the very CAF beside it, so both have the same length, which is what
             // marks the M4A as complete.
             const QString caf = QFileInfo(m4a).path() + QStringLiteral("/me.caf");
             CallFinisher::encodeAAC(caf, m4a);
         },
         false},
        {"an M4A of another length",
         [](const QString& m4a) {
             // 1.0 s against the 3.0 s of the CAF: it decodes well but is not that recording.
             // QFile::copy does not overwrite, so m4a must not exist yet. A failed ASSERT_TRUE
             // leaves only this lambda, not the test.
             QTemporaryDir other;
             test::makeTrack(other.path(), QStringLiteral("me"), 1, 1.0);
             ASSERT_TRUE(QFile::copy(other.filePath(QStringLiteral("me.m4a")), m4a));
         },
         true},
        {"a damaged M4A", [](const QString& m4a) { test::writeFile(m4a, QByteArray(3000, 'x')); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(home.path()).removeRecursively();
        const QString folder = call();
        test::writeFile(folder + QStringLiteral("/recording.json"), R"({"title" : "Звонок"})");
        makeCaf(folder, "me", 1, 3.0);
        c.makeM4a(folder + QStringLiteral("/me.m4a"));
        test::writeFile(folder + QStringLiteral("/me.part.m4a"), "left by the compression");

        // Capturing starts after the files are made, so the log holds lines of the recovery alone.
        test::StderrCapture log;
        // Two launches in a row: the second must neither lose a CAF that was kept nor add a line
        // about a call already finished.
        CallFinisher::recoverInterrupted();
        CallFinisher::recoverInterrupted();
        const QString lines = log.text();
        if (c.cafStays) {
            EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/me.caf")));
            EXPECT_TRUE(lines.contains(QStringLiteral("me.m4a уже есть"))) << lines.toStdString();
        } else {
            // The exact list shows that the CAF, recording.json and the partial me.part.m4a are
            // all gone, and that meta.json has been written.
            EXPECT_EQ(filesIn(folder), (QStringList{QStringLiteral("me.m4a"), QStringLiteral("meta.json")}));
            EXPECT_EQ(lines, QString());
            const auto meta = test::readJson(folder + QStringLiteral("/meta.json"));
            EXPECT_EQ(meta["title"], "Звонок");
            EXPECT_NEAR(meta["duration_sec"].get<double>(), 3.0, 0.03);
        }
    }
}

// A recording made wholly on a full disk leaves CAF files without a single frame of audio.
TEST_F(CallFiles, TheRecoveryRemovesCafFilesThatHoldNoAudio) {
    const QString full = call("2025-01-01_10-00-00");
    test::writeFile(full + QStringLiteral("/recording.json"), R"({"title" : "Полный диск"})");
    // With room 0 not a byte of me.caf gets through. 30 cuts them.caf off inside its header, as
    // the file header and description chunk of a CAF take 52 bytes.
    for (const long long room : {0LL, 30LL}) {
        const char* track = room == 0 ? "me" : "them";
        TrackWriter w(full + QLatin1Char('/') + QLatin1String(track) + QStringLiteral(".m4a"), room == 0 ? 1 : 2);
        {
            // The limit covers the writes only. It ends with this block, before close(), and the
            // error must still be reported after that.
            test::FileSizeLimit limit(room);
            for (int k = 0; k < 4; ++k) w.write(test::toneBuffer(48000, room == 0 ? 1 : 2, 4800), k * 0.1);
        }
        w.close();
        ASSERT_TRUE(w.lastError().has_value());
    }
    // Both CAF files must exist at this point, or finding them gone after the recovery would prove
    // nothing.
    ASSERT_EQ(filesIn(full), (QStringList{QStringLiteral("me.caf"), QStringLiteral("recording.json"), QStringLiteral("them.caf")}));
    // A CAF whose header was written, and nothing after it.
    const QString headerOnly = call("2025-01-01_11-00-00");
    test::writeFile(headerOnly + QStringLiteral("/meta.json"), R"({"title" : "Пусто"})");
    {
        // libsndfile needs rate, channels and format filled in before it opens a file for writing.
        // Closing it without a write leaves a valid header and no frames.
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(QFile::encodeName(headerOnly + QStringLiteral("/me.caf")).constData(), SFM_WRITE, &info);
        ASSERT_TRUE(file);
        sf_close(file);
    }
    // Bytes that are no CAF header may be something the user wants back: they stay.
    const QString strange = call("2025-01-01_12-00-00");
    test::writeFile(strange + QStringLiteral("/meta.json"), R"({"title" : "Странно"})");
    // As long as the 30 bytes allowed for them.caf above, so size alone cannot tell the two apart;
    // the content has to.
    test::writeFile(strange + QStringLiteral("/me.caf"), QByteArray(30, 'z'));

    test::StderrCapture log;
    EXPECT_EQ(CallFinisher::recoverInterrupted(), 0);
    // Only the audio files go: recording.json stays in the folder even though no track is left.
    EXPECT_EQ(filesIn(full), QStringList{QStringLiteral("recording.json")});
    EXPECT_EQ(filesIn(headerOnly), QStringList{QStringLiteral("meta.json")});
    EXPECT_EQ(filesIn(strange), (QStringList{QStringLiteral("me.caf"), QStringLiteral("meta.json")}));
    // peek() reads the log while capturing goes on. text() later returns everything from the
    // start, so its first part is cut off by this length to leave the second launch.
    const QString first = log.peek();
    EXPECT_FALSE(first.contains(QStringLiteral("2025-01-01_10-00-00"))) << first.toStdString();
    // The next launch has nothing left to try there.
    EXPECT_EQ(CallFinisher::recoverInterrupted(), 0);
    const QString lines = log.text().mid(first.size());
    // The third folder is not checked, because its me.caf is still there and may be tried again.
    EXPECT_FALSE(lines.contains(QStringLiteral("2025-01-01_10-00-00")) || lines.contains(QStringLiteral("2025-01-01_11-00-00")))
        << lines.toStdString();
}

// Atomic writes cut off by a crash leave their temporary files beside the file they were to
// replace: in call folders, and in the recordings root beside voices.json and task-edits.json.
TEST_F(CallFiles, TheRecoverySweepsTemporaryFilesOfCutOffWritesInTheRoot) {
    const QString root = home.path();
    test::writeFile(root + QStringLiteral("/voices.json"), "{}");
    const QStringList old = {QStringLiteral("voices.json.tmp-AbC123"), QStringLiteral("task-edits.json.tmp-XyZ789")};
    for (const QString& name : old) {
        test::writeFile(root + QLatin1Char('/') + name, "{");
        // Two minutes old counts as left behind, while the file written just now does not. The
        // test fixes no exact limit between the two.
        makeOlder(root + QLatin1Char('/') + name, 120);
    }
    // One that may still be written, and entries that only look like one.
    test::writeFile(root + QStringLiteral("/voices.json.tmp-Fresh1"), "{");
    // The folder and the link below are aged like the real leftovers, so it is their kind and not
    // their age that must save them.
    QDir().mkpath(root + QStringLiteral("/2025-01-01_10-00-00.tmp-Folder"));
    makeOlder(root + QStringLiteral("/2025-01-01_10-00-00.tmp-Folder"), 120);
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/voices.json"), root + QStringLiteral("/voices.json.tmp-Link12")));
    makeOlder(root + QStringLiteral("/voices.json.tmp-Link12"), 120);

    EXPECT_EQ(CallFinisher::recoverInterrupted(), 0);
    // The link is listed because it points to a file. Folders are not, hence the separate check
    // below.
    EXPECT_EQ(filesIn(root), (QStringList{QStringLiteral("voices.json"), QStringLiteral("voices.json.tmp-Fresh1"),
                                          QStringLiteral("voices.json.tmp-Link12")}));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/2025-01-01_10-00-00.tmp-Folder")).isDir());
}
