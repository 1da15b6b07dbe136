/*
 * Runs one call's page: it reads the call folder in the background, keeps the result as the turns,
 * name card, active turn and error line the view binds to, and sends the user's edits back into
 * the folder. Speaker and turn edits pass through reversibleEdit, which gives undo_ a closure that
 * writes the files and then reloads, so the page shows what is on disk. Coroutines that touch the
 * page after a wait first check a QPointer to it; loads_, playerLoads_ and showings_ then tell
 * whether their result still belongs to the page as it is now. A change seen by watch_ is compared
 * with the last read's signature, and put off through stale_ while a save runs.
 */
#include "CallPage.h"

#include "Background.h"
#include "CallFolder.h"
#include "CallPageLog.h"
#include "CallTrash.h"
#include "DiskUsage.h"
#include "ErrorText.h"
#include "Guard.h"
#include "OutsideText.h"
#include "PlayerBar.h"
#include "SpeakersKit.h"
#include "TextHelpers.h"
#include "ZelmorError.h"

#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <exception>
#include <sys/stat.h>
#include <utility>

namespace zelmor {

namespace {

// Compared by value as a label: this speaker cannot be dropped on another chip and gets no merge
// choices, and a merge into it skips the voice library step.
const QString me = QStringLiteral(u"Я");
const QString automatic = QStringLiteral(u"Собеседник");

// A prefix test, so "Собеседник" and "Собеседник 2" both count as automatic.
bool isAutomatic(const QString& label) { return label.startsWith(automatic); }

void putOnClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

// What the page shows of the call folder, read at once.
struct ShownFiles {
    QStringList signature;
    std::vector<Turn> turns;
    NameHints hints;
    std::map<QString, CallLibrary::Guess> guesses;
};

// Never fails. Any thread.
ShownFiles readShown(const QString& folder, const QStringList& speakers) {
    ShownFiles read;
    // Taken before the contents. A write that lands between the two leaves an old signature beside
    // newer contents, so the next look finds a difference and reads again; in the reverse order
    // old contents would carry the new signature and the change would go unseen.
    read.signature = CallFilesWatch::signature(folder);
    read.turns = CallLibrary::turns(folder);
    // Hints that cannot be read become an empty set, so the turns are still shown.
    read.hints = NameHints::tryRead(folder).value_or(NameHints{});
    read.guesses = CallLibrary::guesses(folder, speakers);
    return read;
}

}  // namespace

// Members are initialised in the header's order, so call_ and turns_ exist before undo_ and card_,
// which are built from them. The page's loads begin in show.
CallPage::CallPage(CallRecord call, CallStatus status, Services services, QObject* parent)
    : QObject(parent),
      call_(std::move(call)),
      status_(std::move(status)),
      services_(std::move(services)),
      undo_(call_.url),
      card_(call_, turns_) {
    // The active turn depends on both the time and whether the player plays, so either signal
    // recomputes it.
    connect(&player_, &CallPlayer::timeChanged, this, &CallPage::updateActive);
    connect(&player_, &CallPlayer::playingChanged, this, &CallPage::updateActive);
    connect(&undo_, &CallUndo::changed, this, &CallPage::undoChanged);
    connect(&card_, &NameCard::changed, this, &CallPage::cardChanged);
    connect(&watch_, &CallFilesWatch::changed, this, &CallPage::filesChanged);
}

// Done in the body, while turns_ and turnList_ still exist: a signal of the player runs
// updateActive, which uses both.
CallPage::~CallPage() { player_.stop(); }

// --- Given by the window. ---

void CallPage::setCall(CallRecord call) {
    if (call == call_) return;
    // Compared before the move below overwrites call_. The guesses are read for a given list of
    // speakers, so a new list needs a new read, while a new title alone does not.
    const bool speakersChanged = call.speakers != call_.speakers;
    call_ = std::move(call);
    Q_EMIT callChanged();
    if (speakersChanged && shown_) loadData();
}

void CallPage::setStatus(CallStatus status) {
    if (status == status_) return;
    // The status is one of the three inputs of editable(), so it is replaced inside the wrapper
    // that compares editable() before and after.
    setEditableFrom([&] { status_ = std::move(status); });
    // The entry goes only once the job behind the states has rewritten what it would restore.
    undo_.dropIfMovedOn();
    Q_EMIT statusChanged();
    if (shown_) loadData();
}

void CallPage::setJobs(bool summarizing, bool finishing) {
    // True when either job goes from running to not running, even if the other still runs:
    // summarizing true to false with finishing staying true counts. Worked out before the fields
    // are overwritten.
    const bool ended = (summarizing_ && !summarizing) || (finishing_ && !finishing);
    setEditableFrom([&] {
        summarizing_ = summarizing;
        finishing_ = finishing;
    });
    // A job that wrote the call's files has taken the undo entry's ground away.
    if (ended) undo_.dropIfMovedOn();
}

// editable() is computed, not stored, so it is compared around the change. Several fields may
// change in one call and give at most one signal, and a move between two states that both forbid
// edits gives none.
void CallPage::setEditableFrom(const std::function<void()>& change) {
    const bool was = editable();
    change();
    if (editable() != was) Q_EMIT editableChanged();
}

// --- Loading. ---

void CallPage::show() {
    if (shown_) return;
    shown_ = true;
    startPlayerLoad();
    loadData();
    watch_.watch(call_.url);
}

void CallPage::hide() {
    shown_ = false;
    // An edit still running remembers the old number, so its failure is not put on the error line
    // of a later showing.
    ++showings_;
    stale_ = false;
    watch_.stop();
    // A player load still under way finds another number when it ends and leaves playerReady_
    // false.
    ++playerLoads_;
    playerReady_ = false;
    pendingSeek_.reset();
    player_.stop();
    // What the page said and offered belongs to its showing: the window closed takes it along.
    undo_.clear();
    setError(std::nullopt);
    setRenaming(std::nullopt);
    // setDropTarget clears the target when the label matches it, so the current one is passed
    // back; with no target nothing changes.
    setDropTarget(false, dropTarget_.value_or(QString()));
}

void CallPage::filesChanged() {
    if (!shown_) return;
    // Renewed before the busy check, so a file replaced during the page's own save is still
    // followed afterwards.
    watch_.watch(call_.url);
    // The page's own edit ends with a read of its own; its writes are no other writer's.
    if (undo_.busy()) {
        // runEdit, runUndo and outsideEdit drop this flag because they reload anyway; writeHints
        // does not reload, so it takes the flag and looks again.
        stale_ = true;
        return;
    }
    startGuarded(this, load(true), [this](const QString& failure) { setError(failure); });
}

// Counts against all speakers, not the capped chip list: 70 speakers with 60 seen gives "и ещё
// 10". A negative `seen` counts as 0.
QString CallPage::moreChips(int seen) const {
    const qsizetype more = call_.speakers.size() - std::max(seen, 0);
    return more > 0 ? QStringLiteral(u"и ещё ") + QString::number(more) : QString();
}

void CallPage::loadData() {
    // Stays set until some read is shown. If a read for an outside change overtakes this one, it
    // must publish its result even when the signature is unchanged, or the requested data would
    // not appear.
    mustShow_ = true;
    startGuarded(this, load(false), [this](const QString& failure) { setError(failure); });
}

QCoro::Task<void> CallPage::load(bool outside) {
    const QPointer<CallPage> self(this);
    // Numbered before the wait, so of several overlapping reads the last one begun wins, whatever
    // order they end in.
    const unsigned mine = ++loads_;
    const Underway<CallPage> underway(this, &CallPage::reading_);
    // The folder and speakers are copied into the closure, since it runs off the main thread while
    // call_ may be replaced or the page destroyed.
    QCoro::Task<ShownFiles> reading =
        inBackground([folder = call_.url, speakers = call_.speakers] { return readShown(folder, speakers); });
    ShownFiles read = co_await std::move(reading);
    // A newer read is under way: it shows what this one would.
    if (!self || mine != loads_) co_return;
    const bool changed = read.signature != loadedFiles_;
    // The watch can fire when nothing differs from what is shown, for example after the page's own
    // write has been read back; such a read ends here without resetting the turn list.
    if (outside && !changed && !mustShow_) co_return;
    mustShow_ = false;
    loadedFiles_ = std::move(read.signature);
    turns_ = std::move(read.turns);
    turnList_.setTurns(turns_);
    // Traced for the debug words, like the window: the page has what it shows.
    qCDebug(callPageLog).noquote() << QStringLiteral(u"страница звонка: %1, реплик %2").arg(call_.id()).arg(turns_.size());
    Q_EMIT turnsChanged();
    card_.setSources(std::move(read.hints), std::move(read.guesses));
    // The new turns may put another turn at the same player time.
    updateActive();
    // Only another writer's change reloads the list from here; the page's own edits do that
    // through reload, so the list is not reloaded twice.
    if (outside && changed && services_.reloadCalls) services_.reloadCalls();
}

void CallPage::reload() {
    loadData();
    if (services_.reloadCalls) services_.reloadCalls();
}

void CallPage::startPlayerLoad() {
    playerReady_ = false;
    // Raised before loadPlayer, which takes the number as it starts, so an earlier load no longer
    // counts.
    ++playerLoads_;
    // Runs on by itself; the dropped task handle does not end it.
    (void)loadPlayer();
}

QCoro::Task<void> CallPage::loadPlayer() {
    QPointer<CallPage> self(this);
    const unsigned load = playerLoads_;
    QCoro::Task<void> loading = player_.load(call_.url);
    co_await std::move(loading);
    // A load that was overtaken, or whose page was hidden, must not mark the player ready or use
    // up the waiting seek.
    if (!self || load != playerLoads_) co_return;
    playerReady_ = true;
    // Holds the last position asked for while loading: seeks to 10 and then 40 seconds end in one
    // seek to 40.
    if (pendingSeek_) {
        const double t = *pendingSeek_;
        pendingSeek_.reset();
        seekPlayer(t);
    }
}

// --- Header actions. ---

void CallPage::deleteCall() {
    // The edit under way writes into the folder that the delete would move.
    if (refusedWhileSaving()) return;
    // Any load under way is dropped and playback ended before the folder may move. If the call
    // stays, the player is loaded again at the end.
    ++playerLoads_;
    playerReady_ = false;
    player_.stop();
    if (services_.deleteCall) services_.deleteCall(call_);
    // A trash entry of the same name may be an older call: only an empty path means this one went.
    struct stat st {};
    // lstat looks at the path itself, not at a link's target. An error other than ENOENT, such as
    // denied access, counts as the call still being there, so the page stays open.
    if (::lstat(QFile::encodeName(call_.url).constData(), &st) != 0 && errno == ENOENT) {
        if (services_.leave) services_.leave();
        return;
    }
    // The call is still there, so the model's notice becomes the error line; with no notice the
    // line is cleared.
    const QString notice = services_.notice ? services_.notice() : QString();
    setError(notice.isEmpty() ? std::nullopt : std::optional<QString>(notice));
    if (shown_) startPlayerLoad();
}

void CallPage::copyTranscript() {
    if (turns_.empty()) return;
    putOnClipboard(ExportFormat::plainText(turns_));
    setCopied(true);
    // Each copy has its own reset; the first one ends the confirmation.
    QTimer::singleShot(1500, this, [this] { setCopied(false); });
}

ExportFormat CallPage::defaultFormat() const { return turns_.empty() ? ExportFormat::m4a : ExportFormat::md; }

void CallPage::exportDefault() { exportAs(defaultFormat()); }

QObject* CallPage::exportAs(ExportFormat format, std::function<void()> done) {
    // Text formats need turns, the audio does not. On this return no dialog opens and `done` is
    // not called.
    if (format != ExportFormat::m4a && turns_.empty()) return nullptr;
    return format.exportCall(call_, turns_, std::move(done));
}

void CallPage::exportFormat(const QString& raw) {
    // An unknown raw value is ignored.
    if (const std::optional<ExportFormat> format = ExportFormat::fromRawValue(raw)) exportAs(*format);
}

// The same rule as in exportAs, for the view to switch menu items off beforehand.
bool CallPage::formatEnabled(const QString& raw) const { return raw == QStringLiteral("m4a") || !turns_.empty(); }

QString CallPage::deleteTooltip() {
    return QStringLiteral(u"Удалить: звонок переедет в корзину на ") +
           QString::asprintf("%lld", (long long)CallTrash::retentionDays) + QStringLiteral(u" дней");
}

// --- Edits. ---

bool CallPage::refusedWhileSaving() {
    // Besides answering, this sets the error line. Callers therefore ask it after their other
    // conditions, so the user is told to wait only for an edit that would otherwise go ahead.
    if (!undo_.busy()) return false;
    // Chosen on what the page shows, which the edit under way is about to change; asked again
    // once it has ended, it is chosen on what that edit left.
    setError(savingText());
    return true;
}

void CallPage::undoLast() {
    if (!undo_.entry() || !editable() || refusedWhileSaving()) return;
    startGuarded(this, runUndo(), [this](const QString& failure) { setError(failure); });
}

QCoro::Task<void> CallPage::runUndo() {
    const QPointer<CallPage> self(this);
    const unsigned showing = showings_;
    // Copied into the coroutine, since services_ goes with the page and the list must still be
    // reloaded after that.
    const std::function<void()> reloadCalls = services_.reloadCalls;
    std::optional<QString> failure;
    try {
        QCoro::Task<CallUndo::Undone> undoing = undo_.undo();
        const CallUndo::Undone undone = co_await std::move(undoing);
        // Writing the snapshot back now would throw away what changed since. The entry has gone:
        // its button could only repeat that, and the error line keeps the reason.
        if (undone == CallUndo::Undone::movedOn)
            failure = QStringLiteral(u"Эту правку уже не отменить: файлы звонка изменились после неё.");
    } catch (...) {
        failure = zelmor::errorText(std::current_exception());
    }
    if (!self) {
        if (reloadCalls) reloadCalls();
        co_return;
    }
    // The reload below reads whatever changed during the undo, so no separate look is needed.
    stale_ = false;
    // An undo that went through leaves the error line as it was.
    if (failure && showing == showings_) setError(std::move(failure));
    reload();
}

void CallPage::reversibleEdit(const QString& description, std::function<void()> operation) {
    if (!editable() || refusedWhileSaving()) return;
    startGuarded(this, runEdit(description, std::move(operation)), [this](const QString& failure) { setError(failure); });
}

// The parameters are taken by value: the coroutine goes on after its caller has returned, when
// references to the caller's strings would dangle.
QCoro::Task<void> CallPage::runEdit(QString description, std::function<void()> operation) {
    const QPointer<CallPage> self(this);
    const unsigned showing = showings_;
    const std::function<void()> reloadCalls = services_.reloadCalls;
    std::optional<QString> failure;
    try {
        QCoro::Task<void> editing = undo_.edit(std::move(description), std::move(operation));
        co_await std::move(editing);
    } catch (...) {
        failure = zelmor::errorText(std::current_exception());
    }
    if (!self) {
        // The page went meanwhile; the list still shows what the edit left.
        if (reloadCalls) reloadCalls();
        co_return;
    }
    stale_ = false;
    // Unlike an undo, an edit that succeeds clears the error line, as `failure` is then empty.
    if (showing == showings_) setError(std::move(failure));
    // Also after a failure, so the page shows what the folder really holds.
    reload();
}

QString CallPage::savingText() { return QStringLiteral(u"Подожди: прошлая правка ещё сохраняется."); }

QCoro::Task<void> CallPage::outsideEdit(QString description, std::function<void()> operation) {
    // Its caller holds it while a job holds the files (the page hears of the job's end later).
    if (undo_.busy()) throw ZelmorError(savingText());
    const QPointer<CallPage> self(this);
    const std::function<void()> reloadCalls = services_.reloadCalls;
    // Kept as the exception itself, not as text: the reload has to come first, and the caller then
    // gets the original error. The page's error line is left alone, since the edit was asked for
    // elsewhere.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> editing = undo_.edit(std::move(description), std::move(operation));
        co_await std::move(editing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        stale_ = false;
        reload();
    } else if (reloadCalls) {
        reloadCalls();
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> CallPage::panelWrite(std::function<void()> write) {
    // Writes of the page's own queue behind each other; an edit or an undo would not take them in.
    if (!editable()) throw ZelmorError(QStringLiteral(u"Подожди: звонок ещё обрабатывается, правка будет возможна после."));
    // Asks editing(), not busy(): a plain write under way does not refuse this one, which queues
    // behind it.
    if (undo_.editing()) throw ZelmorError(savingText());
    QCoro::Task<void> writing = undo_.write(std::move(write));
    co_await std::move(writing);
}

// --- Speakers. ---

void CallPage::startRename(const QString& label) {
    // An automatic label is no name to correct, so its field opens empty; a given name opens with
    // itself. Set before setRenaming, whose signal covers both properties, so listeners see the
    // matching text.
    newName_ = isAutomatic(label) ? QString() : label;
    setRenaming(label);
}

void CallPage::cancelRename() { setRenaming(std::nullopt); }

void CallPage::commitRename(const QString& oldLabel, const QString& text) {
    const QString name = typedName(text);
    // Applies to the open field of this label, where nameProblem can explain the refusal. The text
    // is kept as typed, for the user to shorten.
    if (renaming_ == oldLabel && SpeakersKit::nameLengthProblem(name)) {
        setNewName(text);
        return;
    }
    // An empty or unchanged name is no edit; it just closes the field.
    const bool changes = !name.isEmpty() && name != oldLabel;
    // An open field stays with what was typed.
    if (changes && editable() && refusedWhileSaving()) return;
    setRenaming(std::nullopt);
    if (!changes) return;
    // A name that is already a label of the call means the two are one person. With "Собеседник 1"
    // and "Анна" in the call, renaming the first to "Анна" merges them.
    if (call_.speakers.contains(name)) return merge(oldLabel, name);
    reversibleEdit(speakerDisplayName(oldLabel) + QStringLiteral(u" теперь ") + name,
                   [folder = call_.url, oldLabel, name] { CallLibrary::renameSpeaker(folder, oldLabel, name); });
}

void CallPage::merge(const QString& x, const QString& y) {
    // A name the user gave always stays.
    QString from = x, into = y;
    // Merging "Анна" into "Собеседник 1" is turned round, so "Анна" stays. When both labels are
    // automatic or both are given names, x goes into y.
    if (isAutomatic(y) && !isAutomatic(x)) std::swap(from, into);
    // Stays true unless another call in the list still has the label that goes away; without a
    // call list it stays true as well. It is handed on to the voice library step.
    bool forget = true;
    if (services_.calls)
        for (const CallRecord& other : services_.calls())
            if (other.id() != call_.id() && other.speakers.contains(from)) forget = false;
    // The steps run as one operation, so one undo entry stands for the whole merge.
    reversibleEdit(speakerDisplayName(from) + QStringLiteral(u" теперь ") + speakerDisplayName(into),
                   [folder = call_.url, from, into, forget] {
                       // Mind the argument order: this call takes the surviving label first, the
                       // two below take the one that goes away first.
                       CallLibrary::mergeSpeaker(folder, into, from);
                       CallLibrary::renameInSummary(folder, from, into);
                       if (into != me) SpeakersKit::mergeSpeakers(folder, VoiceLibraryFile::ofRecordings(), from, into, forget);
                   });
}

// Looks at the first text alone. True means the drop was accepted and the merge asked for, not
// that it has been saved.
bool CallPage::dropSpeaker(const QStringList& texts, const QString& target) {
    if (texts.isEmpty() || !editable()) return false;
    const QString dropped = texts.first();
    // Dragged text can be anything, so it must be a label of this call.
    if (dropped == target || dropped == me || !call_.speakers.contains(dropped)) return false;
    if (refusedWhileSaving()) return false;
    merge(dropped, target);
    return true;
}

void CallPage::setDropTarget(bool targeted, const QString& label) {
    std::optional<QString> next = dropTarget_;
    if (targeted) next = label;
    else if (dropTarget_ == label) next.reset();
    if (next == dropTarget_) return;
    dropTarget_ = std::move(next);
    Q_EMIT dropTargetChanged();
}

// The key says which guess to drop; the label and name serve the description of the edit.
void CallPage::dropGuess(const QString& label, const QString& key, const QString& name) {
    reversibleEdit(speakerDisplayName(label) + QStringLiteral(u" — не ") + name,
                   [folder = call_.url, key] { SpeakersKit::dropGuess(folder, key); });
}

void CallPage::listen(int turnId) {
    const Turn* turn = turnById(turnId);
    if (!turn) return;
    seek(turn->start);
    // toggle would pause a player that already plays.
    if (!player_.playing()) player_.toggle();
}

void CallPage::dismissHint(const NameHint& hint) {
    if (!editable() || refusedWhileSaving()) return;
    // The card moves on at once; the file follows.
    startGuarded(this, writeHints(card_.dismiss(hint)), [this](const QString& failure) { setError(failure); });
}

QCoro::Task<void> CallPage::writeHints(NameHints hints) {
    const QPointer<CallPage> self(this);
    const unsigned showing = showings_;
    std::optional<QString> failure;
    try {
        // A write, not an edit, so it makes no undo entry of its own. No reload follows either, as
        // card_ has already let the hint go.
        QCoro::Task<void> writing = undo_.write([folder = call_.url, hints = std::move(hints)] { hints.save(folder); });
        co_await std::move(writing);
    } catch (...) {
        failure = zelmor::errorText(std::current_exception());
    }
    if (!self) co_return;
    if (failure && showing == showings_) setError(std::move(failure));
    // What changed meanwhile was this write, or another writer's: a look tells.
    if (std::exchange(stale_, false)) filesChanged();
}

void CallPage::dismissHintCard() {
    if (card_.isHint()) dismissHint(card_.hint());
}

void CallPage::confirmCard() {
    // Takes the same path as a typed name, so a proposed name that is already a label leads to a
    // merge.
    if (!card_.isEmpty()) commitRename(card_.speaker(), card_.name());
}

void CallPage::refuseCard() {
    // Refusing a guess is an edit that can be undone; dismissing a hint is not.
    if (card_.isGuess()) dropGuess(card_.speaker(), card_.key(), card_.name());
    else if (card_.isHint()) dismissHintCard();
}

QStringList CallPage::attendeeChoices(const QString& label) const {
    if (!isAutomatic(label)) return {};
    const nlohmann::json meta = CallLibrary::metadata(call_.url);
    // find also gives end() for JSON that is not an object, so missing or odd metadata ends in no
    // choices.
    const auto list = meta.find("attendees");
    if (list == meta.end() || !list->is_array()) return {};
    QStringList out;
    for (const nlohmann::json& a : *list) {
        // One entry that is not a string discards the whole list, not just that entry.
        if (!a.is_string()) return {};
        // Drawn as written, also from a file written before its texts were cleaned where they enter.
        out.append(cleanText(QString::fromStdString(a.get<std::string>()), Lines::one));
    }
    // Compared after cleaning, so the names are matched in the form in which they are offered.
    out.removeIf([&](const QString& a) { return call_.speakers.contains(a); });
    return out;
}

QStringList CallPage::mergeChoices(const QString& label) const {
    if (label == me || call_.speakers.size() < 2) return {};
    QStringList out = call_.speakers;
    out.removeAll(label);
    return out;
}

// --- Transcript. ---

void CallPage::seekTurn(int turnId) {
    if (const Turn* turn = turnById(turnId)) seek(turn->start);
}

void CallPage::seek(double seconds) {
    if (!playerReady_) {
        pendingSeek_ = seconds;
        return;
    }
    seekPlayer(seconds);
}

void CallPage::seekPlayer(double seconds) {
    // Read before the seek, because a time signal from the player may already run updateActive and
    // change active_.
    const std::optional<int> was = active_;
    player_.seek(seconds);
    updateActive();
    // A seek within the turn being played centres it as well: the list may have been scrolled
    // away. A move to another turn has been centred by the move itself.
    if (active_ && active_ == was) Q_EMIT scrollToActive(*active_);
}

void CallPage::reassign(int turnId, const QString& label) {
    const Turn* found = turnById(turnId);
    if (!found) return;
    // Copied out, since `found` points into turns_, which a reload replaces while the closure may
    // still wait or run in the background.
    const Turn turn = *found;
    reversibleEdit(QStringLiteral(u"Реплика ") + clockText(turn.start) + QStringLiteral(u": теперь ") +
                       speakerDisplayName(label),
                   [folder = call_.url, label, turn] { CallLibrary::reassignTurn(folder, label, turn); });
}

QStringList CallPage::reassignChoices(int turnId) const {
    const Turn* turn = turnById(turnId);
    if (!turn || call_.speakers.size() < 2) return {};
    QStringList out = call_.speakers;
    out.removeAll(turn->speaker);
    return out;
}

void CallPage::copyTurn(int turnId) {
    if (const Turn* turn = turnById(turnId)) putOnClipboard(turn->text);
}

void CallPage::transcribe() {
    // The job would rewrite the files under the edit under way.
    if (refusedWhileSaving()) return;
    if (services_.transcribe) services_.transcribe(call_.url);
}

void CallPage::finishRecording() {
    if (services_.finish) services_.finish(call_.url);
}

// The tracks on disk decide first, and the job's message comes after them: a lost track is the
// more useful thing to tell.
QString CallPage::failureNote(const QString& message) const {
    const bool mine = trackMissing(QLatin1String(CallFolder::me.m4a));
    const bool theirs = trackMissing(QLatin1String(CallFolder::them.m4a));
    if (mine && theirs) return QStringLiteral(u"Звук не записался.");
    if (mine) return QStringLiteral(u"Твой микрофон не записался. Собеседники записаны, их можно расшифровать.");
    if (theirs) return QStringLiteral(u"Звук собеседников не записался. Твой голос записан, его можно расшифровать.");
    // The stem matches "модель" and "Модели" alike. Such a message is shown as it stands; any
    // other gives way to the general sentence.
    if (message.contains(QStringLiteral(u"модел"), Qt::CaseInsensitive)) return message;
    return QStringLiteral(u"Запись цела. Попробуй ещё раз.");
}

bool CallPage::trackMissing(const QString& fileName) const {
    // 4096 bytes count as missing, 8192 as present.
    return disk::treeSize(call_.url + QLatin1Char('/') + fileName) < 8192;
}

QVariantList CallPage::timelineBars(double width) const {
    QVariantList out;
    for (const PlayerBar::Bar& b : PlayerBar::layout(turns_, player_.duration(), player_.time(), width).bars)
        out.append(QVariantMap{{QStringLiteral("x"), b.x}, {QStringLiteral("width"), b.width}, {QStringLiteral("speaker"), b.speaker}});
    return out;
}

double CallPage::playheadAt(double width, double time, double duration, double devicePixelRatio) const {
    // PlayerBar takes duration, time, width, in another order than this method; all are doubles,
    // so the compiler would not notice a swap.
    return PlayerBar::playheadAt(duration, time, width, devicePixelRatio);
}

double CallPage::timelineTime(double x, double width) const { return PlayerBar::timeAt(x, player_.duration(), width); }

void CallPage::updateActive() {
    const std::optional<int> next = PlayerBar::activeTurn(turns_, player_.time(), player_.playing());
    // Runs on every time change of the player, so it stops here while the turn stays the same.
    if (next == active_) return;
    active_ = next;
    // The list is updated before the signals, so a listener that scrolls finds the row already
    // marked. When no turn is active, the change is told but nothing scrolls.
    turnList_.setActive(active_);
    Q_EMIT activeTurnChanged();
    if (active_) Q_EMIT scrollToActive(*active_);
}

// The pointer is good until the next read replaces turns_; copy the turn to keep it longer.
const Turn* CallPage::turnById(int id) const {
    for (const Turn& t : turns_)
        if (t.id == id) return &t;
    return nullptr;
}


// --- Properties. ---

QString CallPage::subtitle() const {
    const QString dot = QStringLiteral(u" · ");
    QString text = dayText(call_.date) + QStringLiteral(", ") + shortTimeText(call_.date.time()) + dot +
                   durationText(call_.duration);
    // Without an application name its separator is left out too, so no two dots stand side by
    // side.
    if (call_.app && !call_.app->isEmpty()) text += dot + *call_.app;
    return text + dot + fileSizeText(call_.bytes);
}

QString CallPage::nameProblem() const {
    // Measures the text after typedName, as commitRename does, so the message and the refusal
    // agree.
    return renaming_ ? SpeakersKit::nameLengthProblem(typedName(newName_)).value_or(QString()) : QString();
}

void CallPage::setNewName(const QString& text) {
    if (text == newName_) return;
    newName_ = text;
    // Shares its signal with setRenaming, since nameProblem depends on both the open label and the
    // text.
    Q_EMIT renamingChanged();
}

void CallPage::setRenaming(std::optional<QString> label) {
    if (label == renaming_) return;
    // newName_ is left as it was when the field closes; startRename sets it afresh.
    renaming_ = std::move(label);
    Q_EMIT renamingChanged();
}

void CallPage::setError(std::optional<QString> error) {
    if (error == error_) return;
    error_ = std::move(error);
    Q_EMIT errorChanged();
}

void CallPage::setCopied(bool copied) {
    // A later copy's timer that finds the confirmation already gone emits nothing.
    if (copied == copied_) return;
    copied_ = copied;
    Q_EMIT copiedChanged();
}

}  // namespace zelmor
