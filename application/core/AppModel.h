#pragma once

#include "AppServices.h"
#include "ClipPlayer.h"
#include "IslandPanel.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QThreadPool>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace zelmor {

// The application model: the recording lifecycle, the island's panel and its timed prompts, the
// voices of the running recording, the call and trash lists, the settings, and the long-lived
// services it owns. One per process; everything here lives on the main thread.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString panelKind READ panelKind NOTIFY panelChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(int elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(QString speaking READ speakingText NOTIFY speakingChanged)
    Q_PROPERTY(bool micStalled READ micStalled NOTIFY micStalledChanged)
    Q_PROPERTY(bool noSystemAudio READ noSystemAudio NOTIFY noSystemAudioChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString appName READ appNameText NOTIFY appNameChanged)
    Q_PROPERTY(QStringList heard READ heard NOTIFY heardChanged)
    Q_PROPERTY(QStringList attendees READ attendees NOTIFY attendeesChanged)
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(QVariant armed READ armedValue NOTIFY armedChanged)
    Q_PROPERTY(bool autoTranscribe READ autoTranscribe WRITE setAutoTranscribe NOTIFY autoTranscribeChanged)
    Q_PROPERTY(bool detectCalls READ detectCalls WRITE setDetectCalls NOTIFY detectCallsChanged)
    Q_PROPERTY(bool showIdleIsland READ showIdleIsland WRITE setShowIdleIsland NOTIFY showIdleIslandChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)

