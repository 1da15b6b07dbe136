// The transcription job on real call folders: tracks compressed with the ffmpeg tool, a scripted
// zelmor-whisper where the words matter, and the real one on the tiny model where only forms do.
#include "JobSupport.h"
#include "OutsideText.h"
#include "SpeakersKit.h"
#include "TranscribeCommand.h"
#include "WhisperJob.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <csignal>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// The tests compare these with the --prompt argument as whole strings, so a change of one
// character here or in the job makes them fail.
const QString ruPrompt = QStringLiteral(
    "Привет! Да, слышу тебя хорошо. Давай обсудим, что сделали вчера, а потом — планы на неделю. Согласен?");
const QString enPrompt =
    QStringLiteral("Hi! Yes, I can hear you well. Let's go over what we did yesterday, and then plans for the week. Okay?");

// One entry of transcript.json as read back, with times in seconds.
struct Written {
    double start, end;
    QString speaker, text;
};

// Parses strictly: malformed JSON, a missing key or a value of the wrong type throws, which fails
// the calling test.
std::vector<Written> transcriptOf(const QString& folder) {
    const QByteArray bytes = readFile(folder + "/transcript.json");
    const auto doc = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd());
    std::vector<Written> out;
    for (const auto& s : doc.at("segments"))
        out.push_back({s.at("start").get<double>(), s.at("end").get<double>(),
                       QString::fromStdString(s.at("speaker").get<std::string>()),
                       QString::fromStdString(s.at("text").get<std::string>())});
    return out;
}

// Gives each test its own call folder, temporary directory and fake helper. A test puts tracks and
// side files into the folder, scripts the fake's calls by number, runs the job and then looks at
// the files, the progress values and the logged calls.
class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        QDir().mkpath(root.filePath("tmp"));
        // The root was created before this, so it lies in the system's temporary directory, while
        // the folders the job makes go under root/tmp. tempFolders() therefore sees only what this
        // test's jobs leave behind.
        qputenv("TMPDIR", QFile::encodeName(root.filePath("tmp")));
        folder = root.filePath("2025-03-04_10-20-30");
        QDir().mkpath(folder);
        fake = std::make_unique<FakeWhisper>(root.path());
        qputenv("ZELMOR_DEBUG", "1");
        qputenv("ZELMOR_HELPERS", QFile::encodeName(fake->helperFolder()));
        // No such file is created: the fake only logs the path. The name still matters, as it is
        // what makes the job pass "--heads small".
        model = root.filePath("ggml-small.bin");
    }

    // Tone from 0.5 s to 4 s of 6 s; with `lateStart`, silence until 5 s of 10 s.
    void track(const char* stem, bool lateStart = false, int channels = 1) {
        const QString error = lateStart
                                  ? writeTrack(folder + "/" + stem + ".m4a", 10, {{5.0, 9.0}}, channels)
                                  : writeTrack(folder + "/" + stem + ".m4a", 6, {{0.5, 4.0}}, channels);
        // A fatal assertion returns from this helper only; the test that called it goes on and is
        // still marked as failed.
        ASSERT_EQ(error, QString());
    }

    void speakers(const std::vector<zelmor::Segment>& segments) {
        Report report;
        report.segments = segments;
        SpeakersKit::savePrivate(report, folder + "/speakers.json");
    }

    // Clears the progress first, so a test that runs several jobs compares only the values of the
    // latest one.
    void runJob(const QString& language = QStringLiteral("ru")) {
        progress.clear();
        runTask(WhisperJob(folder, model, language).runWithProgress([this](double f) { progress.push_back(f); }));
    }

    // Returns the error text of a run that is expected to fail. A run that succeeds gives the
    // marker, which differs from every message the tests expect.
    QString failureOf(const QString& language = QStringLiteral("ru")) {
        try {
            runJob(language);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("<no error>");
    }

    // Members are destroyed in reverse order, so the root folder is removed before the three
    // guards go.
    EnvGuard tmpdir{"TMPDIR"};
    EnvGuard debug{"ZELMOR_DEBUG"};
    EnvGuard helpers{"ZELMOR_HELPERS"};
    QTemporaryDir root;
    QString folder, model;
    std::unique_ptr<FakeWhisper> fake;
    std::vector<double> progress;
};

