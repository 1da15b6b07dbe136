#pragma once

#include "CallApp.h"
#include "CallStatus.h"
#include "LevelMeter.h"
#include "LiveSpeakers.h"
#include "Meeting.h"
#include "ModelStore.h"
#include "PulseProcessWatch.h"
#include "Recorder.h"
#include "Settings.h"
#include "TranscriberService.h"

#include <QCoroTask>
#include <QObject>
#include <QSettings>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

namespace zelmor {

struct CallRecord;
struct TrashedCall;

// What the application model uses of each long-lived service, so that tests can give it
// stand-ins. The real ones wrap the engine's objects; `object()` is that object for the views.

class RecorderService {
public:
    virtual ~RecorderService() = default;
    virtual QCoro::Task<QString> start(Recorder::SystemAudio onSystemAudio, Recorder::SystemGap onSystemGap) = 0;
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
    virtual void writeMeta(const QString& fileName) = 0;
    virtual void setStartKeys(const CallStartKeys& keys) = 0;
    virtual QString folder() const = 0;
    // What the user must know about a start that succeeded, or none.
    virtual std::optional<QString> startNotice() const { return std::nullopt; }
    // While the running recording cannot be written (a full disk): what the user is to read.
    virtual std::optional<QString> writeProblem() const { return std::nullopt; }
    // The level meter: (user, other side) levels 0...1, when the microphone last fed it (on the
    // model's clock), and whether the other side's track has had sound.
    virtual std::pair<float, float> readLevels() = 0;
    virtual double meFedAt() const = 0;
    virtual bool heardThem() const = 0;
    virtual void checkMic() = 0;
    // The microphone is gone from the system (not merely silent): no input to record.
    virtual bool micMissing() const { return false; }
    // For the quit: a start under way ends as soon as it can, without waiting for the sound
    // server, and undoes itself; no start succeeds afterwards.
    virtual void cancelStart() = 0;
    // Repairs recordings that were cut off; any thread. Returns how many were rebuilt.
    virtual int recoverInterrupted() = 0;
    virtual QObject* object() = 0;
};

class DetectorService {
public:
    virtual ~DetectorService() = default;
    virtual void setCallbacks(std::function<void(const CallApp&)> onStart, std::function<void(const CallApp&)> onEnd) = 0;
    virtual void start() = 0;
    virtual std::optional<CallApp> active() const = 0;
    virtual std::vector<audio::AudioProcess> audioProcesses() const = 0;
    virtual QObject* object() = 0;
};

class CalendarService {
public:
    virtual ~CalendarService() = default;
    virtual void setOnSoon(std::function<void(const Meeting&)> onSoon) = 0;
    virtual void start() = 0;
    virtual std::optional<Meeting> currentMeeting() const = 0;
    virtual void loadDemo(int count) = 0;
    virtual QObject* object() = 0;
};

struct AppServices {
    // The user defaults: the model's settings over them, and the model stores and the calendar.
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<ModelStore> models;  // speech-to-text models, key "model"
    std::unique_ptr<ModelStore> llm;     // the language model, key "llm"
    std::unique_ptr<RecorderService> recorder;
    // Makes the transcriber on first use, with the two stores and the model's settings.
    std::function<std::unique_ptr<TranscriberService>(ModelStore& models, ModelStore& llm, const Settings& settings)>
        makeTranscriber;
    std::unique_ptr<DetectorService> detector;
    std::unique_ptr<CalendarService> calendar;
    // The live speaker recognition of one recording.
    std::function<std::shared_ptr<LiveSpeakers>(VoiceLibrary library, std::set<QString> expected)> makeLive;
    // The call and trash lists; called off the main thread.
    std::function<std::vector<CallRecord>()> listCalls;
    std::function<std::vector<TrashedCall>()> listTrash;
    // An event sound: "message" at a start, "complete" at a stop.
    std::function<void(const char* event)> playSound;
    // Monotonic seconds: every duration the model measures, and the level meter's host clock.
    std::function<double()> clock;

    // The real services of this machine, with the settings of QSettings("Zelmor", "Zelmor");
    // `engines` makes the speaker-diarization engines (the on-device engine when empty).
    static AppServices system(DiarizationEngineFactory engines = {});
};

}  // namespace zelmor
