/*
 * Runs the island's panel and its timed prompts, and asks the user to name the voices of a
 * recording. Every panel change goes through show(), which cancels the running countdown; prompt()
 * builds on it and starts a new one. Voices that arrive while a panel is open wait in a queue, and
 * nextVoice() brings them up one by one after a name is given or a prompt runs out. The recording
 * session holds the heard names, the attendees and the live recognition, while this object keeps
 * the voices and their guesses. Failures and the clearing of an old message leave as notice
 * signals.
 */
#include "IslandPrompts.h"

#include "Background.h"
#include "CallLibrary.h"
#include "CoreLog.h"
#include "ErrorText.h"
#include "Guard.h"
#include "OutsideText.h"
#include "Paths.h"
#include "Publish.h"
#include "RecordingSession.h"
#include "SpeakersKit.h"
#include "TextHelpers.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>

namespace zelmor {

namespace {

// The panel trace's pointer: the mouse position where there is a screen.
QString mouseText() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QStringLiteral("(0, 0)");
    const QPoint p = QCursor::pos();
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
}

}  // namespace

IslandPrompts::IslandPrompts(RecordingSession& session, std::function<double()> clock, QObject* parent)
    : QObject(parent), session_(session), clock_(std::move(clock)) {
    // One start gives one expiry. The handler reads promptFor_ when it fires, so it gets the panel
    // of the latest prompt.
    promptTimer_.setSingleShot(true);
    // A coarse timer may end a prompt up to a twentieth early, before its deadline.
    promptTimer_.setTimerType(Qt::PreciseTimer);
    connect(&promptTimer_, &QTimer::timeout, this, [this] { promptExpired(promptFor_); });
}

// showing() goes out while panel_ still holds the old panel, so a directly connected receiver acts
// before the change is visible.
void IslandPrompts::show(const IslandPanel& next) {
    promptTimer_.stop();
    publish(this, promptDeadline_, std::optional<double>(), &IslandPrompts::promptDeadlineChanged);
    Q_EMIT showing(next);
    static const bool debugMode = paths::isDebug();  // read once per process
    if (debugMode)
        logLine(coreLog(), QStringLiteral(u"панель ") + panel_.describe() + QStringLiteral(u" → ") + next.describe() +
                QStringLiteral(u", мышь ") + mouseText() + QStringLiteral(u", событие 0"));
    publish(this, panel_, next, &IslandPrompts::panelChanged);
}

void IslandPrompts::prompt(const IslandPanel& next, double seconds) {
    show(next);
    publish(this, promptDeadline_, std::optional<double>(clock_() + seconds), &IslandPrompts::promptDeadlineChanged);
    promptFor_ = next;
    // Fractions of a millisecond are cut off by the conversion to int.
    promptTimer_.start(int(seconds * 1000));
}

void IslandPrompts::keepPrompt() {
    promptTimer_.stop();
    publish(this, promptDeadline_, std::optional<double>(), &IslandPrompts::promptDeadlineChanged);
}

void IslandPrompts::promptExpired(const IslandPanel& shown) {
    if (!(panel_ == shown)) return;
    if (shown.kind == IslandPanel::Kind::newVoice) nextVoice();
    else show(IslandPanel::none());
}

void IslandPrompts::setVoice(const NewVoice& voice) {
    voices_[voice.id] = voice;
    Q_EMIT voicesChanged();
}

// The queue is emptied even when no voice is stored; the signal is emitted only if the stored
// voices really change.
void IslandPrompts::clearVoices() {
    waitingVoices_.clear();
    if (voices_.empty()) return;
    voices_.clear();
    Q_EMIT voicesChanged();
}

// Ignored outside a recording. The label also goes on the session's heard list, where
// renameHeard() later swaps it for the typed name.
void IslandPrompts::addNewVoice(const NewVoice& voice) {
    if (!session_.isRecording()) return;
    setVoice(voice);
    session_.addHeard(voice.id);
    if (panel_.kind == IslandPanel::Kind::none) prompt(IslandPanel::newVoice(voice), voicePromptSeconds);
    else waitingVoices_.push_back(voice);
}

// The guess is dropped here at once, without waiting for the live session, and the same voice is
// shown again with no time limit.
void IslandPrompts::denyGuess(const NewVoice& voice) {
    NewVoice v = voice;
    v.guess.reset();
    setVoice(v);
    if (const std::shared_ptr<LiveSpeakers> live = session_.live()) {
        auto denying = [](std::shared_ptr<LiveSpeakers> l, QString label) -> QCoro::Task<void> {
            QCoro::Task<void> deny = l->session().deny(label);
            co_await std::move(deny);
        };
        // Nothing waits for the denial, so its failure comes back through the callback as a
        // notice.
        startGuarded(this, denying(live, v.id), [this](const QString& failure) { Q_EMIT notice(failure); });
    }
    show(IslandPanel::newVoice(v));
}