// Follows two tracks through the whole job: the lead-in cut on the other side, offsets from
// meta.json, speakers from the analysis, merging by time, all output files, progress, and the
// exact helper calls.
TEST_F(JobTest, BothTracksBecomeOneTranscript) {
    track("me");
    track("them", true, 2);
    // The first offset is a string, not a number, and is not applied: the phrases of "Я" below
    // keep their token times, 0.6 and 1.5. The numeric 1.5 is added to the other side.
    writeFile(folder + "/meta.json", R"({"me_offset_sec": "0.3", "them_offset_sec": 1.5})");
    // Decided in the track's own time: with the offset added first, the first phrase would be Анна's.
    speakers({{5.0, 6.4, "Собеседник 1"}, {6.4, 9.0, "Анна"}});
    // The sentence end splits this segment in two. "Привет." starts and ends at 0.6 because the
    // full stop at 70 does not move the end, and "Как дела?" runs from 1.5 to 1.7.
    fake->script(1, "progress = 50%\n",
                 outJson({{600, 1900, " Привет. Как дела?",
                           {{" Привет", 60}, {".", 70}, {" Как", 150}, {" дела", 170}, {"?", 180}}}}));
    fake->script(2, "whisper: loading\nprogress = 50%\n",
                 outJson({{600, 1000, " Здравствуйте!", {{" Здравст", 60}, {"вуйте", 100}, {"!", 101}}},
                          {2600, 3400, " Я Анна", {{" Я", 260}, {" Анна", 340}}}}));
    runJob();

    // Decoding and trimming are repeated here with the job's own functions, because after AAC
    // coding the exact cut is not known beforehand. trim->removed counts windows of a tenth of a
    // second, hence the division by 10 below.
    const auto them = WhisperJob::decodeTrack(folder + "/them.m4a");
    const auto trim = WhisperJob::trimLeadIn(them, WhisperJob::windowLevels(them));
    ASSERT_TRUE(trim.has_value());
    const double k = trim->removed / 10.0;
    // The tone begins at 5 s, so over 4 s of silence should go. With a tiny cut the shifted times
    // below would prove little.
    ASSERT_GT(k, 4.0);

    const auto phrases = transcriptOf(folder);
    ASSERT_EQ(phrases.size(), 4u);
    // The transcript holds times rounded to hundredths, so the expected sums are rounded the same
    // way before they are compared as doubles.
    auto round2 = [](double v) { return std::round(v * 100) / 100; };
    const Written expected[] = {
        {0.6, 0.6, "Я", "Привет."},
        {1.5, 1.7, "Я", "Как дела?"},
        {round2(0.6 + k + 1.5), round2(1.0 + k + 1.5), "Собеседник 1", "Здравствуйте!"},
        {round2(2.6 + k + 1.5), round2(3.4 + k + 1.5), "Анна", "Я Анна"},
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(phrases[i].start, expected[i].start) << i;
        EXPECT_DOUBLE_EQ(phrases[i].end, expected[i].end) << i;
        EXPECT_EQ(phrases[i].speaker, expected[i].speaker) << i;
        EXPECT_EQ(phrases[i].text, expected[i].text) << i;
    }
    // Neighbouring phrases of one speaker share a paragraph under the first one's time, which is
    // cut down to whole seconds. The two phrases of the other side stay apart because their
    // speakers differ.
    EXPECT_EQ(QString::fromUtf8(readFile(folder + "/transcript.md")),
              "# Звонок 2025-03-04_10-20-30\n\n**[00:00] Я:** Привет. Как дела?\n\n**[00:06] Собеседник 1:** "
              "Здравствуйте!\n\n**[00:08] Анна:** Я Анна\n");
    // The text files hold one phrase per line, without times or speakers, so "Привет." and "Как
    // дела?" are separate here.
    EXPECT_EQ(QString::fromUtf8(readFile(folder + "/me.txt")), "Привет.\nКак дела?\n");
    EXPECT_EQ(QString::fromUtf8(readFile(folder + "/them.txt")), "Здравствуйте!\nЯ Анна\n");
    // Each of two tracks is worth half: 50% of the first gives 0.25, and 50% of the second gives
    // 0.5 + 0.25. The "whisper: loading" line adds no value.
    EXPECT_EQ(progress, (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));

    const auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& c : calls) {
        // The path is taken from the logged arguments, as the folder itself is gone once the job
        // has ended. That is also why the fake records the folder's mode and copies the WAV during
        // the call.
        const QFileInfo wav(c.option("--audio"));
        EXPECT_TRUE(wav.dir().dirName().startsWith("zelmor_")) << wav.filePath().toStdString();
        EXPECT_EQ(wav.dir().absolutePath(), QDir(QDir::tempPath()).absoluteFilePath(wav.dir().dirName()));
        EXPECT_EQ(wav.fileName(), "audio.wav");
        EXPECT_EQ(c.args, (QStringList{"--model", model, "--audio", wav.filePath(), "--language", "ru", "--output",
                                       wav.dir().filePath("out.json"), "--heads", "small", "--prompt", ruPrompt}));
        EXPECT_EQ(c.folderMode, "700");
    }
    // The two tracks must not share a temporary folder.
    EXPECT_NE(QFileInfo(calls[0].option("--audio")).path(), QFileInfo(calls[1].option("--audio")).path());
    // The other side's audio starts where the lead-in was cut.
    EXPECT_EQ(calls[1].wav.size(), 44 + 2 * qsizetype(them.size() - size_t(trim->removed) * 1600));
    EXPECT_EQ(calls[1].wav.mid(44), WhisperJob::wavData(trim->samples).mid(44));
    EXPECT_EQ(tempFolders(), QStringList());
}

