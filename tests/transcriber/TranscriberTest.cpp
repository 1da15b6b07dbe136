/*
 * Drives the transcriber through whole jobs: calls are queued as folders, and the tests watch the
 * signals, the onFinish callback and the files that appear. The fixture puts settings, models,
 * recordings and temporary files under one temporary root and points the environment at it. A test
 * calls make() to build the two model stores and the transcriber, then enqueue(), summarize() or
 * withLanguageModel(), and runs the event loop with waitUntil() or runTask() until the outcome
 * shows. Real helpers run with tiny models in some tests; others put scripted programs in their
 * place. The quit tests run their scenario in a child process and report through its exit code.
 */
#include "JobSupport.h"
#include "StandInServer.h"
#include "LiveTestSupport.h"

#include "CallLibrary.h"
#include "Helpers.h"
#include "ModelStore.h"
#include "Recorder.h"
#include "Settings.h"
#include "SpeakersKit.h"
#include "Transcriber.h"
#include "TranscriptFile.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace zelmor;
using namespace zelmor::test;

namespace zelmor {
// GoogleTest finds this by argument-dependent lookup when it prints a status in a failed
// comparison, so it has to stand in the namespace of CallStatus.
void PrintTo(const CallStatus& s, std::ostream* os) {
    // Indexed by the number of the kind: the names must keep the order of the enumerators.
    static const char* kinds[] = {"working", "failed", "audioOnly", "queued", "ready"};
    *os << kinds[int(s.kind)];
    if (s.kind == CallStatus::Kind::working) *os << ' ' << s.percent << '%';
    if (s.kind == CallStatus::Kind::failed) *os << " \"" << s.message.toStdString() << '"';
}
}  // namespace zelmor

namespace {

// Runs a task to its end and rethrows its failure (QCoro::waitFor never returns from one that throws).

const QString one = QStringLiteral(u"Собеседник 1");
const QString anna = QStringLiteral(u"Анна");

// A catalogue entry whose id is also its file name. `bytes` should be the size of the file that
// the test installs; the checksum is a filler of 64 zeros.
WhisperModel entryFor(const QString& id, qint64 bytes) {
    return WhisperModel{id, id, {}, bytes, QString(64, QLatin1Char('0')), 1, 1};
}

// The other side as one voice over the whole block.
Answer oneVoice(int, const std::vector<float>& samples, int) {
    // Samples come at 16 kHz, so the segment's end is the length of the block in seconds: 192000
    // samples give 0.0 to 12.0.
    return std::vector<DiarizedSegment>{{QStringLiteral("A"), axis(1), 0.0f, float(samples.size()) / 16000.0f}};
}

// Empty on success, otherwise what ffmpeg printed, so a caller can compare with an empty string
// and have the reason in the failure message.
QString m4aFrom(const QString& wav, const QString& m4a) {
    const auto r = runProcess(QStringLiteral("ffmpeg"),
                              {"-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "96k", m4a});
    return r.exitCode == 0 ? QString() : QString::fromUtf8(r.err);
}

// A recordings root with two model stores, a scripted diarization engine and a transcriber.
class TranscriberTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        QDir().mkpath(root.filePath("tmp"));
        QDir().mkpath(root.filePath("models"));
        QDir().mkpath(root.filePath("llm"));
        // Set after the folder exists. Child processes inherit the variable, so their job folders
        // land under the root too, where tempFolders() can be compared with an empty list.
        tmpdir = std::make_unique<EnvGuard>("TMPDIR", QFile::encodeName(root.filePath("tmp")));
        script.answer = oneVoice;
        settings = std::make_unique<QSettings>(root.filePath("settings.ini"), QSettings::IniFormat);
        userSettings = std::make_unique<Settings>(*settings);
    }
    void TearDown() override {
        // There is none in the parent process of the quit tests, which call make() in the child
        // alone. Elsewhere a running job must end first, because it still works with the stores
        // released below.
        if (transcriber) {
            ASSERT_TRUE(waitUntil([&] { return idle(); }, 600000)) << "a job outlived its test";
        }
        // The transcriber was built on the two stores, so it goes before them.
        transcriber.reset();
        llmStore.reset();
        speechStore.reset();
    }

    // Installs the tiny speech model (or a file of the catalogue size for the language model).
    void make(bool speechModel, std::optional<QString> languageModel = std::nullopt) {
        const QString tiny = fixturesDir() + QStringLiteral("/whisper-tiny.bin");
        if (speechModel) {
            // A link instead of a copy. It fails when the name is already there, so one root takes
            // the model once.
            ASSERT_TRUE(QFile::link(tiny, root.filePath("models/whisper-tiny.bin")));
        }
        // The catalogue lists the model with its true size even when the file was not installed;
        // to the store it is then a known model that is not downloaded.
        speechStore = std::make_unique<ModelStore>(root.filePath("models"), std::nullopt, QUrl(),
                                                   QList<WhisperModel>{entryFor("whisper-tiny.bin", QFileInfo(tiny).size())},
                                                   *settings, QStringLiteral("model"));
        // Stands in the catalogue when no language model is asked for; no file is there to compare
        // it with.
        qint64 llmBytes = 1;
        if (languageModel) {
            ASSERT_TRUE(QFile::link(*languageModel, root.filePath("llm/model.gguf")));
            llmBytes = QFileInfo(*languageModel).size();
        }
        llmStore = std::make_unique<ModelStore>(root.filePath("llm"), std::nullopt, QUrl(),
                                                QList<WhisperModel>{entryFor("model.gguf", llmBytes)}, *settings,
                                                QStringLiteral("llm"));
        transcriber = std::make_unique<Transcriber>(*speechStore, *llmStore, *userSettings, factoryFor(script));
        // Runs once when a call's transcription ends and once more when a summary job ends, so one
        // call can appear twice.
        transcriber->onFinish = [this](const QString& folder) { finished.push_back(QFileInfo(folder).fileName()); };
        QObject::connect(transcriber.get(), &Transcriber::statesChanged, [this] {
            for (const auto& [key, status] : transcriber->states()) {
                auto& seen = history[key];
                // The signal does not say which call changed, so every state is read again. A
                // status equal to the last one seen is dropped, which leaves the history with
                // changes alone.
                if (!seen.empty() && seen.back() == status) continue;
                seen.push_back(status);
                // A new 0 % marks the beginning of a job, so `started` lists the calls in the
                // order in which they began.
                if (status == CallStatus::working(0)) started.push_back(key);
            }
        });
    }

    // A call folder with both tracks made from the test voices.
    QString call(const QString& name, const QString& source = "me") {
        // The name of the folder is the key under which the transcriber reports the call, so each
        // call of a test needs its own.
        const QString folder = root.filePath(name);
        QDir().mkpath(folder);
        const QString err1 = m4aFrom(fixturesDir() + "/" + source + ".wav", folder + "/me.m4a");
        const QString err2 = m4aFrom(fixturesDir() + "/them.wav", folder + "/them.m4a");
        // EXPECT rather than ASSERT, which GoogleTest allows only in functions that return
        // nothing.
        EXPECT_TRUE(err1.isEmpty() && err2.isEmpty()) << err1.toStdString() << err2.toStdString();
        writeFile(folder + "/meta.json", R"({"duration_sec" : 12, "started_at" : "2026-03-01T10:00:00Z"})");
        return folder;
    }

    // Looks at the queue itself and not at the queued status: after clearQueue() a call keeps that
    // status though nothing will run it, and this still gives true.
    bool idle() const {
        for (const auto& [key, status] : transcriber->states())
            if (status.kind == CallStatus::Kind::working) return false;
        return transcriber->queue().isEmpty() && transcriber->summarizing().empty();
    }
    // at() throws for a call that was never queued, so use it after enqueue().
    CallStatus status(const QString& key) const { return transcriber->states().at(key); }

    // Declared first and therefore destroyed last, after the guards and objects that use paths
    // inside it.
    QTemporaryDir root;
    // These three guards act while the fixture is being constructed, before SetUp() and before any
    // object that could read the variables.
    EnvGuard home{"ZELMOR_HOME", root.path().toUtf8()};
    EnvGuard debug{"ZELMOR_DEBUG", "1"};
    EnvGuard helpers{"ZELMOR_HELPERS", helperDir().toUtf8()};
    // A pointer, since its value needs a folder that SetUp() has yet to create.
    std::unique_ptr<EnvGuard> tmpdir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<Settings> userSettings;  // over `settings`, as the model gives them
    Script script;
    std::unique_ptr<ModelStore> speechStore, llmStore;
    std::unique_ptr<Transcriber> transcriber;
    // Folder names in the order of the onFinish calls.
    std::vector<QString> finished;
    std::vector<QString> started;
    // For each call the statuses it went through, without repeats in a row.
    std::map<QString, std::vector<CallStatus>> history;
};

// A transcript long enough to be summarised (40 words and more).
void writeTranscript(const QString& folder) {
    // Twelve phrases of 4 s that begin every 5 s, the last from 55 to 59 s, with the two sides
    // taking turns from «Я». Each has eight words with its number, 96 in all.
    TranscriptFile t;
    for (int i = 0; i < 12; ++i)
        t.segments.push_back({i * 5.0, i * 5.0 + 4, i % 2 ? QStringLiteral(u"Собеседник") : QStringLiteral(u"Я"),
                              QStringLiteral(u"Давай обсудим план работ на неделю, фраза %1.").arg(i)});
    writeFile(TranscriptFile::path(folder), t.encoded());
}

// Drops the percentages that the helper reported between 0 % and the end.
std::vector<CallStatus> outline(const std::vector<CallStatus>& statuses) {
    // Queued, 0 %, 37 %, 80 %, ready becomes queued, 0 %, ready. How many percentages arrive
    // depends on the run, so a comparison of whole histories could not be exact; 0 % stays as the
    // mark of the start.
    std::vector<CallStatus> out;
    for (const CallStatus& s : statuses)
        if (s.kind != CallStatus::Kind::working || s.percent == 0) out.push_back(s);
    return out;
}

}  // namespace

