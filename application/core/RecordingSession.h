#pragma once

#include "AppServices.h"
#include "IslandPanel.h"
#include "Publish.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace zelmor {

// One recording at a time: its start, the 0.2 s tick, its finish and the quit, and what the views
// show of the running call (its time, who speaks, who was heard, what is missing). The application
// model owns it and wires its signals to the panel, the notice and the transcriber. Main thread.
class RecordingSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(int elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(QString speaking READ speakingText NOTIFY speakingChanged)
    Q_PROPERTY(bool micStalled READ micStalled NOTIFY micStalledChanged)
    Q_PROPERTY(bool noSystemAudio READ noSystemAudio NOTIFY noSystemAudioChanged)
    Q_PROPERTY(QString writeProblem READ writeProblemText NOTIFY writeProblemChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString appName READ appNameText NOTIFY appNameChanged)
    Q_PROPERTY(QStringList heard READ heard NOTIFY heardChanged)
    Q_PROPERTY(QStringList attendees READ attendees NOTIFY attendeesChanged)

public:
    using LiveFactory = std::function<std::shared_ptr<LiveSpeakers>(VoiceLibrary, std::set<QString>)>;

    // The services belong to the model and outlive the session.
    RecordingSession(RecorderService& recorder, DetectorService& detector, LiveFactory makeLive,
                     std::function<void(const char*)> playSound, std::function<double()> clock, QObject* parent = nullptr);
    ~RecordingSession() override;

    bool isRecording() const { return isRecording_; }
    bool isBusy() const { return isBusy_; }
    // A start runs: the recorder is being started.
    bool isStarting() const { return bool(starting_); }
    int elapsed() const { return elapsed_; }
    const std::optional<QString>& speaking() const { return speaking_; }
    bool micStalled() const { return micStalled_; }
    // While stalled: the microphone is gone from the system, not merely silent.
    bool micGone() const { return micGone_; }
    bool noSystemAudio() const { return noSystemAudio_; }
    // While the recording cannot be written (a full disk): what the user is to read.
    const std::optional<QString>& writeProblem() const { return writeProblem_; }
    const QString& title() const { return title_; }
    const std::optional<QString>& appName() const { return appName_; }
    const QStringList& heard() const { return heard_; }
    const QStringList& attendees() const { return attendees_; }
    // Those heard, then the invited not heard yet.
    std::vector<Participant> participants() const;
    const std::optional<CallApp>& recordingApp() const { return recordingApp_; }
    // When the other side was last heard, on the session's clock.
    double themHeardAt() const { return lastThem_; }
    // The other side has spoken in this recording, by its level: the island has shown it as
    // speaking, named or not.
    bool themSpoke() const { return themSpoke_; }
    // The live recognizer of the running recording.
    const std::shared_ptr<LiveSpeakers>& live() const { return live_; }
    // The folder of the running or the last recording; empty before the first.
    QString folder() const { return recorder_.folder(); }
    // The recording of that call folder name is still being finished (stopped, not yet saved).
    bool isFinishing(const QString& key) const;

    // Starts recording `app` in `meeting`, unless a recording runs, starts or stops, or a quit has
    // begun. `calls` are the earlier calls, for the names expected from the meeting's series.
    void start(std::optional<CallApp> app, std::optional<Meeting> meeting, const std::vector<CallRecord>& calls);
    // Finishes the running recording; a caller during a running finish waits for that same
    // finish to its end, and one during a start finishes the recording as soon as it has begun
    // (nothing, when the start fails). Never throws.
    QCoro::Task<void> finish(bool transcribe);
    // Once it has begun, no recording starts; it waits for a running start and then finishes
    // the recording without transcription, and ends when every finish has ended.
    QCoro::Task<void> quit();
    void tick();
    void checkSystemAudio();

    // The first call application seen during a recording becomes the recording's.
    void claimApp(const CallApp& app);
    void addHeard(const QString& name);
    // The heard voice `label` is `name` from now on; an earlier entry of that name goes.
    void renameHeard(const QString& label, const QString& name);
    void setAttendees(QStringList attendees);
    void setLiveName(const std::optional<QString>& name);

Q_SIGNALS:
    void isRecordingChanged();
    void isBusyChanged();
    void elapsedChanged();
    void speakingChanged();
    void micStalledChanged();
    void micGoneChanged();
    void noSystemAudioChanged();
    void writeProblemChanged();
    // The recording's writes began to fail: the user is to be told at once.
    void writesFailing();
    void titleChanged();
    void appNameChanged();
    void heardChanged();
    void themSpokeChanged();
    void attendeesChanged();
    void participantsChanged();
    // A start got through: what was kept for the last recording goes.
    void beginning();
    // The recording runs.
    void started();
    // A start failed, after its notice; not one that the quit ended.
    void startFailed();
    // The recording has stopped, before its notice; its finish goes on. `warned`: the stop has a
    // warning, the notice that follows.
    void stopped(bool warned);
    // The finish has saved the call; `transcribe` when it is to be queued now.
    void finished(const QString& folder, bool transcribe);
    // What the user is to read, or none to clear it.
    void notice(const std::optional<QString>& text);
    // The live recognizer heard a voice it could not name for sure.
    void newVoice(const NewVoice& voice);

private:
    // A finish or a start that callers wait for to its end.
    struct Completion {
        QPromise<void> promise;
        QFuture<void> future;
        QString key;  // the call folder's name, once it is known
        Completion() : future(promise.future()) { promise.start(); }
    };
    // Lets callbacks from other threads reach the session on the main thread while it exists.
    struct Anchor;

    // The text forms of the properties.
    QString speakingText() const { return speaking_.value_or(QString()); }
    QString appNameText() const { return appName_.value_or(QString()); }
    QString writeProblemText() const { return writeProblem_.value_or(QString()); }
    void setWriteProblem(std::optional<QString> problem);
    void setBusy(bool busy) { publish(this, isBusy_, busy, &RecordingSession::isBusyChanged); }
    void setHeard(QStringList heard) { publish(this, heard_, std::move(heard), &RecordingSession::heardChanged); }
    // Runs `job` on the main thread with the session, unless it is gone by then. Any thread.
    static void post(const std::shared_ptr<Anchor>& anchor, std::function<void(RecordingSession&)> job);
    // A start: the voice library read, the live recognizer made, the recorder started, and once it
    // runs, what the views show of the call, the keys of its metadata and the news of the start.
    QCoro::Task<void> runStart(std::shared_ptr<Completion> done, std::optional<CallApp> app, std::optional<Meeting> meeting,
                               std::vector<CallRecord> calls);
    std::shared_ptr<LiveSpeakers> makeLive(VoiceLibrary voices, std::set<QString> expected);
    // The failure's sentence, or none once the recorder runs.
    QCoro::Task<std::optional<QString>> startRecorder(std::shared_ptr<LiveSpeakers> live);
    void showStart(const std::shared_ptr<LiveSpeakers>& live, const std::optional<CallApp>& app,
                   const std::optional<Meeting>& meeting);
    void writeStartKeys(const std::optional<Meeting>& meeting);
    void announceStart(const std::optional<QString>& libraryError);
    QCoro::Task<void> runFinish(std::shared_ptr<Completion> done, bool transcribe);

    RecorderService& recorder_;
    DetectorService& detector_;
    LiveFactory makeLive_;
    std::function<void(const char*)> playSound_;
    std::function<double()> clock_;

    bool isRecording_ = false;
    bool isBusy_ = false;
    int elapsed_ = 0;
    std::optional<std::pair<QString, double>> liveName_;
    std::optional<QString> speaking_;
    bool micStalled_ = false;
    bool micGone_ = false;
    bool noSystemAudio_ = false;
    std::optional<QString> writeProblem_;
    std::optional<double> playingSince_;
    QString title_;
    std::optional<QString> appName_;
    QStringList heard_;
    QStringList attendees_;
    std::shared_ptr<LiveSpeakers> live_;
    double startedAt_ = 0;
    double lastVoice_ = -1e300;  // the distant past
    double lastThem_ = 0;
    double lastTick_ = 0;
    double resumedAt_ = 0;  // when a late tick last showed that the program had stood still
    bool themSpoke_ = false;
    std::optional<CallApp> recordingApp_;
    QTimer timer_;  // the tick

    bool quitting_ = false;
    std::shared_ptr<Completion> starting_;            // the start in progress
    std::shared_ptr<Completion> stopping_;            // the finish of the recording being stopped
    std::list<std::shared_ptr<Completion>> finishes_;  // every finish that has not ended
    std::shared_ptr<Anchor> anchor_;
    QThreadPool startThread_;  // the start's own work, off the shared pool
};

}  // namespace zelmor