// Each text becomes a segment with no tokens, so it is taken whole. A short phrase that repeats
// the one before it, apart from case and punctuation, is dropped: "Да." after "да", "Да, да."
// after "да да". The second "Да, да." stays because "да, конечно" stands between, and the repeated
// four-word phrase stays too.
TEST_F(JobTest, EchoesNoiseAndSilenceAreDropped) {
    track("me");
    std::vector<FakeSegment> segments;
    const char* texts[] = {"да", "Да.", "да да", "Да, да.", "да, конечно", "Да, да.", "раз два три четыре",
                           "Раз, два, три, четыре.", "  — ", "...", "Субтитры сделал кто-то", "ну ну ну ну ну ну ну"};
    // Segments start 250 ms apart and last 200 ms. The twelfth runs from 3350 to 3550 ms, still
    // inside the tone that ends at 4 s, so none of these is dropped for silence.
    int at = 600;
    for (const char* t : texts) {
        segments.push_back({at, at + 200, QByteArray(" ") + t, {}});
        at += 250;
    }
    segments.push_back({5200, 5300, " в тишине", {}});  // the tone ended at 4 s
    fake->script(1, "", outJson(segments));
    runJob();
    EXPECT_EQ(QString::fromUtf8(readFile(folder + "/me.txt")),
              "да\nда да\nда, конечно\nДа, да.\nраз два три четыре\nРаз, два, три, четыре.\nну-ну-ну\n");
    // The fake printed no progress, so only the start and the end are reported.
    EXPECT_EQ(progress, (std::vector<double>{0, 1}));
    EXPECT_FALSE(QFile::exists(folder + "/them.txt"));
}

// Unsure stretches, "Собеседник ?", do not count as a voice. With one voice or none the plan holds
// no stretches and a single name for the whole track; "Собеседник 1" alone becomes plain
// "Собеседник", while other names are kept. With two voices the stretches are all passed on,
// unsure ones included, and the fallback is "Собеседник ?".
TEST_F(JobTest, SpeakerPlanFromTheAnalysis) {
    const WhisperJob job(folder, model, "ru");
    using Plan = WhisperJob::SpeakerPlan;
    const std::vector<zelmor::Segment> two{{0, 1, "Собеседник 1"}, {1, 2, "Собеседник 2"}, {2, 3, "Собеседник ?"}};
    const struct {
        const char* name;
        std::optional<std::vector<zelmor::Segment>> segments;  // nullopt: no file
        Plan plan;
    } cases[] = {
        {"no analysis", std::nullopt, {{}, "Собеседник", true}},
        {"no stretch of speech", std::vector<zelmor::Segment>{}, {{}, "Собеседник", false}},
        {"only the first voice", std::vector<zelmor::Segment>{{0, 1, "Собеседник 1"}, {1, 2, "Собеседник ?"}},
         {{}, "Собеседник", true}},
        {"one named voice", std::vector<zelmor::Segment>{{0, 1, "Анна"}, {2, 3, "Анна"}}, {{}, "Анна", true}},
        {"one other voice", std::vector<zelmor::Segment>{{0, 1, "Собеседник 2"}}, {{}, "Собеседник 2", true}},
        {"only unsure stretches", std::vector<zelmor::Segment>{{0, 1, "Собеседник ?"}}, {{}, "Собеседник", true}},
        {"two voices", two, {two, "Собеседник ?", true}},
    };
    for (const auto& c : cases) {
        // Takes away the previous row's file, so that a row without segments really runs without
        // an analysis.
        QFile::remove(folder + "/speakers.json");
        if (c.segments) speakers(*c.segments);
        const Plan plan = job.speakerPlan();
        EXPECT_EQ(plan.fallback, c.plan.fallback) << c.name;
        EXPECT_EQ(plan.transcribe, c.plan.transcribe) << c.name;
        // Stops on a size mismatch before the loop below indexes both lists.
        ASSERT_EQ(plan.segments.size(), c.plan.segments.size()) << c.name;
        for (size_t i = 0; i < plan.segments.size(); ++i) EXPECT_EQ(plan.segments[i].speaker, c.plan.segments[i].speaker);
    }
}

