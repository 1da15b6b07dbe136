/*
 * Joins the recorder, transcriber, detector and calendar to the island's prompts and to the lists
 * that the views show. Events from the services arrive as signals or callbacks and become a panel,
 * a notice or a call to the session. Deleting, restoring, erasing and renaming end in a reload,
 * which publishes the lists as they are on disk. Slow work runs in the background, and its
 * continuation checks that the model still exists before using it again. Jobs and edits share a
 * call's files, so a job under way makes a deletion refuse and an edit wait for jobsMoved.
 */
#include "AppModel.h"

#include "Background.h"
#include "CalendarWatcher.h"
#include "CallFinisher.h"
#include "CallFolder.h"
#include "CallLibrary.h"
#include "CallRecord.h"
#include "CallTrash.h"
#include "Guard.h"
#include "ModelStore.h"
#include "Paths.h"
#include "TrashedCall.h"
#include "ZelmorError.h"

#include <QDateTime>
#include <QFileInfo>
#include <QCoroSignal>
#include <QPointer>

namespace zelmor {

namespace {

// Quiet seconds of the other side before the end of the recorded call application is asked about.
constexpr double callEndedQuietSeconds = 10;

// A list to read off the main thread; an unreadable recordings root or trash reads as empty.
template <typename T>
std::function<std::vector<T>()> orEmpty(std::function<std::vector<T>()> list) {
    // The closure owns the list function, so the worker needs nothing from the model. Catching
    // here is what lets a reload go unawaited; the price is that a failed read publishes an empty
    // list instead of keeping the last one.
    return [list = std::move(list)] {
        try {
            return list();
        } catch (...) {
            return std::vector<T>();
        }
    };
}

QVariantMap statusMap(const CallStatus& s) {
    return {{QStringLiteral("kind"), s.kindName()},
            {QStringLiteral("percent"), s.percent},
            {QStringLiteral("message"), s.message}};
}

}  // namespace

// Members are built in the order the header declares them, not in the order written here:
// settings_ refers to *defaults_, session_ to the recorder and the detector, prompts_ to session_.
// Moving a declaration can leave one of them holding a reference to something not yet made. The
// services' own callbacks are set later, in start().
AppModel::AppModel(AppServices services, QObject* parent)
    : QObject(parent),
      defaults_(std::move(services.settings)),
      settings_(*defaults_),
      models_(std::move(services.models)),
      llm_(std::move(services.llm)),
      recorder_(std::move(services.recorder)),
      makeTranscriber_(std::move(services.makeTranscriber)),
      detector_(std::move(services.detector)),
      calendar_(std::move(services.calendar)),
      listCalls_(std::move(services.listCalls)),
      listTrash_(std::move(services.listTrash)),
      clock_(std::move(services.clock)),
      session_(*recorder_, *detector_, std::move(services.makeLive), std::move(services.playSound), clock_),
      prompts_(session_, clock_) {
    connect(&session_, &RecordingSession::notice, this, &AppModel::setNotice);
    connect(&prompts_, &IslandPrompts::notice, this, &AppModel::setNotice);
    connect(&session_, &RecordingSession::newVoice, &prompts_, &IslandPrompts::addNewVoice);
    // A new recording drops the voices, the armed meeting and the notice of the time before.
    // startRecording has to read armed_ before it starts the session, because this clears it.
    connect(&session_, &RecordingSession::beginning, this, [this] {
        prompts_.clearVoices();
        setArmed(std::nullopt);
        setNotice(std::nullopt);
    });
    connect(&session_, &RecordingSession::started, this, [this] { prompts_.show(IslandPanel::none()); });
    connect(&session_, &RecordingSession::startFailed, this, [this] { prompts_.show(IslandPanel::record()); });
    // After a stop without a warning the island closes, except when the user is in the history
    // panel, which stays open.
    connect(&session_, &RecordingSession::stopped, this, [this](bool warned) {
        // A warning of the stop (what was lost, what is kept) stays on screen until it is seen.
        if (warned) prompts_.show(IslandPanel::record());
        else if (prompts_.panel().kind != IslandPanel::Kind::history) prompts_.show(IslandPanel::none());
    });
    // A recording that cannot be written is said at once, where the user looks.
    connect(&session_, &RecordingSession::writesFailing, this, [this] { prompts_.show(IslandPanel::record()); });
    // A waiting edit asks isFinishing again when jobsMoved comes. Told directly from here, it
    // would find the folder still held and go back to waiting, with no further signal certain to
    // follow.
    connect(&session_, &RecordingSession::finished, this, [this](const QString& folder, bool transcribe) {
        if (transcribe) transcriber().enqueue(folder);
        startReload();
        // The finish lets the folder go once this has returned.
        postJobsMoved();
    });
    prompts_.editCall = [this](QString folder, QString description, std::function<void()> operation) {
        return editCall(std::move(folder), std::move(description), std::move(operation));
    };
    // Closing the island also drops the notice, which is why a warning that must remain readable
    // is shown with the record panel.
    connect(&prompts_, &IslandPrompts::showing, this, [this](const IslandPanel& next) {
        if (next.kind == IslandPanel::Kind::history) startReload();
        if (next.kind == IslandPanel::Kind::none) setNotice(std::nullopt);
    });
}

// Members go in reverse order of declaration: the prompts and the session before the services they
// refer to, and defaults_ last, after everything that reads settings through it.
AppModel::~AppModel() = default;

// --- Services and start-up. ---

TranscriberService& AppModel::transcriber() {
    // The transcriber is handed the two model stores and the settings, all declared before it and
    // so destroyed after it.
    if (!transcriber_) transcriber_ = makeTranscriber_(*models_, *llm_, settings_);
    return *transcriber_;
}

void AppModel::start() {
    const QPointer<AppModel> self(this);
    // The callbacks handed to the services hold a QPointer, not this, and do nothing once it is
    // null.
    transcriber().setOnFinish([self] {
        if (!self) return;
        self->startReload();
        self->postJobsMoved();
    });
    // The service gives out its signals as a plain QObject, so they are connected by name. A
    // renamed signal or slot still compiles and only fails to connect at run time, and
    // postJobsMoved has to remain a declared slot.
    if (QObject* jobs = transcriber().object()) {
        connect(jobs, SIGNAL(statesChanged()), this, SLOT(postJobsMoved()));
        connect(jobs, SIGNAL(summarizingChanged()), this, SLOT(postJobsMoved()));
    }
    detector_->setCallbacks(
        [self](const CallApp& app) {
            if (self) self->callAppStarted(app);
        },
        [self](const CallApp& app) {
            if (self) self->callAppEnded(app);
        });
    calendar_->setOnSoon([self](const Meeting& meeting) {
        if (self) self->meetingSoon(meeting);
    });
    // Started only after the callbacks are set, so that a call or meeting found at once is not
    // missed.
    detector_->start();
    calendar_->start();
    startReload();
    schedulePurge();
}

void AppModel::startReload() { reload(); }  // nobody awaits it

QCoro::Task<void> AppModel::reload() {
    // The number of this reload. If a second begins while the first is reading, reloads_ is 2 and
    // the first, holding 1, drops its result whichever of them ends first. Each list is checked
    // separately, since a newer reload may begin between the two reads.
    const quint64 mine = ++reloads_;
    const QPointer<AppModel> self(this);
    QCoro::Task<std::vector<CallRecord>> readingCalls = inBackground(orEmpty(listCalls_));
    std::vector<CallRecord> calls = co_await std::move(readingCalls);
    if (!self) co_return;
    if (mine == reloads_) publish(this, calls_, std::move(calls), &AppModel::callsChanged);
    QCoro::Task<std::vector<TrashedCall>> readingTrash = inBackground(orEmpty(listTrash_));
    std::vector<TrashedCall> trash = co_await std::move(readingTrash);
    if (!self) co_return;
    if (mine == reloads_) publish(this, trash_, std::move(trash), &AppModel::trashChanged);
}

void AppModel::schedulePurge() {
    purge();
    // One day in milliseconds: 24 × 60 × 60 × 1000. The timer first fires after a full day, hence
    // the direct purge above.
    purgeTimer_.setInterval(86'400'000);
    connect(&purgeTimer_, &QTimer::timeout, this, [this] { purge(); });
    purgeTimer_.start();
}

QCoro::Task<void> AppModel::purge() {
    const QPointer<AppModel> self(this);
    try {
        QCoro::Task<void> purging = inBackground([] { CallTrash::purge(QDateTime::currentDateTime()); });
        co_await std::move(purging);
    } catch (...) {
        // The purge logs its own failures.
    }
    // Reloads after a failure too, since some calls may have been purged before it.
    if (self) startReload();
}

// --- List operations of the user. ---

void AppModel::deleteCall(const CallRecord& call) {
    const QString key = call.id();
    const std::optional<CallStatus> state = transcriber().state(key);
    // Moving the folder now would take the files from under the job that writes them. A call whose
    // job failed or is done can be deleted.
    if (session_.isFinishing(key) || (state && (state->kind == CallStatus::Kind::working || state->kind == CallStatus::Kind::queued))) {
        setNotice(QStringLiteral(u"Звонок ещё расшифровывается, удали его чуть позже"));
        return;
    }
    if (transcriber().isSummarizing(key)) {
        setNotice(QStringLiteral(u"Итоги ещё считаются, удали звонок чуть позже"));
        return;
    }
    // Both outcomes end in a notice, and the reload below follows either, so the list shows what
    // is really on disk.
    guarded(
        [&] {
            CallTrash::move(call.url);
            setNotice(QStringLiteral(u"«") + call.title + QStringLiteral(u"» в корзине, его можно восстановить"));
        },
        [this](const QString& failure) { setNotice(QStringLiteral(u"Не удалил: ") + failure); });
    startReload();
}

void AppModel::restore(const TrashedCall& call) {
    guarded(
        [&] {
            CallTrash::restore(call.call.url);
            setNotice(std::nullopt);
        },
        [this](const QString& failure) { setNotice(QStringLiteral(u"Не восстановил: ") + failure); });
    startReload();
}

void AppModel::erase(const std::vector<TrashedCall>& calls) {
    setNotice(std::nullopt);
    // Each call has its own guard, so one failure does not stop the rest. If the first and third
    // of three fail, the second is still erased and the notice names the third's failure, the last
    // one set.
    for (const TrashedCall& call : calls)
        guarded([&] { CallTrash::erase(call.call.url); },
                [this](const QString& failure) { setNotice(QStringLiteral(u"Не удалил: ") + failure); });
    startReload();
}

std::optional<QString> AppModel::rename(const CallRecord& call, const QString& title) {
    std::optional<QString> refused;
    guarded(
        [&] {
            // The shown list may be older than the disk. The throw takes the sentence to the
            // failure handler, which puts it both in the notice and in the returned value.
            if (const std::optional<QString> gone = CallFolder::missing(call.url)) throw ZelmorError(*gone);
            CallLibrary::rename(call.url, title);
        },
        [&](const QString& failure) {
            refused = failure;
            setNotice(QStringLiteral(u"Не переименовал: ") + failure);
        });
    startReload();
    return refused;
}

QCoro::Task<void> AppModel::finishUnfinished(QString folder) {
    const QPointer<AppModel> self(this);
    RecorderService* recorder = recorder_.get();
    // The worker returns nothing for success, else the sentence for the notice. Success is judged
    // by reading the folder again after the recovery: a record that cannot be read counts as not
    // finished, just like one still marked so.
    QCoro::Task<std::optional<QString>> finishing = inBackground([recorder, folder]() -> std::optional<QString> {
        recorder->recoverInterrupted();
        if (std::optional<QString> gone = CallFolder::missing(folder)) return gone;
        const std::optional<CallRecord> call = CallRecord::read(folder);
        if (call && !call->unfinished) return std::nullopt;
        return CallFinisher::noRoomText(folder).value_or(QStringLiteral(u"Запись пока не дописалась, она сохранена как есть"));
    });
    const std::optional<QString> left = co_await std::move(finishing);
    if (!self) co_return;
    setNotice(left ? *left : QStringLiteral(u"Запись дописана"));
    startReload();
}

CallStatus AppModel::status(const CallRecord& call) {
    // The first match wins: unfinished, then too large unless a job is busy, then the
    // transcriber's state, then what lies on disk. A call that is too large shows as queued while
    // it waits and as failed once the job is over, even if the transcriber calls it ready.
    if (call.unfinished) return CallStatus::unfinished();
    const std::optional<CallStatus> state = transcriber().state(call.id());
    const bool busy = state && (state->kind == CallStatus::Kind::working || state->kind == CallStatus::Kind::queued);
    if (call.damage == CallRecord::Damage::tooLarge && !busy) return CallStatus::failed(CallRecord::damagedText());
    if (state) return *state;
    return call.hasTranscript ? CallStatus::ready() : CallStatus::audioOnly();
}

bool AppModel::editsHeld(const QString& folderName) {
    // A call the transcriber has no state for counts as ready; summaries and a recording's finish
    // are asked about separately.
    const CallStatus state = transcriber().state(folderName).value_or(CallStatus::ready());
    return CallStatus::holdsEdits(state, transcriber().isSummarizing(folderName), session_.isFinishing(folderName));
}

void AppModel::postJobsMoved() {
    // After the change's other receivers: the window tells the call page of it first.
    QMetaObject::invokeMethod(this, &AppModel::jobsMoved, Qt::QueuedConnection);
}

QCoro::Task<void> AppModel::editCall(QString folder, QString description, std::function<void()> operation) {
    const QPointer<AppModel> self(this);
    // Jobs are looked up by folder name, not by path.
    const QString name = QFileInfo(folder).fileName();
    // Written now, the job would write over the edit, or the edit over what the job wrote.
    while (editsHeld(name)) {
        // The signal does not say which call moved, so the condition is asked again each time:
        // when another call's job ends, this edit wakes, finds its own folder still held and waits
        // on.
        auto moved = qCoro(this, &AppModel::jobsMoved);
        co_await std::move(moved);
        // Throws instead of returning, so that the caller does not take the edit for saved.
        if (!self) throw ZelmorError(QStringLiteral(u"Программа закрывается: правка не сохранена."));
    }
    if (pageEdit) {
        // The arguments are passed without a move, because the path below still needs the
        // operation when no page takes the edit.
        if (std::optional<QCoro::Task<void>> onPage = pageEdit(name, description, operation)) {
            QCoro::Task<void> editing = std::move(*onPage);
            co_await std::move(editing);
            co_return;
        }
    }
    QCoro::Task<void> editing = inBackground([folder, operation] { CallLibrary::reversibly(folder, operation); },
                                             &CallLibrary::editThread());
    // A failed edit is thrown to the caller from here, past the reload.
    co_await std::move(editing);
    if (self) startReload();
}

// --- Recording. ---

void AppModel::startRecording(std::optional<CallApp> app, std::optional<Meeting> meeting) {
    if (!app) app = detector_->active();
    if (!meeting) {
        // The armed meeting is used only if pick accepts it for the present moment, so one armed
        // for tomorrow is not attached to a recording made today; the calendar is asked instead.
        if (armed_) meeting = CalendarWatcher::pick({*armed_}, QDateTime::currentDateTime());
        if (!meeting) meeting = calendar_->currentMeeting();
    }
    session_.start(std::move(app), std::move(meeting), calls_);
}

void AppModel::stopRecording() {
    // Goes on during a start, or during a recording that is not busy. A second stop while the
    // first is still finishing returns here, as does a stop with nothing recording.
    if (!session_.isStarting() && (!session_.isRecording() || session_.isBusy())) return;
    stop();  // nobody awaits it
}

void AppModel::toggleRecording() {
    if (session_.isRecording() || session_.isStarting()) stopRecording();
    else startRecording();
}

QCoro::Task<void> AppModel::stop() {
    // The setting is read at the stop, so a change made during the recording still counts.
    QCoro::Task<void> finishing = session_.finish(settings_.autoTranscribe());
    co_await std::move(finishing);
}

// --- Offers. ---

void AppModel::callAppStarted(const CallApp& app) {
    // During a recording the application is handed to the session and no offer is made.
    if (session_.isRecording()) {
        session_.claimApp(app);
        return;
    }
    // With detection switched off, an armed meeting still lets the offer through.
    if (!settings_.detectCalls() && !armed_) return;
    prompts_.prompt(IslandPanel::call(app), callPromptSeconds);
}

void AppModel::callAppEnded(const CallApp& app) {
    // Takes back only the offer made for this same application; other panels stay.
    if (prompts_.panel() == IslandPanel::call(app)) prompts_.show(IslandPanel::none());
    // Both times come from the clock that the session was given too, so they can be subtracted.
    // Last heard at 100, an end at 108 asks nothing and one at 112 does. It is judged once, when
    // the application ends.
    if (session_.isRecording() && session_.recordingApp() == app && clock_() - session_.themHeardAt() > callEndedQuietSeconds)
        prompts_.prompt(IslandPanel::callEnded(app), callEndedPromptSeconds);
}

void AppModel::meetingSoon(const Meeting& meeting) {
    if (session_.isRecording()) return;
    // An empty armed_ differs from every meeting, so with nothing armed only countsAsCall decides.
    // An armed meeting is offered even if it does not count as a call.
    if (!countsAsCall(meeting) && armed_ != meeting) return;
    prompts_.prompt(IslandPanel::meeting(meeting), meetingPromptSeconds);
}

// --- The views' forms. ---

QVariant AppModel::armedValue() const { return armed_ ? QVariant::fromValue(*armed_) : QVariant(); }

void AppModel::setArmed(std::optional<Meeting> meeting) { publish(this, armed_, std::move(meeting), &AppModel::armedChanged); }

// The pointer reaches into calls_ and holds only until the next reload replaces the list. Null for
// an unknown id.
const CallRecord* AppModel::callById(const QString& id) const {
    for (const CallRecord& c : calls_)
        if (c.id() == id) return &c;
    return nullptr;
}

QVariantMap AppModel::statusOf(const QString& id) {
    const CallRecord* call = callById(id);
    return call ? statusMap(status(*call)) : QVariantMap();
}

QString AppModel::renameById(const QString& id, const QString& title) {
    const CallRecord* call = callById(id);
    // Renames from a copy, so that the record does not depend on calls_ while notices go out. An
    // unknown id gives the empty string, the same as success.
    return call ? rename(CallRecord(*call), title).value_or(QString()) : QString();
}

void AppModel::reloadFromView() { startReload(); }

void AppModel::openCall(const QString& id) {
    if (const CallRecord* call = callById(id); call && openTranscript) openTranscript(*call);
}

}  // namespace zelmor
