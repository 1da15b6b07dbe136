/*
 * Runs the panel's tests against a transcriber whose models are small fixture files in a temporary
 * directory. SetUp builds from the bottom up: settings, the two model stores, the transcriber that
 * takes both stores and the settings, then the service around the transcriber. TearDown waits for
 * running jobs before it drops the last two.
 */
#include "CallJobsSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zelmor::test {

namespace {

// The size given here must match the file on disk, since dropLanguageModel() makes a model count
// as missing by changing its size.
WhisperModel entryFor(const QString& id, qint64 bytes) {
    return WhisperModel{id, id, {}, bytes, QString(64, QLatin1Char('0')), 1, 1};
}

}  // namespace

void CallJobs::SetUp() {
    CallPageTest::SetUp();
    for (const char* sub : {"models", "llm"}) QDir().mkpath(dir.filePath(sub));
    settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
    userSettings = std::make_unique<Settings>(*settings);
    const QString tiny = fixturesDir() + "/whisper-tiny.bin";
    const QString llm = fixturesDir() + "/llm-tiny.gguf";
    ASSERT_TRUE(QFile::link(tiny, dir.filePath("models/whisper-tiny.bin")));
    ASSERT_TRUE(QFile::link(llm, dir.filePath("llm/model.gguf")));
    speech = std::make_unique<ModelStore>(dir.filePath("models"), std::nullopt, QUrl(),
                                          QList<WhisperModel>{entryFor("whisper-tiny.bin", QFileInfo(tiny).size())},
                                          *settings, QStringLiteral("model"));
    language = std::make_unique<ModelStore>(dir.filePath("llm"), std::nullopt, QUrl(),
                                            QList<WhisperModel>{entryFor("model.gguf", QFileInfo(llm).size())}, *settings,
                                            QStringLiteral("llm"));
    // Every call here has its speaker analysis: no engine is ever made.
    transcriber = std::make_unique<Transcriber>(*speech, *language, *userSettings, [](const DiarizationConfig&) {
        return std::unique_ptr<DiarizationEngine>();
    });
    service = std::make_unique<SystemTranscriber>(*transcriber);
}

void CallJobs::TearDown() {
    // The wait needs a living transcriber, so it comes first; the service goes next because it was
    // built on the transcriber.
    EXPECT_TRUE(waitUntil([&] { return idle(); }, 120000)) << "a job outlived its test";
    service.reset();
    transcriber.reset();
}

bool CallJobs::idle() const {
    for (const auto& [key, status] : transcriber->states())
        if (status.kind == CallStatus::Kind::working) return false;
    return transcriber->queue().isEmpty() && transcriber->summarizing().empty() && !transcriber->busy();
}

void CallJobs::dropLanguageModel() {
    // The file is a link to a shared fixture, so it is removed first; writing through the link
    // would overwrite the fixture itself.
    QFile::remove(dir.filePath("llm/model.gguf"));
    writeFile(dir.filePath("llm/model.gguf"), "x");
    language->reselect();
}

// Twelve phrases of eight words, about 96 in all, clear the 40-word minimum for a summary. The
// last runs from 55 to 59 s, inside a 60-second call.
Phrases planTalk() {
    Phrases out;
    for (int i = 0; i < 12; ++i)
        out.emplace_back(i * 5.0, i * 5.0 + 4, i % 2 ? one : me,
                         QStringLiteral(u"Давай обсудим план работ на неделю, фраза %1.").arg(i));
    return out;
}

CallSummary::Item task(const QString& who, const QString& what, double at, const QString& quote) {
    return CallSummary::Item{who, what, QString(), quote, at, one, 0.9, std::nullopt};
}

}  // namespace zelmor::test
