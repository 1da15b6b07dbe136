// One whole call through the real engine: the hot key starts a recording on the test sound
// server, both devices play the test voices, the hot key stops it, zelmor-whisper transcribes it
// with the tiny model, llama-server summarises it with the tiny model, and the call list shows it.
#include "AppDelegate.h"
#include "AppModel.h"
#include "CallRecord.h"
#include "LiveTestSupport.h"
#include "ModelStore.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

WhisperModel entryFor(const QString& file) {
    const QFileInfo info(file);
    return WhisperModel{info.fileName(), info.fileName(), {}, info.size(), QString(64, QLatin1Char('0')), 1, 1};
}

// The other side as one voice over every block.
Answer oneVoice(int, const std::vector<float>& samples, int) {
    return std::vector<DiarizedSegment>{{QStringLiteral("A"), axis(1), 0.0f, float(samples.size()) / 16000.0f}};
}

TEST(CallRun, HotKeyVoicesHotKeyTranscriptSummaryAndTheList) {
    REQUIRE_SOUND_SERVER();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs the test desktop (scripts/test-env.sh)";
    QTemporaryDir dir;
    EnvGuard home("ZELMOR_HOME", QFile::encodeName(dir.filePath(QStringLiteral("Zelmor"))));
    EnvGuard support("ZELMOR_SUPPORT", QFile::encodeName(dir.filePath(QStringLiteral("support"))));
    EnvGuard debug("ZELMOR_DEBUG", QByteArray());
    QDir().mkpath(dir.filePath(QStringLiteral("Zelmor")));
    QDir().mkpath(dir.filePath(QStringLiteral("models")));
    const QString whisper = fixturesDir() + QStringLiteral("/whisper-tiny.bin");
    const QString llm = fixturesDir() + QStringLiteral("/llm-tiny.gguf");
    ASSERT_TRUE(QFile::link(whisper, dir.filePath(QStringLiteral("models/whisper-tiny.bin"))));
    ASSERT_TRUE(QFile::link(llm, dir.filePath(QStringLiteral("models/llm-tiny.gguf"))));

    Script script;
    script.answer = oneVoice;
    AppServices services = AppServices::system(factoryFor(script));
    // The real stores over catalogues of the tiny models, with settings of their own.
    services.settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("Zelmor.conf")), QSettings::IniFormat);
    services.models = std::make_unique<ModelStore>(dir.filePath(QStringLiteral("models")), std::nullopt, QUrl(),
                                                   QList<WhisperModel>{entryFor(whisper)}, *services.settings,
                                                   QStringLiteral("model"));
    services.llm = std::make_unique<ModelStore>(dir.filePath(QStringLiteral("models")), std::nullopt, QUrl(),
                                                QList<WhisperModel>{entryFor(llm)}, *services.settings, QStringLiteral("llm"));
    auto delegate = std::make_unique<AppDelegate>(std::move(services), ViewFactories{});
    delegate->launch();
    AppModel& model = delegate->model();

    // The hot key is ours once it starts the recording.
    ASSERT_TRUE(waitUntil([&] {
        if (!model.recording().isBusy() && !model.recording().isRecording())
            runProcess(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+super+r")});
        return model.recording().isRecording() && !model.recording().isBusy();
    }, 60000));
    QProcess me, them;
    me.start(QStringLiteral("paplay"), {QStringLiteral("--device=zelmor_mic"), fixturesDir() + QStringLiteral("/me.wav")});
    them.start(QStringLiteral("paplay"), {QStringLiteral("--device=zelmor_speakers"), fixturesDir() + QStringLiteral("/them.wav")});
    ASSERT_TRUE(me.waitForFinished(60000) && them.waitForFinished(60000));
    runProcess(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+super+r")});
    ASSERT_TRUE(waitUntil([&] { return !model.recording().isRecording() && !model.recording().isBusy(); }));

    // The call reaches the list, transcribed. The helpers run at a low priority, as they should,
    // so on a machine busy with other work they take many times as long: the waits allow that.
    constexpr int helpersWait = 900000;
    ASSERT_TRUE(waitUntil([&] {
        return !model.calls().empty() && model.calls().front().hasTranscript && !model.recording().isBusy() &&
               model.status(model.calls().front()) == CallStatus::ready();
    }, helpersWait));
    const CallRecord call = model.calls().front();
    EXPECT_GE(call.duration, 10);
    for (const char* file : {"me.m4a", "them.m4a", "meta.json", "speakers.json", "transcript.json", "transcript.md"})
        EXPECT_TRUE(QFileInfo::exists(call.url + QLatin1Char('/') + QLatin1String(file))) << file;
    EXPECT_TRUE(call.speakers.contains(QStringLiteral(u"Я"))) << call.speakers.join(',').toStdString();
    // The automatic summary followed in the same job: the tiny model's few words give none, and no failure.
    QObject* transcriber = model.transcriber().object();
    ASSERT_TRUE(waitUntil([&] { return transcriber->property("summarizing").toStringList().isEmpty(); }, helpersWait));
    EXPECT_TRUE(transcriber->property("summaryErrors").toMap().isEmpty());

    // A question about the call goes through llama-server with the tiny model.
    StderrCapture err;
    model.debug(QStringLiteral("ask"));
    ASSERT_TRUE(waitUntil([&] { return err.peek().contains(QStringLiteral(u"Zelmor: ответ: ")); }, helpersWait));
    // The tiny model's weights are random: on some transcripts (they differ with each recording)
    // its answer runs out of tokens inside the JSON or the server refuses its grammar. Either way
    // the server was started and answered; only a failure to start or to reach it counts here.
    const QString said = err.text();
    if (said.contains(QStringLiteral(u"Zelmor: ответ: ошибка"))) {
        EXPECT_TRUE(said.contains(QStringLiteral(u"Ответ языковой модели не читается")) ||
                    said.contains(QStringLiteral(u"Языковая модель ответила ошибкой")))
            << said.toStdString();
    }

    runTask(model.recording().quit());
    delegate.reset();
    ASSERT_TRUE(waitUntil([&] { return script.destroyed >= 2; }));
}

}  // namespace