// An analysis that exists but holds no speech means the other side is not transcribed, although
// its track has a tone. Its text file is still written, empty.
TEST_F(JobTest, AnalysisWithoutSpeechLeavesTheOtherSideOut) {
    track("me");
    track("them", false, 2);
    speakers({});
    fake->script(1, "progress = 40%\n", outJson({{600, 1000, " Алло", {}}}));
    runTask(WhisperJob(folder, model, "ru").run());  // the run without progress, too
    EXPECT_EQ(fake->calls().size(), 1u);
    EXPECT_EQ(readFile(folder + "/them.txt"), QByteArray());
    EXPECT_TRUE(QFile::exists(folder + "/them.txt"));
    const auto phrases = transcriptOf(folder);
    ASSERT_EQ(phrases.size(), 1u);
    EXPECT_EQ(phrases[0].speaker, "Я");

    // The first fake has already counted one call. A new one in its own folder starts from 1
    // again, and the environment has to name that folder before the next run.
    fake = std::make_unique<FakeWhisper>(root.path() + "/second");
    qputenv("ZELMOR_HELPERS", QFile::encodeName(fake->helperFolder()));
    fake->script(1, "progress = 40%\n", outJson({{600, 1000, " Алло", {}}}));
    runJob();
    // The skipped track keeps its half of the scale: 40% of the first track is 0.2, and the second
    // goes straight from 0.5 to 1.
    EXPECT_EQ(progress, (std::vector<double>{0, 0.2, 0.5, 1}));
}

// With no sound in the track the helper is not started, yet the job succeeds. It empties the old
// me.txt and writes a transcript that has only its heading.
TEST_F(JobTest, SilentTrackIsNeverSent) {
    ASSERT_EQ(writeTrack(folder + "/me.m4a", 3, {}, 1), QString());
    writeFile(folder + "/me.txt", "старый текст\n");
    runJob();
    EXPECT_TRUE(fake->calls().empty());
    EXPECT_EQ(readFile(folder + "/me.txt"), QByteArray());
    EXPECT_EQ(readFile(folder + "/transcript.md"), "# Звонок 2025-03-04_10-20-30\n\n\n");
    EXPECT_TRUE(transcriptOf(folder).empty());
    EXPECT_EQ(progress, (std::vector<double>{0, 1}));
}

// With "auto" every job makes two calls: one that only detects the language from a short excerpt,
// and one that transcribes. When the output names no language, Russian is used along with its
// prompt.
TEST_F(JobTest, AutoLanguageDetectsFirstInTheSameFolder) {
    track("me");
    const struct {
        QByteArray detected;
        QString language;
        std::optional<QString> prompt;
    } cases[] = {
        {"whisper: auto\nlanguage: en\n", "en", enPrompt},
        {"language: de\n", "de", std::nullopt},
        {"no language here\n", "ru", ruPrompt},
    };
    // Counts the calls already made. Scripts are numbered from 1 and the list from 0, so the
    // detection call is script n + 1 but calls[n]; each round adds two.
    int n = 0;
    for (const auto& c : cases) {
        // Detection passes no --output, so the fake has no result to copy and only its printed
        // lines matter.
        fake->script(n + 1, c.detected, std::nullopt);
        fake->script(n + 2, "", outJson({{600, 900, " hallo", {}}}));
        runJob("auto");
        const auto calls = fake->calls();
        ASSERT_EQ(calls.size(), size_t(n + 2));
        const HelperCall& detect = calls[size_t(n)];
        const HelperCall& transcribe = calls[size_t(n) + 1];
        const QString excerpt = detect.option("--audio");
        EXPECT_EQ(detect.args, (QStringList{"--model", model, "--audio", excerpt, "--detect"}));
        EXPECT_EQ(QFileInfo(excerpt).fileName(), "language.wav");
        EXPECT_EQ(QFileInfo(excerpt).path(), QFileInfo(transcribe.option("--audio")).path());
        // About 3.5 s of tone and three windows either side: far below the 30 s cap.
        EXPECT_GT(detect.wav.size(), 44 + 2 * 30 * 1600);
        EXPECT_LT(detect.wav.size(), 44 + 2 * 45 * 1600);
        QStringList expected{"--model",  model,      "--audio",  transcribe.option("--audio"), "--language",
                             c.language, "--output", transcribe.option("--output"), "--heads", "small"};
        // German has no prompt, so the option must be absent altogether.
        if (c.prompt) expected << "--prompt" << *c.prompt;
        EXPECT_EQ(transcribe.args, expected) << c.language.toStdString();
        n += 2;
    }
    EXPECT_EQ(tempFolders(), QStringList());
}

TEST_F(JobTest, NothingAboveTheThresholdKeepsTheDefaultLanguage) {
    // Windows of exactly -45 dB pass the lead-in test but mark nothing for the excerpt.
    const WhisperJob job(folder, model, "auto");
    // Ten windows of 1600 samples, to agree with the ten levels below.
    const WhisperJob::Samples samples(10 * 1600, 200);
    const WhisperJob::Levels levels(10, -45.0);
    EXPECT_EQ(runTask(job.detectLanguage(samples, levels, root.filePath("tmp"))), "ru");
    EXPECT_TRUE(fake->calls().empty());
}