TEST_F(TranscriberTest, QueueTakesOneCallAtATimeAndAFailureDoesNotStopIt) {
    make(true);
    const QString a = call("2026-03-01_10-00-00");
    const QString b = call("2026-03-01_11-00-00");
    const QString c = call("2026-03-01_12-00-00");
    writeFile(b + "/speakers.json", "{ damaged");  // skips the speaker pass, then fails the job
    for (const QString& folder : {a, b, c}) transcriber->enqueue(folder);
    transcriber->enqueue(b);  // already queued: no second entry
    // The first call left the queue as soon as it was added and is the one at work, so two remain.
    EXPECT_EQ(transcriber->queue(), (QStringList{b, c}));
    // Without a language model no summary job follows, so each call finishes once.
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 3; }, 900000));

    EXPECT_EQ(finished, (std::vector<QString>{"2026-03-01_10-00-00", "2026-03-01_11-00-00", "2026-03-01_12-00-00"}));
    EXPECT_EQ(started, finished);
    const auto queued = CallStatus::queued(), zero = CallStatus::working(0), ready = CallStatus::ready();
    EXPECT_EQ(outline(history["2026-03-01_10-00-00"]), (std::vector<CallStatus>{queued, zero, ready}));
    EXPECT_EQ(outline(history["2026-03-01_12-00-00"]), (std::vector<CallStatus>{queued, zero, ready}));
    const auto failedB = outline(history["2026-03-01_11-00-00"]);
    // Stops the test before the indexes below could run past the end.
    ASSERT_EQ(failedB.size(), 3u);
    EXPECT_EQ(failedB[2].kind, CallStatus::Kind::failed);
    EXPECT_EQ(failedB[2].message, QStringLiteral(u"Файл повреждён или не читается: ") + b + "/speakers.json");
    // The percentages of a working call come from the helper's progress lines.
    bool percentages = false;
    for (const CallStatus& s : history["2026-03-01_10-00-00"])
        if (s.kind == CallStatus::Kind::working && s.percent > 0) percentages = true;
    // Proves that progress arrived at all; the outlines above have dropped it.
    EXPECT_TRUE(percentages);

    // Both good calls got their speaker analysis first and a transcript in the forms of the files.
    for (const QString& folder : {a, c}) {
        const auto report = SpeakersKit::loadPrivate<Report>(folder + "/speakers.json");
        ASSERT_TRUE(report.has_value()) << folder.toStdString();
        // One block with the one segment that oneVoice() returned for it.
        ASSERT_EQ(report->segments.size(), 1u);
        EXPECT_EQ(report->segments[0].speaker, one);
        EXPECT_EQ(report->segments[0].start, 0.0);
        // The track went through AAC, which need not give back the exact number of samples, hence
        // the tolerance.
        EXPECT_NEAR(report->segments[0].end, 12.0, 0.1);
        for (const char* file : {"transcript.json", "transcript.md", "me.txt", "them.txt"})
            EXPECT_TRUE(QFile::exists(folder + "/" + file)) << file;
        const auto transcript = TranscriptFile::tryRead(folder);
        ASSERT_TRUE(transcript.has_value());
        for (const auto& p : transcript->segments) {
            // With a single voice on the other side the phrases carry the plain name of the side,
            // not the numbered one of the report.
            EXPECT_TRUE(p.speaker == QStringLiteral(u"Я") || p.speaker == QStringLiteral(u"Собеседник")) << p.speaker.toStdString();
            EXPECT_LE(p.start, p.end);
        }
    }
    // The failed job left the damaged file as it was, so the second run below meets the same
    // failure.
    EXPECT_EQ(readFile(b + "/speakers.json"), "{ damaged");
    EXPECT_FALSE(QFile::exists(b + "/transcript.json"));
    EXPECT_TRUE(transcriber->summarizing().empty());
    EXPECT_TRUE(transcriber->summaryErrors().empty());
    EXPECT_EQ(tempFolders(), QStringList());

    // A finished call can be queued again and runs again.
    transcriber->enqueue(b);
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 4; }, 900000));
    const auto again = outline(history["2026-03-01_11-00-00"]);
    // The history goes on from the first run: three entries from before and three new ones, at 3
    // to 5.
    ASSERT_EQ(again.size(), 6u);
    EXPECT_EQ(again[3], queued);
    EXPECT_EQ(again[4], zero);
    EXPECT_EQ(again[5], failedB[2]);
}

