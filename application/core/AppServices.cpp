/*
 * Builds the set of real services the application model runs on. Three thin adapters each own one
 * engine object and forward the interface calls to it, while the remaining services are stores or
 * small functions. The system() factory wires them together: the settings object is made first,
 * because both model stores and the calendar receive a reference to it. The engine factory chosen
 * there is copied into the functions that make the transcriber and the live speaker recognition,
 * so both use the same kind of diarization engine.
 */
#include "AppServices.h"

#include "CalendarWatcher.h"
#include "CallDetector.h"
#include "CallFinisher.h"
#include "CallLibrary.h"
#include "CallRecord.h"
#include "CallTrash.h"
#include "EventSounds.h"
#include "HostClock.h"
#include "ModelStore.h"
#include "OnDeviceDiarizationEngine.h"
#include "Paths.h"
#include "Transcriber.h"
#include "TrashedCall.h"
#include "WhisperModel.h"

namespace zelmor {

namespace {

// The fallback factory of system(): each call makes a new engine, owned by the caller.
std::unique_ptr<DiarizationEngine> onDeviceEngine(const DiarizationConfig& config) {
    return std::make_unique<diarization::OnDeviceDiarizationEngine>(config);
}

// Holds the recorder by value, so the pointer from object() is valid only while this adapter lives
// and must not be deleted by its receiver.
class SystemRecorder final : public RecorderService {
public:
    QCoro::Task<QString> start(Recorder::SystemAudio onSystemAudio, Recorder::SystemGap onSystemGap) override {
        return recorder_.start(std::move(onSystemAudio), std::move(onSystemGap));
    }
    QCoro::Task<std::optional<QString>> stop() override { return recorder_.stop(); }
    void writeMeta(const QString& fileName) override { recorder_.writeMeta(fileName); }
    void setStartKeys(const CallStartKeys& keys) override { recorder_.setStartKeys(keys); }
    QString folder() const override { return recorder_.folder(); }
    std::optional<QString> startNotice() const override { return recorder_.startNotice(); }
    std::optional<QString> writeProblem() const override { return recorder_.writeProblem(); }
    std::pair<float, float> readLevels() override { return recorder_.meter().read(); }
    double meFedAt() const override { return recorder_.meter().meFedAt(); }
    bool heardThem() const override { return recorder_.meter().heardThem(); }
    void checkMic() override { recorder_.checkMic(); }
    bool micMissing() const override { return recorder_.micMissing(); }
    void cancelStart() override { recorder_.cancelStart(); }
    // Leaves recorder_ untouched, which fits the interface's promise that it may run on any
    // thread.
    int recoverInterrupted() override { return CallFinisher::recoverInterrupted(); }
    QObject* object() override { return &recorder_; }

private:
    mutable Recorder recorder_;  // its meter has no const accessor
};

class SystemDetector final : public DetectorService {
public:
    // Replaces both handlers in one call; whatever they capture must live as long as the detector
    // can call them.
    void setCallbacks(std::function<void(const CallApp&)> onStart, std::function<void(const CallApp&)> onEnd) override {
        detector_.onStart = std::move(onStart);
        detector_.onEnd = std::move(onEnd);
    }
    void start() override { detector_.start(); }
    std::optional<CallApp> active() const override { return detector_.active; }
    // A static query, so it does not depend on start() having been called.
    std::vector<audio::AudioProcess> audioProcesses() const override { return CallDetector::audioProcesses(); }
    QObject* object() override { return &detector_; }

private:
    CallDetector detector_;
};

class SystemCalendar final : public CalendarService {
public:
    // Passes on a reference, so the settings must be there before the calendar is made.
    explicit SystemCalendar(QSettings& defaults) : watcher_(defaults) {}
    void setOnSoon(std::function<void(const Meeting&)> onSoon) override { watcher_.onSoon = std::move(onSoon); }
    void start() override { watcher_.start(); }
    std::optional<Meeting> currentMeeting() const override { return watcher_.currentMeeting(); }
    void loadDemo(int count) override { watcher_.loadDemo(count); }
    QObject* object() override { return &watcher_; }

private:
    CalendarWatcher watcher_;
};

}  // namespace

AppServices AppServices::system(DiarizationEngineFactory engines) {
    // Replaced before the lambdas below copy it, so neither captures an empty function, which
    // would throw when called.
    if (!engines) engines = onDeviceEngine;
    AppServices s;
    // Held by pointer, so its address stays the same when the AppServices value is moved and the
    // references handed out below remain good.
    s.settings = std::make_unique<QSettings>(QStringLiteral("Zelmor"), QStringLiteral("Zelmor"));
    s.models = std::make_unique<ModelStore>(paths::modelsDir(), paths::supportDir() + QStringLiteral("/superwhisper"),
                                            whisperHost(), whisperCatalog(), *s.settings, QStringLiteral("model"));
    // Shares the models folder and the settings with the store above; the key "llm" instead of
    // "model" tells the two apart. It gets no second folder.
    s.llm = std::make_unique<ModelStore>(paths::modelsDir(), std::nullopt, llmHost(), llmCatalog(), *s.settings,
                                         QStringLiteral("llm"));
    s.recorder = std::make_unique<SystemRecorder>();
    // The stores and settings come as arguments, not as captures of the local s, whose address
    // means nothing after the return. The factory is captured by value for the same reason.
    s.makeTranscriber = [engines](ModelStore& models, ModelStore& llm,
                                  const Settings& settings) -> std::unique_ptr<TranscriberService> {
        return std::make_unique<SystemTranscriber>(std::make_unique<Transcriber>(models, llm, settings, engines));
    };
    s.detector = std::make_unique<SystemDetector>();
    s.calendar = std::make_unique<SystemCalendar>(*s.settings);
    // Each call makes a separate recognition object, with its own library and expected names moved
    // in.
    s.makeLive = [engines](VoiceLibrary library, std::set<QString> expected) {
        return LiveSpeakers::create(std::move(library), std::move(expected), engines);
    };
    // This and the trash list capture nothing, so a call from another thread does not reach into
    // the services.
    s.listCalls = [] { return CallLibrary::all(); };
    s.listTrash = [] { return CallTrash::list(); };
    s.playSound = [](const char* event) { sounds::play(event); };
    s.clock = &audio::hostClockNow;
    return s;
}

}  // namespace zelmor