// All 40 s are loud, so only the cap limits the excerpt: 300 windows of 0.1 s, 960000 bytes of
// samples and the header.
TEST_F(JobTest, DetectionExcerptStopsAtThirtySeconds) {
    ASSERT_EQ(writeTrack(folder + "/me.m4a", 40, {{0.0, 40.0}}, 1), QString());
    fake->script(1, "language: ru\n", std::nullopt);
    fake->script(2, "", outJson({}));
    runJob("auto");
    const auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].wav.size(), 44 + 2 * 300 * 1600);
}

// A folder without tracks and a folder whose tracks both fail to decode give different messages.
// Neither run may leave a transcript.
TEST_F(JobTest, FailuresEndTheJob) {
    EXPECT_EQ(failureOf(), "В записи нет звука");

    writeFile(folder + "/me.m4a", QByteArray(3000, 'x'));
    writeFile(folder + "/them.m4a", QByteArray(3000, 'y'));
    EXPECT_EQ(failureOf(), "Файлы записи повреждены: звук из них не прочитать");
    EXPECT_FALSE(QFile::exists(folder + "/transcript.md"));
}

TEST_F(JobTest, UnreadableTrackIsLoggedAndLeftOut) {
    writeFile(folder + "/me.m4a", QByteArray(3000, 'x'));
    writeFile(folder + "/me.txt", "раньше\n");
    track("them", false, 2);
    fake->script(1, "progress = 50%\n", outJson({{600, 1000, " Да", {}}}));
    // Captures descriptor 2 itself, so the log line is caught whichever way the process writes to
    // standard error.
    FdCapture err(2);
    runJob();
    const QString log = QString::fromUtf8(err.finish());
    // The decoder's reason in Russian, as every log line is.
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral(u"^Zelmor: me\\.m4a не читается: Файл звука повреждён$"),
                                                QRegularExpression::MultilineOption)))
        << log.toStdString();
    // The unreadable track takes no share of the scale: 50% of the one remaining track is 0.5, not
    // 0.75.
    EXPECT_EQ(progress, (std::vector<double>{0, 0.5, 1}));
    // A track that could not be read leaves its earlier text file alone, unlike a silent one,
    // which empties it.
    EXPECT_EQ(readFile(folder + "/me.txt"), "раньше\n");
    const auto phrases = transcriptOf(folder);
    ASSERT_EQ(phrases.size(), 1u);
    EXPECT_EQ(phrases[0].speaker, "Собеседник");
}

// A FIFO named like a call file would block the job for ever; it reads as no file at all.
TEST_F(JobTest, FifosNamedLikeCallFilesAreNotRead) {
    track("me");
    writeFile(folder + "/meta.json", R"({"me_offset_sec" : 0.5})");
    // Two runs follow, one for each file name, and each makes one call, because only the user's
    // own track can be read.
    for (int call : {1, 2}) fake->script(call, "progress = 50%\n", outJson({{600, 1000, " Да", {}}}));
    for (const char* file : {"meta.json", "them.m4a"}) {
        SCOPED_TRACE(file);
        const QString fifo = folder + "/" + file;
        // Clears the name first, since a FIFO cannot be created over the existing meta.json.
        QFile::remove(fifo);
        ASSERT_TRUE(makeFifo(fifo));
        FifoWatch watch({fifo});
        FdCapture err(2);
        runJob();
        err.finish();
        EXPECT_FALSE(watch.blocked()) << "blocked on the FIFO";
        const auto phrases = transcriptOf(folder);
        ASSERT_EQ(phrases.size(), 1u);
        EXPECT_EQ(phrases[0].speaker, "Я");
        // Leaves the next round with only its own FIFO in the folder.
        QFile::remove(fifo);
    }
}

// A non-zero exit reports the status and all that the helper printed, without the final newline.
// Exit 0 without out.json and exit 0 with an incomplete one give two other messages. In each case
// the temporary folder must be gone.
TEST_F(JobTest, HelperFailuresRemoveTheTemporaryFolder) {
    track("me");
    writeFile(folder + "/transcript.md", "earlier\n");
    const struct {
        QByteArray printed;
        std::optional<QByteArray> result;
        int status;
        QString message;
    } cases[] = {
        {"progress = 10%\nраспознавание не удалось\n", std::nullopt, 1,
         "zelmor-whisper: код 1\nprogress = 10%\nраспознавание не удалось"},
        {"", std::nullopt, 0, "Распознавание не дало результата"},
        {"", QByteArray("{\"transcription\": [{\"offsets\": {}}]}"), 0, "Распознавание дало повреждённый результат"},
    };
    // Each failing run makes exactly one helper call, so the script number moves on by one per
    // row.
    int n = 1;
    for (const auto& c : cases) {
        fake->script(n++, c.printed, c.result, c.status);
        EXPECT_EQ(failureOf(), c.message);
        EXPECT_EQ(tempFolders(), QStringList());
    }
    // A failed job must not touch the transcript of an earlier run.
    EXPECT_EQ(readFile(folder + "/transcript.md"), "earlier\n");
}