TEST_F(TranscriberTest, WithoutASpeechModelTheSpeakerPassStillRunsAndTheCallFails) {
    // The language model is installed, so a missing summary can be put down to the failed
    // transcription and not to a missing model.
    make(false, fixturesDir() + "/llm-tiny.gguf");
    const QString a = call("2026-03-02_10-00-00");
    transcriber->enqueue(a);
    ASSERT_TRUE(waitUntil([&] { return !finished.empty(); }));
    EXPECT_EQ(status("2026-03-02_10-00-00"), CallStatus::failed(Transcriber::noSpeechModelMessage()));
    EXPECT_EQ(Transcriber::noSpeechModelMessage(), QStringLiteral(u"Модель расшифровки не скачана. Выбери её в разделе «Модели»."));
    // The report is there although the call failed: the speaker pass comes before the speech model
    // is asked for.
    EXPECT_TRUE(QFile::exists(a + "/speakers.json"));
    // No summary follows a failed transcription.
    EXPECT_TRUE(idle());
    EXPECT_EQ(finished.size(), 1u);
    EXPECT_TRUE(transcriber->summaryErrors().empty());
    EXPECT_FALSE(QFile::exists(a + "/summary.json"));
}

TEST_F(TranscriberTest, SpeakerPassTakesExpectedNamesAndSkipsWhatItMust) {
    // Анна's stored voice is 0.44 from the voice heard: only the bonus of an expected name brings
    // it under the threshold.
    std::vector<float> near(256, 0.0f);
    // The vector has length 1: 0.56² is 0.3136, and the second component is the root of the
    // remaining 0.6864, about 0.83. Against a voice along component 1 the cosine is 0.56, which
    // gives the distance 1 - 0.56 = 0.44.
    near[1] = 0.56f;
    near[2] = std::sqrt(1.0f - 0.56f * 0.56f);
    struct Case {
        const char* name;
        std::optional<QByteArray> meta;  // none: no meta.json
        std::optional<QByteArray> voices;
        // Whether the call has the other side's track.
        bool them = true;
        std::optional<QByteArray> speakers;  // an existing speakers.json
        // Whether the job is to write a report of its own.
        bool written;
        // The name expected for the one speaker in the report; none when the stored voice is too
        // far away.
        std::optional<QString> guess;
        // Whether the pass is to report its failure on standard error.
        bool logged = false;
    };
    // The stored library: one voice under the name Анна, in the same form as the program's file.
    const QByteArray library = SpeakersKit::privateBytes(nlohmann::json::object(
        {{anna.toStdString(), Voice{near, 100, true, std::nullopt}.toJson()}}));
    // The first four rows differ in the metadata alone: a report is written each time, but the
    // guess needs a readable list of attendees. The last three stop the pass for three reasons:
    // nothing to hear, an analysis already there, and a library that cannot be read.
    const Case cases[] = {
        {"attendees expected", R"({"attendees" : ["Анна"]})", library, true, std::nullopt, true, anna},
        {"no meta", std::nullopt, library, true, std::nullopt, true, std::nullopt},
        {"attendees not a list", R"({"attendees" : "Анна"})", library, true, std::nullopt, true, std::nullopt},
        {"meta not an object", "[1, 2]", library, true, std::nullopt, true, std::nullopt},
        {"no other side", R"({"attendees" : ["Анна"]})", library, false, std::nullopt, false, std::nullopt},
        {"analysis exists, even empty", R"({"a" : 1})", library, true, QByteArray(), false, std::nullopt},
        {"damaged library", R"({"a" : 1})", QByteArray("nope"), true, std::nullopt, false, std::nullopt, true},
    };
    // No speech model, so each job ends right after the speaker pass and nothing is transcribed.
    make(false);
    int n = 0;
    for (const Case& c : cases) {
        // The row number goes where a recording has its seconds: row 0 gives 2026-03-03_10-00-00
        // and row 1 gives 2026-03-03_10-00-01. Each row so gets a fresh folder.
        const QString name = QStringLiteral("2026-03-03_10-00-%1").arg(n++, 2, 10, QLatin1Char('0'));
        const QString folder = root.filePath(name);
        QDir().mkpath(folder);
        if (c.them) {
            ASSERT_EQ(m4aFrom(fixturesDir() + "/them.wav", folder + "/them.m4a"), QString());
        }
        if (c.meta) writeFile(folder + "/meta.json", *c.meta);
        if (c.speakers) writeFile(folder + "/speakers.json", *c.speakers);
        // One library serves all calls, in the root that ZELMOR_HOME names. It is written again
        // for every row, so the damaged one of the last row affects no other.
        if (c.voices) writeFile(root.filePath("voices.json"), *c.voices);
        // `finished` grows over all rows, so each row waits for one more than it found.
        const size_t before = finished.size();
        // Begins before the job is queued, so that nothing the job prints is missed.
        FdCapture err(2);
        transcriber->enqueue(folder);
        ASSERT_TRUE(waitUntil([&] { return finished.size() == before + 1; })) << c.name;
        const QByteArray log = err.finish();

        std::optional<Report> report;
        if (c.speakers) {
            // An analysis that was there must come out byte for byte the same.
            EXPECT_EQ(readFile(folder + "/speakers.json"), *c.speakers) << c.name;
        } else {
            report = SpeakersKit::loadPrivate<Report>(folder + "/speakers.json");
            EXPECT_EQ(report.has_value(), c.written) << c.name;
        }
        if (c.written && report) {
            ASSERT_EQ(report->speakers.size(), 1u) << c.name;
            EXPECT_EQ(report->speakers.begin()->first, one) << c.name;
            EXPECT_EQ(report->speakers.begin()->second.guess, c.guess) << c.name;
        }
        const QByteArray line = QByteArray("Zelmor: голоса не разобраны: Файл повреждён или не читается: ") +
                                root.filePath("voices.json").toUtf8() + "\n";
        // Counts the beginning of the message, which also catches one with another reason; the
        // whole line is compared below.
        EXPECT_EQ(log.count("Zelmor: голоса не разобраны: "), c.logged ? 1 : 0) << c.name << log.constData();
        if (c.logged) {
            EXPECT_TRUE(log.contains(line)) << log.constData();
        }
        // The job goes on either way.
        EXPECT_EQ(status(name), CallStatus::failed(Transcriber::noSpeechModelMessage())) << c.name;
    }
}

