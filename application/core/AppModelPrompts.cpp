// The island's panel, timed prompts, the detector's and the calendar's offers, and the voices of
// the running recording.
#include "AppModel.h"

#include "CallLibrary.h"
#include "ErrorText.h"
#include "Log.h"
#include "Paths.h"
#include "SpeakersKit.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>

namespace zelmor {

namespace {

// Compared strictly in callAppEnded(): at 10 s since lastThem_ there is no prompt, at 10.5 s there
// is.
constexpr double callEndedQuietSeconds = 10;

// The panel trace's pointer: the mouse position where there is a screen.
QString mouseText() {
    // QCursor needs a QGuiApplication, so a process with only a core application logs a fixed
    // point.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QStringLiteral("(0, 0)");
    const QPoint p = QCursor::pos();
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
}

}  // namespace

// Switching panels ends the countdown of the previous prompt, so an old timer cannot close the new
// panel. panel_ is assigned last, which lets the trace line still print the old panel beside the
// new one.
void AppModel::show(const IslandPanel& next) {
    promptTimer_.stop();
    assign(promptDeadline_, std::optional<double>(), &AppModel::promptDeadlineChanged);
    if (next.kind == IslandPanel::Kind::history) startReload();
    if (next.kind == IslandPanel::Kind::none) setNotice(std::nullopt);
    static const bool debugMode = paths::isDebug();  // read once per process
    if (debugMode)
        logLine(QStringLiteral(u"панель ") + panel_.describe() + QStringLiteral(u" → ") + next.describe() +
                QStringLiteral(u", мышь ") + mouseText() + QStringLiteral(u", событие 0"));
    assign(panel_, next, &AppModel::panelChanged);
}

// show() clears the deadline and stops the timer, so both are set after it. With the clock at 100
// and 2.5 seconds, the deadline becomes 102.5 and the timer runs 2500 ms.
void AppModel::prompt(const IslandPanel& next, double seconds) {
    show(next);
    assign(promptDeadline_, std::optional<double>(clock_() + seconds), &AppModel::promptDeadlineChanged);
    promptFor_ = next;
    promptTimer_.start(int(seconds * 1000));
}

// Cancels the countdown but leaves panel_ alone: the prompt then stays until something else calls
// show().
void AppModel::keepPrompt() {
    promptTimer_.stop();
    assign(promptDeadline_, std::optional<double>(), &AppModel::promptDeadlineChanged);
}

// Does nothing when the panel has changed since the prompt was raised. A voice prompt that runs
// out gives way to the next waiting voice; other kinds close the island.
void AppModel::promptExpired(const IslandPanel& shown) {
    if (!(panel_ == shown)) return;
    if (shown.kind == IslandPanel::Kind::newVoice) nextVoice();
    else show(IslandPanel::none());
}

// During a recording no prompt appears; the application is only remembered, and the first one wins
// because recordingApp_ is filled just while empty. Otherwise either call detection or an armed
// meeting is enough to offer the recording.
void AppModel::callAppStarted(const CallApp& app) {
    if (isRecording_) {
        if (!recordingApp_) recordingApp_ = app;
        return;
    }
    if (!detectCalls() && !armed_) return;
    prompt(IslandPanel::call(app), callPromptSeconds);
}

// An offer to record a call that is already over is withdrawn first. The second test can then
// raise the callEnded prompt, but only for the application tied to this recording.
void AppModel::callAppEnded(const CallApp& app) {
    if (panel_ == IslandPanel::call(app)) show(IslandPanel::none());
    if (isRecording_ && recordingApp_ == app && clock_() - lastThem_ > callEndedQuietSeconds)
        prompt(IslandPanel::callEnded(app), callEndedPromptSeconds);
}

// A meeting that does not count as a call is still offered when it is the armed one. An empty
// armed_ differs from every meeting, so it lets none through here.
void AppModel::meetingSoon(const Meeting& meeting) {
    if (isRecording_) return;
    if (!countsAsCall(meeting) && armed_ != meeting) return;
    prompt(IslandPanel::meeting(meeting), meetingPromptSeconds);
}

void AppModel::setVoice(const NewVoice& voice) {
    voices_[voice.id] = voice;
    Q_EMIT voicesChanged();
}

void AppModel::setHeard(QStringList heard) { assign(heard_, std::move(heard), &AppModel::heardChanged); }

void AppModel::setAttendees(QStringList attendees) {
    assign(attendees_, std::move(attendees), &AppModel::attendeesChanged);
}

// The voice is stored before its panel appears, so guess() can already answer for it. With another
// panel open it joins the queue that nextVoice() empties in order of arrival.
void AppModel::addNewVoice(const NewVoice& voice) {
    if (!isRecording_) return;
    setVoice(voice);
    addHeard(voice.id);
    if (panel_.kind == IslandPanel::Kind::none) prompt(IslandPanel::newVoice(voice), voicePromptSeconds);
    else waitingVoices_.push_back(voice);
}

void AppModel::addHeard(const QString& name) {
    if (heard_.contains(name)) return;
    setHeard(heard_ + QStringList{name});
}

// An empty name keeps the last one together with its time, rather than clearing it.
void AppModel::setLiveName(const std::optional<QString>& name) {
    if (name) liveName_ = std::pair(*name, clock_());
}

// Stores and shows a copy without the guess. It uses show(), not prompt(), so the panel asking for
// a name has no countdown.
void AppModel::denyGuess(const NewVoice& voice) {
    NewVoice v = voice;
    v.guess.reset();
    setVoice(v);
    if (const std::shared_ptr<LiveSpeakers> live = live_) {
        // The arguments are taken by value and so live in the coroutine frame, which keeps the
        // session alive after denyGuess() has returned.
        auto denying = [](std::shared_ptr<LiveSpeakers> l, QString label) -> QCoro::Task<void> {
            QCoro::Task<void> deny = l->session().deny(label);
            co_await std::move(deny);
        };
        denying(live, v.id);  // nobody awaits it
    }
    show(IslandPanel::newVoice(v));
}

void AppModel::nameVoice(const NewVoice& voice, const QString& typed) {
    runNameVoice(voice, typed.trimmed());  // nobody awaits it
}

// Takes its arguments by value because the caller's references may be gone once it suspends. The
// name is checked before anything is changed, and after the await the model itself may be gone,
// hence the tests of self.
QCoro::Task<void> AppModel::runNameVoice(NewVoice voice, QString name) {
    const QPointer<AppModel> self(this);
    try {
        SpeakersKit::checkName(name);
    } catch (...) {
        setNotice(errorText(std::current_exception()));
        co_return;
    }
    try {
        // A live session takes the rename itself; without one, the files in the recorder's folder
        // are edited. With neither, only the names held in memory change.
        if (const std::shared_ptr<LiveSpeakers> live = live_) {
            QCoro::Task<void> renaming = live->session().rename(voice.id, name, VoiceLibraryFile::ofRecordings());
            co_await std::move(renaming);
        } else if (const QString folder = recorder_->folder(); !folder.isEmpty()) {
            CallLibrary::renameSpeaker(folder, voice.id, name);
        }
    } catch (...) {
        if (self) setNotice(errorText(std::current_exception()));
        co_return;
    }
    if (!self) co_return;
    if (auto it = voices_.find(voice.id); it != voices_.end() && it->second.guess) {
        it->second.guess.reset();
        Q_EMIT voicesChanged();
    }
    QStringList heard;
    // Puts the name in the label's place and drops an earlier copy of it, so no name is listed
    // twice: label, "A", "B" with the label named "A" gives "A", "B".
    for (const QString& entry : heard_) {
        if (entry == name) continue;
        heard << (entry == voice.id ? name : entry);
    }
    setHeard(heard);
    setNotice(std::nullopt);
    nextVoice();
}

void AppModel::nextVoice() {
    clipPlayer_.stop();
    if (!waitingVoices_.empty()) {
        // Copied before the erase, which would leave a reference to the front element dangling.
        const NewVoice next = waitingVoices_.front();
        waitingVoices_.erase(waitingVoices_.begin());
        prompt(IslandPanel::newVoice(next), voicePromptSeconds);
        return;
    }
    show(IslandPanel::none());
}

std::optional<QString> AppModel::guess(const QString& label) const {
    const auto it = voices_.find(label);
    return it == voices_.end() ? std::nullopt : it->second.guess;
}

// Heard names come first as confirmed, then the attendees not heard yet: heard A with attendees A
// and B gives A confirmed, B unconfirmed.
std::vector<Participant> AppModel::participants() const {
    std::vector<Participant> out;
    for (const QString& name : heard_) out.push_back({name, true});
    for (const QString& name : attendees_)
        if (!heard_.contains(name)) out.push_back({name, false});
    return out;
}

// Attendees missing from the voice library come before those it holds, each group in invitation
// order; names already heard are left out.
QStringList AppModel::invitedNames() const {
    const QStringList library = CallLibrary::voiceNames();
    QStringList unknown, known;
    for (const QString& name : attendees_) {
        if (heard_.contains(name)) continue;
        (library.contains(name) ? known : unknown) << name;
    }
    return unknown + known;
}

QStringList AppModel::knownNames() const {
    QStringList out;
    for (const QString& name : CallLibrary::voiceNames())
        if (!heard_.contains(name) && !attendees_.contains(name)) out << name;
    // Caps the list at six: seven names are cut to six, while six stay as they are.
    if (out.size() >= 7) out = out.mid(0, 6);
    return out;
}

}  // namespace zelmor