public:
    // Seconds a prompt stays.
    static constexpr double callPromptSeconds = 45, callEndedPromptSeconds = 15, meetingPromptSeconds = 180,
                            voicePromptSeconds = 15, demoPromptSeconds = 60;

    explicit AppModel(AppServices services, QObject* parent = nullptr);
    ~AppModel() override;

    // --- State. ---
    const IslandPanel& panel() const { return panel_; }
    bool isRecording() const { return isRecording_; }
    bool isBusy() const { return isBusy_; }
    int elapsed() const { return elapsed_; }
    const std::optional<QString>& speaking() const { return speaking_; }
    bool micStalled() const { return micStalled_; }
    bool noSystemAudio() const { return noSystemAudio_; }
    const QString& title() const { return title_; }
    const std::optional<QString>& appName() const { return appName_; }
    const QStringList& heard() const { return heard_; }
    const QStringList& attendees() const { return attendees_; }
    const std::vector<CallRecord>& calls() const { return calls_; }
    const std::vector<TrashedCall>& trash() const { return trash_; }
    const std::optional<QString>& notice() const { return notice_; }
    void setNotice(std::optional<QString> text) { assign(notice_, std::move(text), &AppModel::noticeChanged); }
    const std::optional<double>& promptDeadline() const { return promptDeadline_; }
    const std::optional<Meeting>& armed() const { return armed_; }
    void setArmed(std::optional<Meeting> meeting);
    const std::map<QString, NewVoice>& voices() const { return voices_; }
    const std::vector<NewVoice>& waitingVoices() const { return waitingVoices_; }
    const std::optional<CallApp>& recordingApp() const { return recordingApp_; }
    // The live recognizer of the running recording.
    const std::shared_ptr<LiveSpeakers>& live() const { return live_; }
    // A quit has begun: no recording starts any more.
    bool isQuitting() const { return quitting_; }

    // --- Settings, each written through at once. ---
    bool autoTranscribe() const;
    void setAutoTranscribe(bool on);
    bool detectCalls() const;
    void setDetectCalls(bool on);
    bool showIdleIsland() const;
    void setShowIdleIsland(bool on);
    QString language() const;
    void setLanguage(const QString& language);

    // --- Services. ---
    RecorderService& recorder() { return *recorder_; }
    ModelStore& models() { return *models_; }
    ModelStore& llm() { return *llm_; }
    // The user defaults behind the settings; the settings page reads them.
    QSettings& settings() { return *settings_; }
    // Made on first use.
    TranscriberService& transcriber();
    DetectorService& detector() { return *detector_; }
    CalendarService& calendar() { return *calendar_; }
    ClipPlayer* clipPlayer() { return &clipPlayer_; }

    // Set by the application delegate: open the history window on a call, or on a page anchor.
    std::function<void(const CallRecord&)> openTranscript;
    std::function<void(const QString&)> openPage;

    // --- Start-up, lists and trash. ---
    // Wires the services' callbacks, starts the detector and the calendar, loads the lists and
    // starts the daily trash purge. Once, at launch.
    void start();
    // Reads both lists off the main thread and publishes what changed; only the newest of
    // overlapping reloads is applied. Never throws.
    QCoro::Task<void> reload();
    QCoro::Task<void> purge();
    void deleteCall(const CallRecord& call);
    void restore(const TrashedCall& call);
    void erase(const std::vector<TrashedCall>& calls);
    void rename(const CallRecord& call, const QString& title);
    CallStatus status(const CallRecord& call);
    // Finishes the calls that their stop left unfinished (a full disk), now that there may be
    // room; the notice says how it went.
    QCoro::Task<void> finishUnfinished(QString folder);
    // The recording of that call folder name is still being finished (stopped, not yet saved).
    bool isFinishing(const QString& key) const;

    // --- Recording. ---
    void startRecording(std::optional<CallApp> app = std::nullopt, std::optional<Meeting> meeting = std::nullopt);
    void stopRecording();
    QCoro::Task<void> stop();
    // Finishes the running recording; a caller during a running finish waits for that same
    // finish to its end. Never throws.
    QCoro::Task<void> finishRecording(bool transcribe);
    // Once it has begun, no recording starts; it waits for a running start and then finishes
    // the recording without transcription, and ends when every finish has ended.
    QCoro::Task<void> quit();
    void tick();
    void checkSystemAudio();

    // --- Panels, prompts and voices. ---
    void show(const IslandPanel& panel);
    void prompt(const IslandPanel& panel, double seconds);
    void promptExpired(const IslandPanel& panel);
    // The current prompt stays until the user acts (its time limit is dropped): the island calls
    // this while a name is being typed.
    void keepPrompt();
    void callAppStarted(const CallApp& app);
    void callAppEnded(const CallApp& app);
    void meetingSoon(const Meeting& meeting);
    void addNewVoice(const NewVoice& voice);
    void addHeard(const QString& name);
    void setLiveName(const std::optional<QString>& name);
    void denyGuess(const NewVoice& voice);
    void nameVoice(const NewVoice& voice, const QString& typed);
    void nextVoice();
    std::optional<QString> guess(const QString& label) const;
    std::vector<Participant> participants() const;
    QStringList invitedNames() const;
    QStringList knownNames() const;

    // --- Debug commands. ---
    void debug(const QString& word);

    // --- The same for the views. ---
    QString panelKind() const { return panel_.kindName(); }
    QString speakingText() const { return speaking_.value_or(QString()); }
    QString appNameText() const { return appName_.value_or(QString()); }
    QString noticeText() const { return notice_.value_or(QString()); }
    QVariant armedValue() const;
    void reloadFromView();
    // Calls by folder name; the views' rows rename and open them.
    QVariantMap statusOf(const QString& id);
    Q_INVOKABLE void renameById(const QString& id, const QString& title);
    Q_INVOKABLE void openCall(const QString& id);

Q_SIGNALS:
    void panelChanged();
    void isRecordingChanged();
    void isBusyChanged();
    void elapsedChanged();
    void speakingChanged();
    void micStalledChanged();
    void noSystemAudioChanged();
    void titleChanged();
    void appNameChanged();
    void heardChanged();
    void attendeesChanged();
    void callsChanged();
    void trashChanged();
    void noticeChanged();
    void promptDeadlineChanged();
    void armedChanged();
    void voicesChanged();
    void participantsChanged();
    void autoTranscribeChanged();
    void detectCallsChanged();
    void showIdleIslandChanged();
    void languageChanged();