TEST_F(TranscriberTest, ProgressShowsWholePercentsOfAWorkingCallOnly) {
    // Holds the scripted engine while it prepares, which keeps the call in the working state for
    // as long as the test needs. It has to be set up before the call is queued.
    BlockingGate preparing;
    script.prepareGate = &preparing;
    make(false);
    const QString a = call("2026-03-04_10-00-00");
    transcriber->enqueue(a);
    const QString key = "2026-03-04_10-00-00";
    ASSERT_TRUE(waitUntil([&] { return preparing.waiting(); }));
    struct Step {
        double fraction;
        int percent;
    };
    // Fractions are cut down, not rounded: 0.999 shows 99. A smaller value after a larger one is
    // shown as it comes, and 1.3 gives 130, so nothing here holds the number to 100.
    for (const Step& s : {Step{0.5, 50}, Step{0.999, 99}, Step{0.2, 20}, Step{1.3, 130}}) {
        // Reports come from other threads and land on the main thread.
        std::thread([&] { transcriber->reportProgress(key, s.fraction); }).join();
        ASSERT_TRUE(waitUntil([&] { return status(key) == CallStatus::working(s.percent); })) << s.fraction;
    }
    // Lets the job go on. It then fails for want of a speech model, and the reports below come too
    // late.
    preparing.open();
    ASSERT_TRUE(waitUntil([&] { return !finished.empty(); }));
    transcriber->reportProgress(key, 0.7);
    transcriber->reportProgress("2026-01-01_00-00-00", 0.7);  // never queued
    // Gives a report that was wrongly accepted the chance to land before the states are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(status(key).kind, CallStatus::Kind::failed);
    EXPECT_EQ(transcriber->states().count("2026-01-01_00-00-00"), 0u);
}

// A job speaks the language of the settings the model gives it, as they stand at its start: "ru"
// before the user chose one, then the choice.
TEST_F(TranscriberTest, EachJobTakesTheSpeechLanguageOfTheSettings) {
    FakeWhisper fake(root.filePath("fake"));
    // Overrides the fixture's helper folder for this test and puts it back at the end of the
    // scope.
    EnvGuard helpersHere("ZELMOR_HELPERS", QFile::encodeName(fake.helperFolder()));
    // Two calls with two tracks each start the helper four times; every start gets an empty
    // result.
    for (int n = 1; n <= 4; ++n) fake.script(n, "", outJson({}));
    make(true);
    const struct {
        const char* name;
        std::optional<QString> chosen;
        QString spoken;
    } cases[] = {{"2026-03-05_10-00-00", std::nullopt, "ru"}, {"2026-03-05_11-00-00", QStringLiteral("en"), "en"}};
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set between the two jobs, on the settings object that the transcriber was built with:
        // the second job must see the new value without a new transcriber.
        if (c.chosen) userSettings->setLanguage(*c.chosen);
        transcriber->enqueue(call(c.name));
        ASSERT_TRUE(waitUntil([&] { return finished.size() == seen + 1; }));
        ++seen;
        const std::vector<HelperCall> calls = fake.calls();
        ASSERT_EQ(calls.size(), 2 * seen);  // one a track
        // Looks at the last two starts, those of this call: 0 and 1 in the first round, 2 and 3 in
        // the second.
        for (size_t i = calls.size() - 2; i < calls.size(); ++i) EXPECT_EQ(calls[i].option("--language"), c.spoken);
    }
}