// The helper's out.json, broken in any way, fails the call with the job's own sentence, never the
// words of the JSON reader.
TEST_F(JobTest, ABrokenResultFailsTheJobInItsOwnWords) {
    track("me");
    // The rows go from bytes that are not JSON to documents that parse but hold the wrong type
    // somewhere: a number for the list, a string for "from", an array for a text, null for a
    // token's text.
    const QByteArray broken[] = {
        "{\"transcription\": [",
        "not json at all",
        "\xff\xfe{\"transcription\": []}",
        "[]",
        "{\"transcription\": 5}",
        "{\"transcription\": [7]}",
        "{\"transcription\": [{\"offsets\": {\"from\": \"0\", \"to\": 1}, \"text\": \"a\"}]}",
        "{\"transcription\": [{\"offsets\": {\"from\": 0, \"to\": 1}, \"text\": [\"a\"]}]}",
        "{\"transcription\": [{\"offsets\": {\"from\": 0, \"to\": 1}, \"text\": \"a\", \"tokens\": [{\"text\": null}]}]}",
        "{\"transcription\": [{\"offsets\": {\"from\": 0, \"to\": 1}, \"text\": \"a\", \"tokens\": 3}]}",
    };
    int n = 1;
    for (const QByteArray& b : broken) {
        SCOPED_TRACE(b.toStdString());
        fake->script(n++, "", b);
        EXPECT_EQ(failureOf().toStdString(), "Распознавание дало повреждённый результат");
        EXPECT_EQ(tempFolders(), QStringList());
    }
    EXPECT_FALSE(QFile::exists(folder + "/transcript.json"));
}

// The audio for the helper cannot be written (here: larger than the process may write): the job
// fails with the system's reason in Russian and the file's path.
TEST_F(JobTest, AnUnwritableHelperFileIsReportedInRussian) {
    // The track has to be made before the limit is set, because its uncompressed source alone is
    // over half a megabyte.
    track("me");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal would kill the test process at the first write past the limit.
    // Ignored, it lets the write fail with an error the job can report.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Lowers the soft limit only, as a process may raise that again up to the unchanged hard
    // limit. Even the 3.5 s of tone need 112000 bytes at 16 kHz, far more than 4096.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The message is kept and checked only after the limit and the signal handler are back, so the
    // checks do not run under the limit.
    const QString message = failureOf();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_TRUE(message.startsWith(QStringLiteral(u"Файл слишком большой: ")) &&
                message.endsWith(QStringLiteral("/audio.wav")))
        << message.toStdString();
    EXPECT_EQ(tempFolders(), QStringList());
    EXPECT_TRUE(fake->calls().empty());
}

// The analysis is read only when the second track's turn comes. By then me.txt has been written
// from the first track, but the transcript files are written at the end, so the earlier
// transcript.json stays and no transcript.md appears.
TEST_F(JobTest, DamagedAnalysisFailsWhenTheOtherSideIsReached) {
    track("me");
    track("them", false, 2);
    writeFile(folder + "/speakers.json", "{not json");
    writeFile(folder + "/transcript.json", "{\"segments\": []}");
    fake->script(1, "", outJson({{600, 1000, " Да", {}}}));
    EXPECT_EQ(failureOf(), "Файл повреждён или не читается: " + folder + "/speakers.json");
    EXPECT_EQ(readFile(folder + "/me.txt"), "Да\n");
    EXPECT_EQ(readFile(folder + "/transcript.json"), "{\"segments\": []}");
    EXPECT_FALSE(QFile::exists(folder + "/transcript.md"));
}

// The helper's answer is bounded where it is read: a segment longer than any phrase it can hear
// keeps the first bounds::phrase characters. A transcript.json that does not decode is not
// written over: it is kept aside under a name of its own.
TEST_F(JobTest, AnOverlongAnswerIsBoundedAndADamagedTranscriptIsKeptAside) {
    track("me");
    // The byte FF cannot occur in UTF-8, so this file has the right structure but does not decode.
    const QByteArray damaged = "{\"segments\": [{\"start\": 0, \"end\": 1, \"speaker\": \"Я\", \"text\": \"\xff\"}]}";
    writeFile(folder + "/transcript.json", damaged);
    QByteArray letters;
    for (int i = 0; i < 1000000; ++i) letters += "ж";
    fake->script(1, "", outJson({{600, 800, " " + letters, {}}}));
    runJob();
    const auto phrases = transcriptOf(folder);
    ASSERT_EQ(phrases.size(), 1u);
    // The limit counts characters, not bytes: "ж" takes two bytes in UTF-8, and the expected
    // string has bounds::phrase letters.
    EXPECT_EQ(phrases[0].text, QString(bounds::phrase, QChar(u'ж')));
    EXPECT_EQ(readFile(folder + "/transcript.damaged.json"), damaged);
}

