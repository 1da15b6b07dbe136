#pragma once

#include "AppModel.h"
#include "CallFinisher.h"
#include "LiveTestSupport.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "WhisperModel.h"

#include <QDir>
#include <QFuture>
#include <QPromise>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace zelmor {
inline void PrintTo(const IslandPanel& p, std::ostream* os) { *os << p.describe().toStdString(); }
}  // namespace zelmor

namespace zelmor::test {

// A door a stand-in's task waits at until the test opens it.
class Door {
public:
    Door() : future_(promise_.future()) { promise_.start(); }
    void open() {
        if (!future_.isFinished()) promise_.finish();
    }
    QFuture<void> future() const { return future_; }

private:
    QPromise<void> promise_;
    QFuture<void> future_;
};

// The recorder as far as the model uses it: each start makes a real call folder in the
// recordings root; the test sets the levels, feeds the other side's audio and holds or breaks
// start and stop.
class StandInRecorder final : public RecorderService {
public:
    explicit StandInRecorder(double& clock) : clock_(clock) {}

    QCoro::Task<QString> start(Recorder::SystemAudio onSystemAudio, Recorder::SystemGap onSystemGap) override;
    QCoro::Task<std::optional<QString>> stop() override;
    void writeMeta(const QString& fileName) override;
    void setStartKeys(const CallStartKeys& keys) override { extra = keys.json(); }
    QString folder() const override { return folder_; }
    std::pair<float, float> readLevels() override { return {me, them}; }
    double meFedAt() const override { return fedAt; }
    bool heardThem() const override { return heard; }
    std::optional<QString> writeProblem() const override { return problem; }
    void checkMic() override { ++micChecks; }
    bool micMissing() const override { return micGone; }
    int recoverInterrupted() override { return realRecovery ? CallFinisher::recoverInterrupted() : recovered; }
    QObject* object() override { return nullptr; }
    void cancelStart() override;

    // The other side's audio, as the system-audio thread would hand it over.
    void feedThem(const std::vector<float>& samples16k);

    std::shared_ptr<Door> startDoor, stopDoor;  // held shut while set
    std::optional<QString> startFails;         // the error start throws
    bool stopThrows = false;
    bool cancelled = false;      // cancelStart was called
    bool ignoresCancel = false;  // the start had got past its last check when the cancel came
    std::optional<QString> stopWarning;
    std::optional<QString> problem;  // what writeProblem says
    bool micGone = false;            // what micMissing says
    int starts = 0, stops = 0, micChecks = 0, recovered = 0;
    bool realRecovery = false;  // the recovery is the recorder's own, on the recordings root
    QStringList metaWrites;
    nlohmann::json extra;  // the start keys, as the recorder writes them
    float me = 0, them = 0;
    double fedAt = 0;
    bool heard = false;

private:
    double& clock_;
    QString folder_;
    Recorder::SystemAudio onAudio_;
};

class StandInTranscriber final : public TranscriberService {
public:
    std::optional<CallStatus> state(const QString& key) const override;
    bool isSummarizing(const QString& key) const override { return summarizing.count(key) > 0; }
    std::optional<QString> summaryError(const QString& key) const override {
        const auto it = summaryErrors.find(key);
        return it == summaryErrors.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    void enqueue(const QString& folder) override { enqueued << folder; }
    void clearQueue() override { ++cleared; }
    void setOnFinish(std::function<void()> f) override { onFinish = std::move(f); }
    QCoro::Task<void> summarize(QString folder) override;
    QCoro::Task<QString> ask(QString folder, QString question) override;
    bool busy() const override { return false; }
    QObject* object() override { return nullptr; }

    std::map<QString, CallStatus> states;
    std::set<QString> summarizing;
    std::map<QString, QString> summaryErrors;
    QStringList enqueued, summarized, asked;
    std::optional<QString> answer;  // none: the question fails
    int cleared = 0;
    std::function<void()> onFinish;
};

class StandInDetector final : public DetectorService {
public:
    void setCallbacks(std::function<void(const CallApp&)> start, std::function<void(const CallApp&)> end) override {
        onStart = std::move(start);
        onEnd = std::move(end);
    }
    void start() override { started = true; }
    std::optional<CallApp> active() const override { return app; }
    std::vector<audio::AudioProcess> audioProcesses() const override { return processes; }
    QObject* object() override { return nullptr; }

    std::optional<CallApp> app;
    std::vector<audio::AudioProcess> processes;
    std::function<void(const CallApp&)> onStart, onEnd;
    bool started = false;
};

class StandInCalendar final : public CalendarService {
public:
    void setOnSoon(std::function<void(const Meeting&)> f) override { onSoon = std::move(f); }
    void start() override { started = true; }
    std::optional<Meeting> currentMeeting() const override { return current; }
    void loadDemo(int count) override { demos.push_back(count); }
    QObject* object() override { return nullptr; }

    std::optional<Meeting> current;
    std::function<void(const Meeting&)> onSoon;
    std::vector<int> demos;
    bool started = false;
};

// One model on stand-in services over a private recordings root (ZELMOR_HOME, shared by the
// whole test binary and emptied for each test), a private settings file and a clock the test
// moves by hand.
class ModelTest : public ::testing::Test {
public:
    static QString root();
    // A call folder "yyyy-MM-dd_HH-mm-ss" in the root; returns its path.
    static QString makeCall(const QString& name, const nlohmann::json& meta = {{"duration_sec", 60}, {"title", "Звонок"}});
    // The voice library with these names.
    static void writeLibrary(const QStringList& names);
    static CallApp app(const QString& id, const QString& name, bool browser = false);
    static Meeting meeting(const QString& title, QStringList attendees = {}, std::optional<QString> service = std::nullopt);

protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the model; `live` gives it a live recognizer over the scripted engine.
    void make(bool live = false);
    // The stand-in services themselves, kept in the fields below.
    AppServices standIns(bool live = false);
    // Runs the model's start-up and waits for the lists.
    void startModel();
    // A reload to its end.
    void reload();
    // The call of this folder name once the model lists it: a reload the model began meanwhile (its
    // start's purge, a rename's) may be the one whose list stands, after the one a test awaited.
    CallRecord listed(const QString& id);
    // Waits until a condition holds, with the event loop running.
    static void await(const std::function<bool()>& done, const char* what);
    // Starts a recording and waits until it runs.
    void record(std::optional<CallApp> app = std::nullopt, std::optional<Meeting> meeting = std::nullopt);
    void stopAndWait();
    RecordingSession& session() { return model->recording(); }
    IslandPrompts& prompts() { return model->prompts(); }

    double clock = 1000;
    // The language-model catalogue the model's store is made with; none by default.
    QList<WhisperModel> languageModels;
    std::vector<std::string> sounds;
    std::atomic<int> listings{0};
    std::function<std::vector<CallRecord>()> listCalls;  // the real library when unset
    Script script;                                       // the live recognizer's engines
    int liveMade = 0;
    std::set<QString> lastExpected;  // the names the last recognizer was told to expect

    StandInRecorder* recorder = nullptr;
    StandInTranscriber* transcriber = nullptr;
    StandInDetector* detector = nullptr;
    StandInCalendar* calendar = nullptr;
    std::unique_ptr<AppModel> model;
    QTemporaryDir scratch;
};

}  // namespace zelmor::test
