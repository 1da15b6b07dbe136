#pragma once

#include "AudioBuffer.h"
#include "CallStartKeys.h"
#include "FileLock.h"
#include "LevelMeter.h"
#include "SerialQueue.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace zelmor {

namespace audio {
class PulseCapture;
}
class SystemAudioTap;
class TestSource;
class TrackEncoder;
class TrackWriter;

// Records one call at a time into a call folder of the recordings root: the microphone as the
// track `me`, the system audio as the track `them`. Lives on the main thread; start and stop run
// on a thread of its own, the microphone engine on the serial queue "zelmor.mic". The stop leaves
// the tracks' compression and its checks to CallFinisher, which also repairs what a crash left.
class Recorder : public QObject {
    Q_OBJECT
public:
    using SystemAudio = std::function<void(const audio::AudioBuffer&)>;
    using SystemGap = std::function<void(double seconds)>;
    // The wall clock: the start's date and the call folder's name, nothing else. A call's length
    // is measured on the host clock (CLOCK_MONOTONIC), which an NTP step or a clock set by hand
    // never moves.
    using WallClock = std::function<QDateTime()>;

    static constexpr const char* micQueueLabel = "zelmor.mic";
    // After the microphone's stream was lost (the sound server went away), seconds between
    // attempts to open it again, for this long after the loss: a restarting server is back
    // within a second or two. Later, and for a microphone that delivers nothing while the
    // server is up, the watch's 4 s spacing holds.
    static constexpr double micQuickRetry = 0.2;
    static constexpr double micQuickFor = 10.0;
    // The watch's spacing of restarts; a stream that had sound to read within it is left alone.
    static constexpr double micRetrySeconds = 4.0;

    // Without a wall clock, the system's.
    explicit Recorder(WallClock wallClock = {}, QObject* parent = nullptr);
    ~Recorder() override;

    // Starts a recording and returns its call folder; throws ZelmorError. Both callbacks run on
    // the system-audio thread inside the `them` writer's lock: they must return quickly and must
    // not call back into the recorder. Not to be called again before stop() has returned.
    QCoro::Task<QString> start(SystemAudio onSystemAudio = {}, SystemGap onSystemGap = {});
    // After a start: what the user must know although it succeeded (a stream that was lost again
    // before the start was confirmed), or none.
    std::optional<QString> startNotice() const;
    // Stops, compresses both tracks and writes meta.json; returns a warning for the user or none.
    QCoro::Task<std::optional<QString>> stop();

    // The same on the calling thread.
    QString startNow(SystemAudio onSystemAudio = {}, SystemGap onSystemGap = {});
    std::optional<QString> stopNow();

    // For the quit: a start under way gives up at once, without waiting for the sound server,
    // and undoes itself; no start succeeds afterwards, in this process no capture starts any
    // more, and a recording that ends from now on without ever having got a buffer leaves no
    // call folder. Any thread.
    void cancelStart();

    // Writes "recording.json" or "meta.json" into the current folder; false when it was not
    // written (the previous file, if any, stays).
    bool writeMeta(const QString& fileName);

    // While the running recording's last buffer of a track could not be written (a full disk):
    // what the user is to read, with the disk and its free room; none while writing goes on.
    std::optional<QString> writeProblem() const;

    // The keys the application adds to the metadata files of the current recording.
    void setStartKeys(const CallStartKeys& keys);

    // The current call folder (kept after stop); empty before the first start.
    QString folder() const;

    LevelMeter& meter() { return meter_; }
    // Restarts the microphone when it is wanted, the last restart is more than 4 s ago and its
    // stream has had nothing to read for as long.
    void checkMic();
    // The microphone is gone: the server put an output's monitor nobody chose in its place, or
    // there is no input to open. Any thread.
    bool micMissing() const { return micHeld_ || micAbsent_; }

private:
    // Under metaLock_; `held`: seconds the stopped tracks hold, the call's length when it is
    // clearly shorter than the time recorded for (what failed writes lost at the end is not in it).
    bool writeMetaNow(const QString& fileName, std::optional<double> held = std::nullopt);
    void writeFirstMeta(const std::weak_ptr<TrackWriter>& writer);
    void prepare(const SystemAudio& onSystemAudio, const SystemGap& onSystemGap);
    void startTest(std::unique_ptr<TestSource> test);
    // The tap and the microphone; a failure stops what was started and removes a folder that
    // got no sound.
    void startDevices();
    std::optional<QString> stopSequence();
    struct Stopped {
        std::array<double, 2> dropped{0, 0};  // seconds the server dropped of each track, `me` first
        bool micGone = false;                  // the microphone handed on nothing up to the stop
        double at = 0;                         // host time of the stop
    };
    Stopped stopSources();
    void throwIfCancelled() const;
    void confirmStart();
    // Removes the stopped recording's folder when neither track got a buffer: it holds nothing
    // but metadata.
    void dropIfEmpty(const std::shared_ptr<TrackWriter>& me, const std::shared_ptr<TrackWriter>& them);
    void startMic(const std::shared_ptr<TrackWriter>& writer, bool recordingStarts);  // on the mic queue
    void micHeld(bool held, const std::string& device);                            // any thread
    void stopMic();                                            // on the mic queue
    void watchMic();                                           // on the mic queue
    void reconnectMic(bool quiet = false);                     // on the mic queue
    void engineChanged(const std::weak_ptr<audio::PulseCapture>& engine, int rate, int channels);

    const WallClock wallClock_;
    LevelMeter meter_;
    std::mutex opLock_;  // one start or stop at a time
    std::atomic<bool> cancelled_{false};
    // One metadata write at a time; the stop's meta.json ends the writes of recording.json.
    std::mutex metaLock_;

    mutable std::mutex mutex_;  // guards the fields below
    std::shared_ptr<TrackWriter> micWriter_;
    std::shared_ptr<TrackWriter> sysWriter_;
    double startTime_ = 0;
    QDateTime startDate_;
    QString folder_;
    std::optional<QString> startNotice_;
    nlohmann::json startKeys_ = nlohmann::json::object();

    // Touched only by start and stop (and by startMic while a start waits for it).
    QString startStage_;
    std::unique_ptr<TrackEncoder> micEncoder_;
    std::unique_ptr<TrackEncoder> sysEncoder_;
    std::unique_ptr<SystemAudioTap> systemTap_;
    std::unique_ptr<TestSource> test_;
    FileLock folderLock_;  // of the current call folder, from its creation to the end of the stop

    // Touched only on the mic queue.
    std::shared_ptr<audio::PulseCapture> engine_;
    bool micOn_ = false;
    double micRetryAt_ = 0;
    double micLostAt_ = -1e9;  // when the engine's stream was last lost
    double micDropped_ = 0;    // seconds the server dropped of the current recording's microphone
    std::set<std::string> micChosen_;  // outputs' monitors the user chose as the microphone
    // The microphone's stream is on a monitor nobody chose (logged once each way).
    std::atomic<bool> micHeld_{false};
    std::atomic<bool> micAbsent_{false};  // the last attempt to open it found no input

    // Last, so that it is stopped first: no queued job outlives the fields above.
    SerialQueue micQueue_{micQueueLabel};
    QThreadPool thread_;  // runs start and stop; waited for before anything else goes
};

}  // namespace zelmor