TEST_F(TranscriberTest, LanguageModelJobsRunOneAtATime) {
    make(false);
    // No language model: the failure comes at once and holds nothing.
    // Bodies are named before the call: g++ 12 frees a converted temporary argument of a coroutine twice.
    const std::function<QCoro::Task<QString>(Summarizer)> nothing = [](Summarizer) -> QCoro::Task<QString> {
        co_return QString();
    };
    try {
        runTask(transcriber->withLanguageModel<QString>(root.filePath("x"), nothing));
        ADD_FAILURE() << "ran without a model";
    } catch (const ZelmorError& e) {
        EXPECT_EQ(e.message, QStringLiteral(u"Сначала скачай модель для саммари в разделе «Модели»."));
    }

    // Releases everything in the order of TearDown() so that make() can build a second set, now
    // with a language model.
    transcriber.reset();
    llmStore.reset();
    speechStore.reset();
    finished.clear();
    QFile::remove(root.filePath("models/whisper-tiny.bin"));
    make(false, fixturesDir() + "/llm-tiny.gguf");

    // Three bodies; the first holds the model until it is released.
    std::vector<QString> events;
    bool release = false;
    // `most` keeps the highest number of bodies that were ever between their start and their end
    // together.
    int running = 0, most = 0;
    auto body = [&](QString name, bool hold) {
        // The name and the flag are copied, because they are parameters of `body` and gone once it
        // returns; the rest are locals of the test and can be referred to.
        return [&, name, hold](Summarizer s) -> QCoro::Task<QString> {
            events.push_back(name + " start");
            most = std::max(most, ++running);
            EXPECT_EQ(s.model, root.filePath("llm/model.gguf"));
            while (hold && !release) {
                // Sleeping in steps returns to the event loop each time, so the other jobs get
                // their chance to slip in.
                QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(20));
                co_await std::move(pause);
            }
            --running;
            events.push_back(name + " end");
            co_return name + " " + QFileInfo(s.folder).fileName();
        };
    };
    std::vector<QString> answers;
    auto collect = [&](QCoro::Task<QString> task) -> QCoro::Task<> {
        answers.push_back(co_await std::move(task));
    };
    // Keeps the tasks until the end of the test while the event loop carries them on.
    std::vector<QCoro::Task<>> jobs;
    for (const auto& [name, hold] : {std::pair{"A", true}, std::pair{"B", false}, std::pair{"C", false}}) {
        std::function<QCoro::Task<QString>(Summarizer)> f = body(name, hold);
        // The folder is the letter in lower case, so the answer of job A is "A a" and shows that
        // the body got its own folder.
        QCoro::Task<QString> task = transcriber->withLanguageModel<QString>(root.filePath(QString(name).toLower()), f);
        jobs.push_back(collect(std::move(task)));
    }
    // From here the first body holds the model and the other two wait for it.
    ASSERT_TRUE(waitUntil([&] { return !events.empty(); }));
    // The hold outlasts two of the others' looks at the model (every 0.3 s): a model that let
    // them in meanwhile shows only over that time.
    QTimer::singleShot(700, [&] { release = true; });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(most, 1);
    // A start and an end for each of the three bodies.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0], "A start");
    EXPECT_EQ(events[1], "A end");
    // Just the first place is checked: which of B and C goes next is left open.
    EXPECT_EQ(answers[0], "A a");

    // A failing body frees the model for the next one.
    const std::function<QCoro::Task<QString>(Summarizer)> failing = [](Summarizer) -> QCoro::Task<QString> {
        throw ZelmorError(QStringLiteral("сломалось"));
        // Is not reached, but makes the lambda a coroutine. Without it the error would be thrown
        // by the call itself instead of coming out of the awaited task.
        co_return QString();
    };
    try {
        runTask(transcriber->withLanguageModel<QString>(root.filePath("d"), failing));
        ADD_FAILURE();
    } catch (const ZelmorError& e) {
        EXPECT_EQ(e.message, QStringLiteral("сломалось"));
    }
    const std::function<QCoro::Task<QString>(Summarizer)> last = body("E", false);
    // Were the model still held by the failed body, this would wait without end.
    EXPECT_EQ(runTask(transcriber->withLanguageModel<QString>(root.filePath("e"), last)), "E e");
}

TEST_F(TranscriberTest, SummaryJobsRecordTheirFailureAndAreNeverDoubled) {
    // A file of the right size that llama-server cannot load: every summary fails.
    const QString broken = root.filePath("broken.gguf");
    // make() takes the catalogue size from this very file, so the store accepts it and the failure
    // comes when the model is loaded.
    writeFile(broken, QByteArray(4096, 'x'));
    make(false, broken);
    const QString a = call("2026-03-05_10-00-00");
    writeTranscript(a);
    const QString key = "2026-03-05_10-00-00";
    // The job is on record as soon as the call returns, before the event loop has run; the next
    // line relies on that.
    QCoro::Task<void> job = transcriber->summarize(a);
    EXPECT_EQ(transcriber->summarizing(), std::set<QString>{key});
    runTask(transcriber->summarize(a));  // returns at once: the job of this call is running
    // The second request neither ran a job nor reported an end.
    EXPECT_TRUE(finished.empty());
    runTask(std::move(job));
    // Two requests, one job, one end.
    EXPECT_EQ(finished, std::vector<QString>{key});
    EXPECT_TRUE(transcriber->summarizing().empty());
    ASSERT_EQ(transcriber->summaryErrors().count(key), 1u);
    const QString first = transcriber->summaryErrors().at(key);
    EXPECT_FALSE(first.isEmpty());
    // The next job of the call clears the old failure when it starts, and the call's status is
    // never touched by a summary.
    bool clearedAtStart = false;
    QObject::connect(transcriber.get(), &Transcriber::summarizingChanged, [&] {
        // The signal comes at the end of the job too, so the errors are read only while the call
        // is among those being summarised.
        if (transcriber->summarizing().count(key)) clearedAtStart = transcriber->summaryErrors().count(key) == 0;
    });
    runTask(transcriber->summarize(a));
    EXPECT_TRUE(clearedAtStart);
    EXPECT_EQ(transcriber->summaryErrors().at(key), first);
    // The call was never queued, and a summary alone gives it no status.
    EXPECT_EQ(transcriber->states().count(key), 0u);
    EXPECT_EQ(finished.size(), 2u);
}