// Calls writeTranscript directly, so no track or helper is needed and the times can be chosen at
// the rounding edges.
TEST_F(JobTest, TranscriptFilesGroupLinesAndRoundTimes) {
    const WhisperJob job(folder, model, "ru");
    job.writeTranscript({{0.0, 1.2, "Я", "Привет."},
                         {1.5, 2.125, "Я", "Как дела?"},
                         {3.2, 4.004, "Собеседник", "Хорошо."},
                         {59.996, 60, "Собеседник 2", "Минута."},
                         {3725.9, 3726, "Собеседник", "Поздно."}});
    // The Markdown cuts the unrounded time down to whole seconds: 59.996 shows as 00:59 although
    // the JSON has 60. Hours appear only when needed: 3725.9 s is 1 h 2 min 5 s, written 1:02:05.
    EXPECT_EQ(QString::fromUtf8(readFile(folder + "/transcript.md")),
              "# Звонок 2025-03-04_10-20-30\n\n**[00:00] Я:** Привет. Как дела?\n\n**[00:03] Собеседник:** "
              "Хорошо.\n\n**[00:59] Собеседник 2:** Минута.\n\n**[1:02:05] Собеседник:** Поздно.\n");
    const auto phrases = transcriptOf(folder);
    ASSERT_EQ(phrases.size(), 5u);
    // JSON times are rounded to hundredths: 2.125 goes up to 2.13, and 4.004 goes down to 4.
    EXPECT_EQ(phrases[1].end, 2.13);
    EXPECT_EQ(phrases[2].end, 4.0);
    EXPECT_EQ(phrases[3].start, 60.0);
    EXPECT_EQ(phrases[4].start, 3725.9);
    // Pretty-printed, slashes as they are.
    job.writeTranscript({{0.004, 0.5, "Я", "и/или"}});
    const QByteArray json = readFile(folder + "/transcript.json");
    EXPECT_TRUE(json.contains("и/или")) << json.toStdString();
    EXPECT_TRUE(json.contains("\n  ")) << json.toStdString();
    // The second call replaced the whole file, so the first entry is now the new phrase, with
    // 0.004 rounded to 0.
    EXPECT_EQ(transcriptOf(folder)[0].start, 0.0);
}

// The preset comes from the model's file name alone. A suffix such as -q5_0 does not change it,
// the turbo model must not be taken for plain large-v3, whose name it contains, and the match is
// case-sensitive. An unknown name gives an empty preset.
TEST(WhisperJobTables, PresetsAndPrompts) {
    const struct {
        const char* model;
        const char* preset;
    } presets[] = {{"/m/ggml-large-v3-turbo.bin", "large.v3.turbo"}, {"/m/ggml-large-v3-turbo-q5_0.bin", "large.v3.turbo"},
                   {"/m/ggml-large-v3.bin", "large.v3"},             {"/m/ggml-small.bin", "small"},
                   {"/m/ggml-small-q5_1.bin", "small"},              {"/m/whisper-tiny.bin", ""},
                   {"/m/GGML-SMALL.BIN", ""}};
    for (const auto& p : presets) EXPECT_EQ(WhisperJob::preset(p.model), p.preset) << p.model;
    EXPECT_EQ(WhisperJob::prompt("ru"), ruPrompt);
    EXPECT_EQ(WhisperJob::prompt("en"), enPrompt);
    EXPECT_EQ(WhisperJob::prompt("de"), std::nullopt);
    EXPECT_EQ(WhisperJob::prompt("auto"), std::nullopt);
}

// The real helper on the tiny random model: its words are noise, so only forms are checked.
class RealWhisperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        QDir().mkpath(root.filePath("tmp"));
        qputenv("TMPDIR", QFile::encodeName(root.filePath("tmp")));
        // An inherited value would send the job to another helpers folder instead of the real
        // helper.
        qunsetenv("ZELMOR_HELPERS");
        folder = root.filePath("2025-05-06_07-08-09");
        QDir().mkpath(folder);
        for (const char* stem : {"me", "them"}) {
            // The job reads M4A tracks, so the WAV fixtures are encoded first.
            const auto r = runProcess("ffmpeg", {"-v", "error", "-y", "-i", fixturesDir() + "/" + stem + ".wav", "-c:a",
                                                 "aac", "-b:a", "96k", folder + "/" + stem + ".m4a"});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        }
    }

    EnvGuard tmpdir{"TMPDIR"};
    EnvGuard helpers{"ZELMOR_HELPERS"};
    QTemporaryDir root;
    QString folder;
};

