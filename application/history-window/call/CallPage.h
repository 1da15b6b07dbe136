#pragma once

#include "CallFilesWatch.h"
#include "CallLibrary.h"
#include "CallPlayer.h"
#include "CallRecord.h"
#include "CallStatus.h"
#include "CallUndo.h"
#include "ExportFormat.h"
#include "NameCard.h"
#include "NameHints.h"
#include "SpeakersKit.h"
#include "Turn.h"
#include "TurnList.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace zelmor {

// The state of one call's page in the history window, put together from its data read from the
// call folder, the player, the speaker and turn edits with their one-step undo (CallUndo), the
// name card (NameCard) and the watch on its files (CallFilesWatch), with the header's actions.
// The window makes one per selected call and hands it newer records and states of the same call;
// the page keeps its own state across those. Reads and edits of the folder run in the
// background; an edit asked for while another is saved is refused, and says why. Main thread.
class CallPage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString callId READ callId CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY callChanged)
    // The header's second line: day, start time, length, application and size.
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY callChanged)
    Q_PROPERTY(QStringList speakers READ speakers NOTIFY callChanged)
    // The speakers that get a chip: the first mostChips.
    Q_PROPERTY(QStringList chipSpeakers READ chipSpeakers NOTIFY callChanged)
    Q_PROPERTY(zelmor::CallPlayer* player READ player CONSTANT)
    Q_PROPERTY(int turnCount READ turnCount NOTIFY turnsChanged)
    Q_PROPERTY(zelmor::TurnList* turnList READ turnList CONSTANT)
    Q_PROPERTY(QString statusKind READ statusKind NOTIFY statusChanged)
    Q_PROPERTY(int percent READ percent NOTIFY statusChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY statusChanged)
    Q_PROPERTY(QString renaming READ renamingText NOTIFY renamingChanged)
    Q_PROPERTY(QString newName READ newName WRITE setNewName NOTIFY renamingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(QString undoText READ undoText NOTIFY undoChanged)
    Q_PROPERTY(QString dropTarget READ dropTargetText NOTIFY dropTargetChanged)
    Q_PROPERTY(bool editable READ editable NOTIFY editableChanged)
    Q_PROPERTY(int activeTurn READ activeTurnId NOTIFY activeTurnChanged)
    Q_PROPERTY(QVariantMap card READ card NOTIFY cardChanged)
    // Why the name in the rename field cannot be saved as it stands (too long); empty otherwise.
    Q_PROPERTY(QString nameProblem READ nameProblem NOTIFY renamingChanged)
    // The library's sentence for a damaged call; empty for a whole one.
    Q_PROPERTY(QString damage READ damage NOTIFY callChanged)
    // Label to the library name its voice was guessed to be.
    Q_PROPERTY(QVariantMap guessNames READ guessNames NOTIFY turnsChanged)

public:
    // What the page uses of the application model and the window; an unset one does nothing.
    struct Services {
        std::function<void(const CallRecord&)> deleteCall;     // moves the call to the trash, or refuses
        std::function<QString()> notice;                       // the model's notice, read after a delete
        // Starts a reload of the call list; also called after the page has gone, by an edit that
        // ended after it.
        std::function<void()> reloadCalls;
        std::function<std::vector<CallRecord>()> calls;        // the call list
        std::function<void()> leave;                           // shows the new-recording page
        std::function<void(const QString& folder)> transcribe;  // queues the call for transcription
        std::function<void(const QString& folder)> finish;      // finishes a call its stop left unfinished
    };

    using Undo = CallUndo::Entry;

    CallPage(CallRecord call, CallStatus status, Services services, QObject* parent = nullptr);
    ~CallPage() override;

    // --- Given by the window. ---
    // A newer record of the same call; reloads the data when its speakers changed.
    void setCall(CallRecord call);
    // The call's newer state; reloads the data when it differs, and ends the undo entry once the
    // job behind it has rewritten the entry's files.
    void setStatus(CallStatus status);
    // Whether a summary job runs for the call, and whether its recording is still being finished.
    // When one ends, the undo entry goes if the job changed the files it covers.
    void setJobs(bool summarizing, bool finishing);

    const CallRecord& call() const { return call_; }
    const CallStatus& status() const { return status_; }
    const std::vector<Turn>& turns() const { return turns_; }
    const NameHints& hints() const { return card_.hints(); }
    const std::map<QString, CallLibrary::Guess>& guesses() const { return card_.guesses(); }
    const std::optional<Undo>& undo() const { return undo_.entry(); }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& renaming() const { return renaming_; }
    const std::optional<QString>& dropTarget() const { return dropTarget_; }
    CallPlayer* player() { return &player_; }

    // --- Loading. ---
    // The page comes on screen: loads the player (once) and the data.
    // "и ещё N" for the speakers past the `seen` chips the row shows whole; empty for none.
    Q_INVOKABLE QString moreChips(int seen) const;
    Q_INVOKABLE void show();
    // The page goes off screen (the window closed): the player stops, and the undo entry, the
    // error line and an open name field go.
    Q_INVOKABLE void hide();
    // Reads turns, name hints and guesses from the call folder, off the main thread; only the
    // newest read is shown. Never fails. While shown, the page reads them again (with a reload of
    // the call list) once another writer changed them.
    void loadData();
    // loadData, then a reload of the call list.
    void reload();
    // Whether the player's load has ended.
    bool playerReady() const { return playerReady_; }
    // Between show and hide.
    bool isShown() const { return shown_; }
    // An edit, an undo or a write of the page's own is under way.
    bool saving() const { return undo_.busy(); }
    // Nothing of the page's reads, edits and looks at its files is under way.
    bool idle() const { return undo_.idle() && reading_ == 0; }

    // --- Header actions. ---
    Q_INVOKABLE void deleteCall();
    Q_INVOKABLE void copyTranscript();
    // The first format the "Скачать" button saves in: Markdown with turns, else the audio.
    ExportFormat defaultFormat() const;
    Q_INVOKABLE void exportDefault();
    // One of the raw values "md", "txt", "srt", "docx", "m4a"; returns the dialog it opened.
    QObject* exportAs(ExportFormat format, std::function<void()> done = {});
    Q_INVOKABLE void exportFormat(const QString& raw);
    Q_INVOKABLE bool formatEnabled(const QString& raw) const;
    Q_INVOKABLE void undoLast();
    // Tooltip of the delete button.
    Q_INVOKABLE static QString deleteTooltip();

    // --- Edits of other parts of the program, on the page's path. ---
    // An edit of the call's files from elsewhere (the island names a voice), which its caller
    // holds while a job holds them: the page's undo entry once it has succeeded, as the page's own
    // edits. Throws the refusal while an edit or a write of the page's is saved, and the edit's
    // failure once the files are as they were before it.
    QCoro::Task<void> outsideEdit(QString description, std::function<void()> operation);
    // A write of the summary panel (a task decision): a write of the page's own, which the undo
    // entry takes in. Throws the refusal while a job holds the files or an edit or undo of the
    // page's is saved, and the write's failure.
    QCoro::Task<void> panelWrite(std::function<void()> write);

    // --- Speakers. ---
    Q_INVOKABLE void startRename(const QString& label);
    Q_INVOKABLE void cancelRename();
    // A name past the limit is not saved and not cut: the field stays with it, and nameProblem
    // says why.
    Q_INVOKABLE void commitRename(const QString& oldLabel, const QString& text);
    Q_INVOKABLE void merge(const QString& x, const QString& y);
    Q_INVOKABLE bool dropSpeaker(const QStringList& texts, const QString& target);
    Q_INVOKABLE void setDropTarget(bool targeted, const QString& label);
    Q_INVOKABLE void dropGuess(const QString& label, const QString& key, const QString& name);
    Q_INVOKABLE void listen(int turnId);
    // Not undoable; off with the edits, since the summary job rewrites names.json.
    void dismissHint(const NameHint& hint);
    Q_INVOKABLE void dismissHintCard();
    Q_INVOKABLE void confirmCard();
    Q_INVOKABLE void refuseCard();
    // The attendees of meta.json who are not yet labels of the call, for an automatic label.
    Q_INVOKABLE QStringList attendeeChoices(const QString& label) const;
    // The other labels of the call, to merge with; empty for "Я".
    Q_INVOKABLE QStringList mergeChoices(const QString& label) const;
    // The card under the chips (NameCard::card).
    QVariantMap card() const { return card_.card(); }
    QVariantMap guessNames() const { return card_.guessNames(); }

    // --- Transcript. ---
    Q_INVOKABLE void seekTurn(int turnId);
    // A position request of the window or of the turn list; one asked before the player has
    // loaded waits for the load.
    Q_INVOKABLE void seek(double seconds);
    Q_INVOKABLE void reassign(int turnId, const QString& label);
    // The labels a turn can be given to; empty when the call has fewer than two speakers.
    Q_INVOKABLE QStringList reassignChoices(int turnId) const;
    Q_INVOKABLE void copyTurn(int turnId);
    Q_INVOKABLE void transcribe();
    Q_INVOKABLE void finishRecording();
    Q_INVOKABLE QString failureNote() const { return failureNote(status_.message); }
    QString failureNote(const QString& message) const;
    // The track takes less than 8192 bytes on disk, or is not there.
    bool trackMissing(const QString& fileName) const;
    std::optional<int> activeTurn() const { return active_; }
    TurnList* turnList() { return &turnList_; }
    // The player bar's timeline for its width: [{x, width, speaker}].
    Q_INVOKABLE QVariantList timelineBars(double width) const;
    // The playhead's left edge for the player's time and duration, which the view passes so that
    // its binding follows them, on whole pixels of the screen's ratio.
    Q_INVOKABLE double playheadAt(double width, double time, double duration, double devicePixelRatio) const;
    // The time a pointer at `x` of a timeline of that width asks for.
    Q_INVOKABLE double timelineTime(double x, double width) const;

    // --- Properties. ---
    QString callId() const { return call_.id(); }
    QString title() const { return call_.title; }
    QString subtitle() const;
    QStringList speakers() const { return call_.speakers; }
    // Past any real call; a file with thousands of speakers must not make as many chips.
    static constexpr qsizetype mostChips = 60;
    QStringList chipSpeakers() const { return call_.speakers.mid(0, mostChips); }
    int turnCount() const { return int(turns_.size()); }
    QString statusKind() const { return status_.kindName(); }
    int percent() const { return status_.percent; }
    QString failureMessage() const { return status_.message; }
    QString renamingText() const { return renaming_.value_or(QString()); }
    QString newName() const { return newName_; }
    void setNewName(const QString& text);
    QString errorText() const { return error_.value_or(QString()); }
    bool copied() const { return copied_; }
    QString undoText() const { return undo_.text(); }
    QString dropTargetText() const { return dropTarget_.value_or(QString()); }
    // Off while the application model would refuse to delete the call, since the job that
    // makes it refuse rewrites the files an edit changes.
    bool editable() const { return !CallStatus::holdsEdits(status_, summarizing_, finishing_); }
    int activeTurnId() const { return active_.value_or(-1); }
    QString nameProblem() const;
    QString damage() const { return call_.damageText(); }

Q_SIGNALS:
    void callChanged();
    void turnsChanged();
    void statusChanged();
    void renamingChanged();
    void errorChanged();
    void copiedChanged();
    void undoChanged();
    void dropTargetChanged();
    void editableChanged();
    void activeTurnChanged();
    void cardChanged();
    // The active turn moved to another turn (not to none): the list centres that row.
    void scrollToActive(int turnId);

private:
    // The operation in the background, between snapshots for its undo; then the reload.
    void reversibleEdit(const QString& description, std::function<void()> operation);
    QCoro::Task<void> runEdit(QString description, std::function<void()> operation);
    QCoro::Task<void> runUndo();
    QCoro::Task<void> writeHints(NameHints hints);
    // Tells why the page's edit under way lets no other in yet.
    bool refusedWhileSaving();
    static QString savingText();
    void setError(std::optional<QString> error);
    void setCopied(bool copied);
    void setRenaming(std::optional<QString> label);
    void setEditableFrom(const std::function<void()>& change);
    void updateActive();
    // Seeks the player and centres the active turn in the list, even when it stays the same.
    void seekPlayer(double seconds);
    void startPlayerLoad();
    // `outside`: for a change another writer made, shown only when the files differ from the
    // last read.
    QCoro::Task<void> load(bool outside);
    void filesChanged();
    QCoro::Task<void> loadPlayer();
    const Turn* turnById(int id) const;

    CallRecord call_;
    CallStatus status_;
    Services services_;
    CallPlayer player_;
    TurnList turnList_;
    bool summarizing_ = false;
    bool finishing_ = false;

    bool shown_ = false;
    unsigned showings_ = 0;  // hides: what an edit says belongs to the showing it began in
    bool playerReady_ = false;
    unsigned playerLoads_ = 0;
    std::optional<double> pendingSeek_;

    std::vector<Turn> turns_;
    std::optional<QString> renaming_;
    QString newName_;
    std::optional<QString> error_;
    bool copied_ = false;
    std::optional<QString> dropTarget_;
    std::optional<int> active_;
    CallUndo undo_;
    NameCard card_;
    CallFilesWatch watch_;
    QStringList loadedFiles_;  // CallFilesWatch::signature as the last shown read found it
    unsigned loads_ = 0;       // reads begun: only the newest is shown
    int reading_ = 0;          // reads under way
    bool mustShow_ = false;    // a read asked for by the window, which one for a change may not skip
    bool stale_ = false;       // the files changed while the page's own edit ran
};

}  // namespace zelmor