TEST_F(TranscriberTest, TheAutomaticSummaryIsPartOfTheCallsJob) {
    make(true, fixturesDir() + "/llm-tiny.gguf");
    const QString a = call("2026-03-06_10-00-00");
    const QString b = call("2026-03-06_11-00-00");
    std::vector<QString> events;
    // Takes the place of the callback from make(): in this test `finished` stays empty and
    // `events` holds the order.
    transcriber->onFinish = [&](const QString& folder) { events.push_back("finish " + QFileInfo(folder).fileName()); };
    QObject::connect(transcriber.get(), &Transcriber::statesChanged, [&] {
        // Notes the start of the second call once, though the signal may come several times while
        // it shows 0 %.
        if (transcriber->states().count("2026-03-06_11-00-00") &&
            transcriber->states().at("2026-03-06_11-00-00") == CallStatus::working(0) &&
            std::find(events.begin(), events.end(), "start B") == events.end())
            events.push_back("start B");
    });
    bool summarizedA = false;
    // Begins true and falls at the first change, the end of a summary included, at which the
    // transcriber does not call itself busy.
    bool busyWhileSummarizing = true;
    QObject::connect(transcriber.get(), &Transcriber::summarizingChanged, [&] {
        summarizedA = summarizedA || transcriber->summarizing().count("2026-03-06_10-00-00");
        busyWhileSummarizing = busyWhileSummarizing && transcriber->busy();
    });
    std::vector<bool> busy;
    QObject::connect(transcriber.get(), &Transcriber::busyChanged, [&] { busy.push_back(transcriber->busy()); });
    transcriber->enqueue(a);
    transcriber->enqueue(b);
    // Two ends for each call and the start of the second one make five.
    ASSERT_TRUE(waitUntil([&] { return events.size() == 5; }, 600000));
    // Ready, then the summary's end, and only then the next call.
    EXPECT_EQ(events, (std::vector<QString>{"finish 2026-03-06_10-00-00", "finish 2026-03-06_10-00-00", "start B",
                                            "finish 2026-03-06_11-00-00", "finish 2026-03-06_11-00-00"}));
    EXPECT_TRUE(summarizedA);
    EXPECT_TRUE(busyWhileSummarizing);
    ASSERT_TRUE(waitUntil([&] { return !transcriber->busy(); }, 60000));
    // How often the flag changes in between is left open; it must begin with busy and end with
    // idle.
    ASSERT_GE(busy.size(), 2u);
    EXPECT_TRUE(busy.front());
    EXPECT_FALSE(busy.back());
    // A summary, failed or not, never changes the call's status.
    EXPECT_EQ(status("2026-03-06_10-00-00"), CallStatus::ready());
    EXPECT_EQ(status("2026-03-06_11-00-00"), CallStatus::ready());
}

TEST_F(TranscriberTest, AQuestionWaitsForARunningSummary) {
    // Two stand-ins for llama-server, one per launch: the summary's, slow to come up, and the
    // question's.
    StandInServer summaryServer({StandInServer::content(R"({"title": "План", "line": "Обсудили план.", "summary": ["План"]})"),
                                 StandInServer::content(R"({"tasks": []})"), StandInServer::content(R"({"names": []})")},
                                StandInServer::Program::Sleeps, 4);
    StandInServer questionServer({StandInServer::content(R"({"answer": "Договорились о плане."})")});
    const StandInSequence launches({&summaryServer, &questionServer});
    EnvGuard helpersHere("ZELMOR_HELPERS", launches.helpersDir().toUtf8());

    make(false, fixturesDir() + "/llm-tiny.gguf");
    const QString a = root.filePath("2026-03-07_10-00-00");
    const QString b = root.filePath("2026-03-07_11-00-00");
    for (const QString& folder : {a, b}) {
        QDir().mkpath(folder);
        writeFile(folder + "/meta.json", R"({"duration_sec" : 60})");
        writeTranscript(folder);
    }
    std::vector<QString> events;
    QObject::connect(transcriber.get(), &Transcriber::summarizingChanged, [&] {
        // The signal comes at the start of the summary as well; this part is for its end.
        if (!transcriber->summarizing().empty()) return;
        events.push_back("summary ended");
        // Checked at the moment the summary ends: a server already up would mean that the question
        // had taken the model beside it.
        EXPECT_FALSE(questionServer.started()) << "the question did not wait";
    });
    QCoro::Task<void> summary = transcriber->summarize(a);
    // Makes sure that the summary holds the model before the question is put; otherwise the order
    // of the two would be chance.
    ASSERT_TRUE(waitUntil([&] { return summaryServer.started(); }));
    const QString question = QStringLiteral(u"О чём договорились?");
    // An ordinary function that hands on the task it gets. The question is captured by value, so
    // it stays with this object.
    const std::function<QCoro::Task<QString>(Summarizer)> ask = [question](Summarizer s) {
        return Transcriber::askSummarizer(s, question);
    };
    std::optional<QString> answer, failure;
    auto asking = [&]() -> QCoro::Task<> {
        // The failure is kept so that the comparison of the answer can print the reason.
        try {
            QCoro::Task<QString> task = transcriber->withLanguageModel<QString>(b, ask);
            answer = co_await std::move(task);
        } catch (const ZelmorError& e) {
            failure = e.message;
        }
        events.push_back("question ended");
    };
    QCoro::Task<> asked = asking();
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<QString>{"summary ended", "question ended"}));
    EXPECT_EQ(answer, QStringLiteral(u"Договорились о плане.")) << failure.value_or("").toStdString();
    // One request reached the question's server: none of the summary's went there.
    EXPECT_EQ(questionServer.bodies.size(), 1);
    EXPECT_EQ(finished, std::vector<QString>{"2026-03-07_10-00-00"});  // a question calls no onFinish
}

