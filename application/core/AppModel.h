#pragma once

#include "AppServices.h"
#include "IslandPanel.h"
#include "IslandPrompts.h"
#include "Publish.h"
#include "RecordingSession.h"
#include "Settings.h"

#include <QObject>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace zelmor {

// The application model: the long-lived services it owns, the recording session and the island's
// prompts, wired to each other and to the rest here; the call and trash lists, the notice, the
// meeting armed for the next recording, and the settings. One per process; everything here lives
// on the main thread.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(QVariant armed READ armedValue NOTIFY armedChanged)

public:
    // Seconds an offer stays.
    static constexpr double callPromptSeconds = 45, callEndedPromptSeconds = 15, meetingPromptSeconds = 180,
                            demoPromptSeconds = 60;

    explicit AppModel(AppServices services, QObject* parent = nullptr);
    ~AppModel() override;

    RecordingSession& recording() { return session_; }
    IslandPrompts& prompts() { return prompts_; }

    // --- State. ---
    const std::vector<CallRecord>& calls() const { return calls_; }
    const std::vector<TrashedCall>& trash() const { return trash_; }
    const std::optional<QString>& notice() const { return notice_; }
    void setNotice(std::optional<QString> text) { publish(this, notice_, std::move(text), &AppModel::noticeChanged); }
    const std::optional<Meeting>& armed() const { return armed_; }
    void setArmed(std::optional<Meeting> meeting);

    // The four settings, each written through at once; the settings page and the island read them.
    Settings& settings() { return settings_; }

    // --- Services. ---
    RecorderService& recorder() { return *recorder_; }
    ModelStore& models() { return *models_; }
    ModelStore& llm() { return *llm_; }
    // Made on first use.
    TranscriberService& transcriber();
    CalendarService& calendar() { return *calendar_; }

    // Set by the application delegate: open the history window on a call, or on a page anchor.
    std::function<void(const CallRecord&)> openTranscript;
    std::function<void(const QString&)> openPage;
    // Set by the history window: the open page's path for an edit of the call of that folder name,
    // which then becomes the page's to undo; none when no page of that call is on screen.
    std::function<std::optional<QCoro::Task<void>>(const QString& folderName, QString description,
                                                   std::function<void()> operation)>
        pageEdit;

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
    // The refusal's sentence when the call could not be renamed, after the notice has said it.
    std::optional<QString> rename(const CallRecord& call, const QString& title);
    // A call with a file beyond its bound is shown as failed whatever the transcriber says of it,
    // but while a job works on it or waits for it; other damage shows on its page.
    CallStatus status(const CallRecord& call);
    // An edit of a call's files from outside the history window (the island names a voice), on
    // the path the call page's edits take: held while a job rewrites those files, then the shown
    // page's edit when that call is on screen, else one on the library's edit thread between
    // snapshots, the first written back when it fails. Throws the refusal or the edit's failure.
    QCoro::Task<void> editCall(QString folder, QString description, std::function<void()> operation);
    // A job holds the files of the call of that folder name: edits wait.
    bool editsHeld(const QString& folderName);

    // Finishes the calls that their stop left unfinished (a full disk), now that there may be
    // room; the notice says how it went.
    QCoro::Task<void> finishUnfinished(QString folder);

    // --- Recording. ---
    // Without an application, the detected one; without a meeting, the armed one while it is on
    // or close, else the calendar's current one.
    void startRecording(std::optional<CallApp> app = std::nullopt, std::optional<Meeting> meeting = std::nullopt);
    // Also while a start runs: the recording then ends as soon as it has begun.
    void stopRecording();
    // The hot key's, the menu's and the debug word's: a stop while a recording runs or starts,
    // else a start.
    void toggleRecording();
    // The finish, with transcription as the setting says.
    QCoro::Task<void> stop();

    // --- Offers of the detector and the calendar. ---
    void callAppStarted(const CallApp& app);
    void callAppEnded(const CallApp& app);
    void meetingSoon(const Meeting& meeting);

    // --- Debug commands. ---
    void debug(const QString& word);

    // --- The same for the views. ---
    QString noticeText() const { return notice_.value_or(QString()); }
    QVariant armedValue() const;
    void reloadFromView();
    // Calls by folder name; the views' rows rename and open them.
    QVariantMap statusOf(const QString& id);
    // Empty, or the sentence that refused the title, for the field to show.
    Q_INVOKABLE QString renameById(const QString& id, const QString& title);
    Q_INVOKABLE void openCall(const QString& id);

Q_SIGNALS:
    void callsChanged();
    void trashChanged();
    void noticeChanged();
    void armedChanged();
    // A job that may hold a call's files moved on: held edits look again.
    void jobsMoved();

private Q_SLOTS:
    // jobsMoved once the change under way has been made and told.
    void postJobsMoved();

private:
    void schedulePurge();
    void startReload();
    const CallRecord* callById(const QString& id) const;

    // Owned services; the user defaults and the settings over them outlive everything that reads them.
    std::unique_ptr<QSettings> defaults_;
    Settings settings_;
    std::unique_ptr<ModelStore> models_;
    std::unique_ptr<ModelStore> llm_;
    std::unique_ptr<RecorderService> recorder_;
    decltype(AppServices::makeTranscriber) makeTranscriber_;
    std::unique_ptr<TranscriberService> transcriber_;
    std::unique_ptr<DetectorService> detector_;
    std::unique_ptr<CalendarService> calendar_;
    std::function<std::vector<CallRecord>()> listCalls_;
    std::function<std::vector<TrashedCall>()> listTrash_;
    std::function<double()> clock_;

    std::vector<CallRecord> calls_;
    std::vector<TrashedCall> trash_;
    QTimer purgeTimer_;
    std::optional<QString> notice_;
    std::optional<Meeting> armed_;
    quint64 reloads_ = 0;  // reloads begun, to apply only the newest

    // Over the services above; the prompts over the session.
    RecordingSession session_;
    IslandPrompts prompts_;
};

}  // namespace zelmor