TEST_F(RealWhisperTest, WholeJobWritesEveryFile) {
    std::vector<double> progress;
    runTask(WhisperJob(folder, fixturesDir() + "/whisper-tiny.bin", "auto").runWithProgress([&](double f) {
        progress.push_back(f);
    }));
    for (const char* file : {"me.txt", "them.txt", "transcript.md", "transcript.json"})
        EXPECT_TRUE(QFile::exists(folder + "/" + file)) << file;
    const auto phrases = transcriptOf(folder);
    // Phrases are counted per side to compare with the lines of me.txt and them.txt: each phrase
    // in the transcript must have exactly one line in its side's file.
    int mine = 0, theirs = 0;
    for (size_t i = 0; i < phrases.size(); ++i) {
        // There is no speakers.json in this folder, so the other side has only its general name.
        EXPECT_TRUE(phrases[i].speaker == "Я" || phrases[i].speaker == "Собеседник") << phrases[i].speaker.toStdString();
        EXPECT_FALSE(phrases[i].text.isEmpty());
        EXPECT_LE(phrases[i].start, phrases[i].end);
        if (i) {
            // Phrases of both tracks must come merged in order of start time; equal starts are
            // allowed.
            EXPECT_LE(phrases[i - 1].start, phrases[i].start);
        }
        (phrases[i].speaker == "Я" ? mine : theirs)++;
    }
    EXPECT_EQ(readFile(folder + "/me.txt").count('\n'), mine);
    EXPECT_EQ(readFile(folder + "/them.txt").count('\n'), theirs);
    EXPECT_TRUE(readFile(folder + "/transcript.md").startsWith("# Звонок 2025-05-06_07-08-09\n\n"));
    // At least the start, the half where the second track begins, and the end; this also guards
    // front() and back() on an empty list.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 1);
    // The second track starts at one half. (The random model's progress may pass 100 %, which the
    // job passes on unchanged.)
    EXPECT_NE(std::find(progress.begin(), progress.end(), 0.5), progress.end()) << ::testing::PrintToString(progress);
    EXPECT_GE(*std::min_element(progress.begin(), progress.end()), 0.0);
    EXPECT_EQ(tempFolders(), QStringList());
}

// Failures go to standard output with exit status 1, both when the call folder does not exist and
// when the helper itself fails.
TEST_F(RealWhisperTest, CommandLinePrintsTheFailure) {
    const QString model = fixturesDir() + "/whisper-tiny.bin";
    FdCapture out(1);
    EXPECT_EQ(runTranscribeCommand({"--transcribe", root.filePath("no-such-call"), model}), 1);
    EXPECT_EQ(QString::fromUtf8(out.finish()), "Ошибка: В записи нет звука\n");

    // A model that does not load: the helper's failure, as one error after "Ошибка: ".
    writeFile(root.filePath("broken.bin"), QByteArray(4096, 'x'));
    // Made only after the first capture has finished. Earlier, it would save the redirected
    // descriptor as the one to restore.
    FdCapture out2(1);
    EXPECT_EQ(runTranscribeCommand({"--transcribe", folder, root.filePath("broken.bin"), "en"}), 1);
    // Whisper's own log lines may come between the status and the helper's message.
    const QString printed = QString::fromUtf8(out2.finish());
    EXPECT_TRUE(printed.startsWith("Ошибка: zelmor-whisper: код 1\n")) << printed.toStdString();
    EXPECT_TRUE(printed.endsWith("\nмодель не загрузилась\n")) << printed.toStdString();
    EXPECT_EQ(tempFolders(), QStringList());
}

// Success prints nothing on standard output, and the language may be left out.
TEST_F(RealWhisperTest, CommandLineTranscribes) {
    FdCapture out(1);
    EXPECT_EQ(runTranscribeCommand({"--transcribe", folder, fixturesDir() + "/whisper-tiny.bin"}), 0);
    EXPECT_EQ(out.finish(), QByteArray());
    EXPECT_TRUE(QFile::exists(folder + "/transcript.json"));
}

TEST_F(JobTest, CommandLineLanguageIsRussianUnlessGiven) {
    track("me");
    fake->script(1, "", outJson({}));
    fake->script(2, "", outJson({}));
    EXPECT_EQ(runTranscribeCommand({"--transcribe", folder, model}), 0);
    // A slash after the folder and a surplus argument must make no difference to the run.
    EXPECT_EQ(runTranscribeCommand({"--transcribe", folder + "/", model, "en", "ignored"}), 0);
    const auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].option("--language"), "ru");
    EXPECT_EQ(calls[1].option("--language"), "en");
    EXPECT_EQ(calls[1].option("--prompt"), enPrompt);
    // Written by the second run, the one with the trailing slash: the heading still has the
    // folder's name, and an empty result leaves only the heading.
    EXPECT_EQ(readFile(folder + "/transcript.md"), "# Звонок 2025-03-04_10-20-30\n\n\n");
}

}  // namespace