private:
    // A finish or a start that callers wait for to its end.
    struct Completion {
        QPromise<void> promise;
        QFuture<void> future;
        QString key;  // the call folder's name, once it is known
        Completion() : future(promise.future()) { promise.start(); }
    };
    // Lets callbacks from other threads reach the model on the main thread while it exists.
    struct Anchor;

    template <typename T>
    void assign(T& field, T value, void (AppModel::*changed)());
    void setBusy(bool busy) { assign(isBusy_, busy, &AppModel::isBusyChanged); }
    void setHeard(QStringList heard);
    void setAttendees(QStringList attendees);
    void setVoice(const NewVoice& voice);
    // Runs `job` on the main thread with the model, unless the model is gone by then. Any thread.
    static void post(const std::shared_ptr<Anchor>& anchor, std::function<void(AppModel&)> job);
    QCoro::Task<void> runStart(std::shared_ptr<Completion> done, std::optional<CallApp> app, std::optional<Meeting> meeting);
    QCoro::Task<void> runFinish(std::shared_ptr<Completion> done, bool transcribe);
    QCoro::Task<void> runNameVoice(NewVoice voice, QString name);
    void schedulePurge();
    void startReload();
    const CallRecord* callById(const QString& id) const;

    // Owned services; the settings outlive everything that reads them.
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<ModelStore> models_;
    std::unique_ptr<ModelStore> llm_;
    std::unique_ptr<RecorderService> recorder_;
    std::function<std::unique_ptr<TranscriberService>(ModelStore&, ModelStore&)> makeTranscriber_;
    std::unique_ptr<TranscriberService> transcriber_;
    std::unique_ptr<DetectorService> detector_;
    std::unique_ptr<CalendarService> calendar_;
    std::function<std::shared_ptr<LiveSpeakers>(VoiceLibrary, std::set<QString>)> makeLive_;
    std::function<std::vector<CallRecord>()> listCalls_;
    std::function<std::vector<TrashedCall>()> listTrash_;
    std::function<void(const char*)> playSound_;
    std::function<double()> clock_;

    IslandPanel panel_;
    bool isRecording_ = false;
    bool isBusy_ = false;
    int elapsed_ = 0;
    std::optional<std::pair<QString, double>> liveName_;
    std::optional<QString> speaking_;
    bool micStalled_ = false;
    bool noSystemAudio_ = false;
    std::optional<double> playingSince_;
    QString title_;
    std::optional<QString> appName_;
    QStringList heard_;
    QStringList attendees_;
    std::vector<CallRecord> calls_;
    std::vector<TrashedCall> trash_;
    QTimer purgeTimer_;
    std::optional<QString> notice_;
    std::optional<double> promptDeadline_;
    std::optional<Meeting> armed_;

    std::shared_ptr<LiveSpeakers> live_;
    std::map<QString, NewVoice> voices_;
    std::vector<NewVoice> waitingVoices_;
    double startedAt_ = 0;
    double lastVoice_ = -1e300;  // the distant past
    double lastThem_ = 0;
    std::optional<CallApp> recordingApp_;
    QTimer timer_;        // the recording tick
    QTimer promptTimer_;  // closes the timed prompt
    IslandPanel promptFor_;
    ClipPlayer clipPlayer_;

    bool quitting_ = false;
    std::shared_ptr<Completion> starting_;            // the start in progress
    std::shared_ptr<Completion> stopping_;            // the finish of the recording being stopped
    std::list<std::shared_ptr<Completion>> finishes_;  // every finish that has not ended
    quint64 reloads_ = 0;                              // reloads begun, to apply only the newest
    std::shared_ptr<Anchor> anchor_;
    QThreadPool startThread_;  // the start's own work, off the shared pool
};

template <typename T>
void AppModel::assign(T& field, T value, void (AppModel::*changed)()) {
    if (field == value) return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

}  // namespace zelmor