void IslandPrompts::nameVoice(const NewVoice& voice, const QString& typed) {
    runNameVoice(voice, typedName(typed));  // nobody awaits it
}

// Checks the name, stores the rename, then updates the guess and the heard list, and last moves
// the island on. A failure on the way sends a notice and leaves the voice's panel and its place in
// the queue as they were.
QCoro::Task<void> IslandPrompts::runNameVoice(NewVoice voice, QString name) {
    const QPointer<IslandPrompts> self(this);
    // Lives in the coroutine frame, so it lasts across the awaits and ends on each way out.
    const Underway<IslandPrompts> underway(this, &IslandPrompts::naming_);
    // Remembered before the first suspension, to tell afterwards whether the user is still looking
    // at the same prompt.
    const IslandPanel asked = panel_;
    try {
        SpeakersKit::checkName(name);
    } catch (...) {
        Q_EMIT notice(errorText(std::current_exception()));
        co_return;
    }
    try {
        // The shared pointer keeps the live session alive during the await, even if the recording
        // session lets go of it meanwhile.
        if (const std::shared_ptr<LiveSpeakers> live = session_.live()) {
            QCoro::Task<void> renaming = live->session().rename(voice.id, name, VoiceLibraryFile::ofRecordings());
            co_await std::move(renaming);
        } else if (const QString folder = session_.folder(); !folder.isEmpty()) {
            // The recording has ended: its folder's files are edited as the call page edits them.
            std::function<void()> renaming = [folder, label = voice.id, name] { CallLibrary::renameSpeaker(folder, label, name); };
            const QString description = speakerDisplayName(voice.id) + QStringLiteral(u" теперь ") + name;
            // Uses the editCall hook when one is set; otherwise the edit runs on the call
            // library's own edit thread, off the caller's.
            QCoro::Task<void> editing = editCall ? editCall(folder, description, std::move(renaming))
                                                 : inBackground(std::move(renaming), &CallLibrary::editThread());
            co_await std::move(editing);
        }
    } catch (...) {
        // A member signal cannot be emitted once the object is gone, and the await may have
        // outlasted it.
        if (self) Q_EMIT notice(errorText(std::current_exception()));
        co_return;
    }
    if (!self) co_return;
    // A given name settles the guess. The voice is looked up again because the map may have been
    // cleared or refilled during the await.
    if (auto it = voices_.find(voice.id); it != voices_.end() && it->second.guess) {
        it->second.guess.reset();
        Q_EMIT voicesChanged();
    }
    // Done before the panel test: the rename has been stored, so the list follows it even when the
    // island has moved on.
    session_.renameHeard(voice.id, name);
    // A panel that moved on meanwhile (the edit waited for a job) is another prompt's now.
    if (!(panel_ == asked)) co_return;
    Q_EMIT notice(std::nullopt);
    nextVoice();
}

void IslandPrompts::nextVoice() {
    // Stops the sample of the voice just dealt with, so it does not play on under the next voice's
    // panel.
    clipPlayer_.stop();
    if (!waitingVoices_.empty()) {
        const NewVoice next = waitingVoices_.front();
        waitingVoices_.erase(waitingVoices_.begin());
        prompt(IslandPanel::newVoice(next), voicePromptSeconds);
        return;
    }
    show(IslandPanel::none());
}

// An unknown label and a voice without a guess give the same empty answer.
std::optional<QString> IslandPrompts::guess(const QString& label) const {
    const auto it = voices_.find(label);
    return it == voices_.end() ? std::nullopt : it->second.guess;
}

// Reads the voice library afresh on each call, so a voice just named moves to the known group.
QStringList IslandPrompts::invitedNames() const {
    const QStringList library = CallLibrary::voiceNames();
    QStringList unknown, known;
    for (const QString& name : session_.attendees()) {
        if (session_.heard().contains(name)) continue;
        (library.contains(name) ? known : unknown) << name;
    }
    return unknown + known;
}

// Offers library names that are neither heard nor invited, at most the first six in library order.
QStringList IslandPrompts::knownNames() const {
    QStringList out;
    for (const QString& name : CallLibrary::voiceNames())
        if (!session_.heard().contains(name) && !session_.attendees().contains(name)) out << name;
    if (out.size() >= 7) out = out.mid(0, 6);
    return out;
}

}  // namespace zelmor