namespace {

// Counts failed checks in the child process of a quit test. The child leaves through _Exit, where
// a failed EXPECT would not show; this number becomes its exit code, and the printed text appears
// in the parent's failure message.
int failures = 0;
void check(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "check failed: %s\n", what.c_str());
}

}  // namespace

// Helpers::stopAll cannot be undone in a process, so the quit runs in a child process of its own.
TEST_F(TranscriberTest, QuitEmptiesTheQueueAndEndsWhatRuns) {
    // The child runs the test binary anew instead of being a bare fork, which would copy a process
    // with threads in an unknown state. It goes through SetUp() itself and has a root of its own,
    // so the scenario builds all it needs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto scenario = [&] {
        make(true, fixturesDir() + "/llm-tiny.gguf");
        // A longer track, so that the first call is still at work when the quit comes.
        const QString a = call("2026-03-08_10-00-00", "speech-30s");
        const QString b = call("2026-03-08_11-00-00");
        const QString c = call("2026-03-08_12-00-00");
        writeTranscript(b);  // what the waiting question would read
        for (const QString& folder : {a, b, c}) transcriber->enqueue(folder);
        // A registered helper shows that the first call has got as far as running a program, which
        // stopAll() then has to end.
        check(waitUntil([&] { return Helpers::registeredCount() > 0; }), "the helper started");

        // One language-model job holds the model, a question waits for it.
        bool release = false;
        const std::function<QCoro::Task<QString>(Summarizer)> hold = [&](Summarizer) -> QCoro::Task<QString> {
            while (!release) {
                QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(20));
                co_await std::move(pause);
            }
            co_return QString();
        };
        const std::function<QCoro::Task<QString>(Summarizer)> ask = [](Summarizer s) {
            return Transcriber::askSummarizer(s, QStringLiteral(u"Что решили?"));
        };
        // Takes the model first; the question below has to wait behind it.
        QCoro::Task<QString> holding = transcriber->withLanguageModel<QString>(a, hold);
        std::optional<QString> questionFailure;
        bool asked = false;
        auto asking = [&]() -> QCoro::Task<> {
            try {
                QCoro::Task<QString> task = transcriber->withLanguageModel<QString>(b, ask);
                co_await std::move(task);
            } catch (const ZelmorError& e) {
                questionFailure = e.message;
            }
            asked = true;
        };
        QCoro::Task<> question = asking();

        // The quit path.
        transcriber->clearQueue();
        Helpers::stopAll();
        // Frees the model after the stop, so the question gets its turn at a time when no helper
        // may start and has to be refused.
        release = true;

        check(waitUntil([&] { return status("2026-03-08_10-00-00").kind == CallStatus::Kind::failed; }),
              "the running call failed");
        check(waitUntil([&] { return asked; }), "the question ended");
        // "answered" in the message stands for a question that met no failure.
        check(questionFailure == QStringLiteral(u"Операция отменена"),
              "the question was refused: " + questionFailure.value_or("answered").toStdString());
        check(!status("2026-03-08_10-00-00").message.isEmpty(), "the failure has its sentence");
        check(transcriber->queue().isEmpty(), "the queue is empty");
        // Clearing the queue does not touch the statuses, so both calls still show as queued.
        check(status("2026-03-08_11-00-00") == CallStatus::queued(), "the second call stays queued");
        check(status("2026-03-08_12-00-00") == CallStatus::queued(), "the third call stays queued");
        check(started == std::vector<QString>{"2026-03-08_10-00-00"}, "nothing started after the quit");
        check(Helpers::registeredCount() == 0, "no helper is left");
        // _Exit writes out no buffers, so the messages have to be flushed first.
        std::fflush(stderr);
        // Ends the child at once, without destructors or TearDown(), whatever tasks are still
        // pending.
        std::_Exit(failures ? 1 : 0);
    };
    // The exit code decides; the empty pattern accepts any output.
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "");
}

// The quit in the middle of a transcription: the application ends right after the helpers have
// stopped, and the job that ran never resumes; its folder with the track's audio goes all the same.
TEST_F(TranscriberTest, QuitRemovesTheRunningJobsFolder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto scenario = [&] {
        QTemporaryDir helpers;
        const QString helper = helpers.filePath("zelmor-whisper");
        // With exec the shell becomes the sleeping program under the same process id, so ending
        // the helper leaves no child of it behind.
        writeFile(helper, "#!/bin/sh\nexec sleep 60\n");
        // The file is written without the right to run, and the helper could not be started.
        QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EnvGuard debug("ZELMOR_DEBUG", "1");
        EnvGuard folder("ZELMOR_HELPERS", QFile::encodeName(helpers.path()));
        // Called after the guards above, so the transcriber is created with the sleeping helper in
        // place.
        make(true);
        transcriber->enqueue(call("2026-03-10_10-00-00"));
        // True once a job folder holds the track's audio.
        const auto audio = [] {
            for (const QString& name : tempFolders())
                if (QFile::exists(QDir::tempPath() + '/' + name + "/audio.wav")) return true;
            return false;
        };
        // Both are needed: the audio shows that there is something to remove, the registered
        // process that the quit comes in the middle of the job.
        check(waitUntil([&] { return audio() && Helpers::registeredCount() > 0; }), "the helper runs on the track");

        QCoro::Task<> quitting = Helpers::quit();
        runTask(std::move(quitting));
        // Read right after quit() has ended, with no event loop run in between: the folder must be
        // gone by then and not by a later turn of the job.
        check(tempFolders().isEmpty(), "no job folder is left: " + tempFolders().join(' ').toStdString());
        std::fflush(stderr);
        std::_Exit(failures ? 1 : 0);
    };
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "");
}

// A recorded call goes on by itself: the recorder plays the test voices, the other side's track
// reaches the live recognizer, the stop saves its report as speakers.json, and the queued job
// writes the transcript (one voice on the other side: its phrases are the other side's as a
// whole), then runs the summary job on the tiny language model.
TEST_F(TranscriberTest, ARecordedCallGoesFromTheStopToTranscriptSpeakersAndSummary) {
    EnvGuard audio{"ZELMOR_TEST_AUDIO", fixturesDir().toUtf8()};
    make(true, fixturesDir() + "/llm-tiny.gguf");

    std::shared_ptr<LiveSpeakers> live = LiveSpeakers::create({}, {}, factoryFor(script));
    // The recorder's callbacks hold the recognizer weakly, so live.reset() below is enough to let
    // it go, and a late callback then finds nothing and does no work.
    std::weak_ptr<LiveSpeakers> weak = live;
    // Atomic, because the callback may count on another thread than the one that waits.
    std::atomic<long long> frames{0};
    Recorder recorder;
    QCoro::Task<QString> starting = recorder.start(
        [weak, &frames](const audio::AudioBuffer& b) {
            // sync() returns after the buffer has been taken, so the reference to it stays valid
            // for as long as it is used.
            if (auto l = weak.lock()) l->queue().sync([&] { l->feed(b); });
            frames += b.frames;
        },
        [weak](double seconds) {
            if (auto l = weak.lock()) l->queue().sync([&] { l->pad(seconds); });
        });
    const QString folder = runTask(std::move(starting));
    // 12 s at 48 kHz are 576000 frames.
    ASSERT_TRUE(waitUntil([&] { return frames >= 12 * 48000; }, 60000));
    QCoro::Task<std::optional<QString>> stopping = recorder.stop();
    runTask(std::move(stopping));
    // Taken after the recorder has stopped, so that the report covers the whole recording.
    const Report report = finishNow(*live);
    ASSERT_FALSE(report.segments.empty());
    EXPECT_EQ(report.speakers.size(), 1u);
    // Saved before the call is queued: the job finds an analysis and does not make one itself.
    SpeakersKit::savePrivate(report, folder + QStringLiteral("/speakers.json"));
    live.reset();

    const QString key = QFileInfo(folder).fileName();
    transcriber->enqueue(folder);
    // Once when the call is ready, once when its summary job has ended.
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }, 600000));
    EXPECT_EQ(status(key), CallStatus::ready());
    EXPECT_EQ(transcriber->summaryErrors().count(key), 0u);

    const auto transcript = TranscriptFile::tryRead(folder);
    ASSERT_TRUE(transcript.has_value());
    std::set<QString> speakers;
    for (const auto& p : transcript->segments) speakers.insert(p.speaker);
    EXPECT_TRUE(speakers.count(QStringLiteral(u"Я")));
    // The names of the two sides and no numbered speaker.
    EXPECT_EQ(speakers.size(), 2u);
    EXPECT_TRUE(speakers.count(QStringLiteral(u"Собеседник")));
    for (const char* name : {"transcript.md", "me.txt", "them.txt", "speakers.json", "meta.json"})
        EXPECT_TRUE(QFile::exists(folder + "/" + name)) << name;
}

// The program killed in the middle of a job leaves the job's folder with the call's audio; the
// next start, which creates the transcriber, removes it.
TEST_F(TranscriberTest, AJobFolderLeftByACrashIsRemovedAtTheNextStart) {
    // No make() yet: this process has no transcriber until the crash is over, so nothing here
    // could tidy up too early.
    const QString folder = call("2026-03-09_10-00-00");
    QTemporaryDir crashing;
    const QString given = crashing.filePath("given");
    const QString helper = crashing.filePath("zelmor-whisper");
    // Skips its arguments up to --audio, writes the path after it to `given`, and kills its
    // parent, the program under test, which so has no chance to clean up.
    writeFile(helper, "#!/bin/sh\nwhile [ \"$1\" != --audio ]; do shift; done\necho \"$2\" > '" + QFile::encodeName(given) + "'\nkill -9 $PPID\nsleep 60\n");
    QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TMPDIR is inherited from the fixture, so the abandoned folder lands in this test's temporary
    // folder.
    env.insert(QStringLiteral("ZELMOR_HELPERS"), crashing.path());
    const ProcessResult run = runProcess(buildDir() + QStringLiteral("/bin/zelmor"),
                                         {QStringLiteral("--transcribe"), folder, fixturesDir() + "/whisper-tiny.bin"}, env);
    // A process ended by a signal counts as crashed, which shows that the run was cut off and did
    // not finish by itself.
    EXPECT_TRUE(run.crashed) << run.out.toStdString();
    // The script wrote the path with a line end, hence the trimming. From TMP/JOB/audio.wav this
    // takes TMP/JOB.
    const QString left = QFileInfo(QString::fromUtf8(readFile(given).trimmed())).path();
    // The test goes on only with a folder directly under the temporary one, so an empty or odd
    // path cannot pass for a removed folder below.
    ASSERT_EQ(QFileInfo(left).path(), QDir::tempPath()) << left.toStdString();
    ASSERT_TRUE(QFile::exists(left + QStringLiteral("/audio.wav")));

    make(true);
    // Waits, since the removal need not be over when the constructor returns.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(left); }, 30000));
    EXPECT_EQ(tempFolders(), QStringList());
}
