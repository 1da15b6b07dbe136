/*
 * Carries a recording from start to saved call as coroutines on the main thread, with the slow
 * work on other threads. A start reads the voice library, makes the live recognizer, starts the
 * recorder and then publishes the call's state; from there a 200 ms timer polls the recorder for
 * levels and faults until the finish stops it. The finish has two parts: stopping the recorder,
 * which keeps the session busy, and saving the voices, during which a new recording may already
 * begin. Shared completions let finish and quit wait for work under way. Since the session may be
 * destroyed during a wait, the coroutines check a guarded pointer before they touch it again.
 */
#include "RecordingSession.h"

#include "Background.h"
#include "CallFolder.h"
#include "CallLibrary.h"
#include "CallRecord.h"
#include "CoreLog.h"
#include "ErrorText.h"
#include "SpeakersKit.h"
#include "TrashedCall.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <mutex>

namespace zelmor {

// The mutex covers both the reading of `session` and the posting to it. The destructor therefore
// either waits for a post under way or has already cleared the pointer when the next one looks.
struct RecordingSession::Anchor {
    std::mutex mutex;
    RecordingSession* session = nullptr;
};

namespace {

// Without microphone sound for longer than this, the microphone counts as stalled.
constexpr double micStallSeconds = 3.0;
// The tick comes every 0.2 s; one this late means the program itself stood still (stopped, in a
// debugger, swapped out), and the microphone's sound of that time is still to be read.
constexpr double lateTickSeconds = 1.0;
// Levels as readLevels gives them. `themOverMe` is a ratio rather than a level: the other side is
// shown as speaking only when it reaches that share of the microphone's level.
constexpr float themSpeaks = 0.12f, themOverMe = 0.8f, meSpeaks = 0.22f;
// In order: how long a recognized name stands for the voice heard now, how long the speaker stays
// shown through a pause, and how long other programs may play unheard before the missing sound is
// reported.
constexpr double liveNameSeconds = 5.0, speakingHoldSeconds = 0.9, missingAudioSeconds = 8.0;

// Shown for the other side when no recent name is known and the heard list does not hold exactly
// one name.
const QString other = QStringLiteral(u"Собеседник");

// A failed read leaves `voices` and `expected` empty and sets `error`, so the recording can begin
// without known voices.
struct Library {
    VoiceLibrary voices;
    std::optional<QString> error;
    std::set<QString> expected;
};

// The voice library and the names expected in the call: those of earlier calls of the series and
// the attendees, as far as the library knows them.
Library readLibrary(const VoiceLibraryFile& file, const QStringList& series, const QStringList& attendees,
                    const std::vector<CallRecord>& calls) {
    Library out;
    try {
        // An empty result is no error: the library then simply has no voices.
        if (std::optional<VoiceLibrary> loaded = file.load()) out.voices = std::move(*loaded);
    } catch (...) {
        out.error = errorText(std::current_exception());
    }
    // A set, because a name may come both from the series and from the attendees. Names without a
    // voice in the library are dropped below.
    QSet<QString> names = CallLibrary::expectedNames(series, calls);
    for (const QString& name : attendees) names.insert(name);
    for (const QString& name : names)
        if (out.voices.count(name)) out.expected.insert(name);
    return out;
}

// The library read on `pool`: not on the shared pool, where a transcription's or the call list's
// work may be queued.
QCoro::Task<Library> readVoices(const std::optional<Meeting>& meeting, std::vector<CallRecord> calls, QThreadPool& pool) {
    const QStringList series = meeting ? meeting->series : QStringList();
    const QStringList invited = meeting ? meeting->attendees : QStringList();
    // The job owns copies of all it reads. This function is no coroutine itself, so `meeting` is
    // read before it returns and need not outlive the call.
    auto reading = [file = VoiceLibraryFile::ofRecordings(), series, invited, calls = std::move(calls)] {
        return readLibrary(file, series, invited, calls);
    };
    return inBackground(std::move(reading), &pool);
}

}  // namespace

RecordingSession::RecordingSession(RecorderService& recorder, DetectorService& detector, LiveFactory makeLive,
                                   std::function<void(const char*)> playSound, std::function<double()> clock, QObject* parent)
    : QObject(parent),
      recorder_(recorder),
      detector_(detector),
      makeLive_(std::move(makeLive)),
      playSound_(std::move(playSound)),
      clock_(std::move(clock)),
      anchor_(std::make_shared<Anchor>()) {
    // Must be set before a recognizer gets its callbacks, since post drops jobs while the pointer
    // is null.
    anchor_->session = this;
    startThread_.setMaxThreadCount(1);
    startedAt_ = lastThem_ = clock_();
    // The timer is only set up here; it runs from announceStart to the beginning of runFinish.
    timer_.setInterval(200);
    connect(&timer_, &QTimer::timeout, this, &RecordingSession::tick);
    // Participants follow what they are made of.
    connect(this, &RecordingSession::heardChanged, this, &RecordingSession::participantsChanged);
    connect(this, &RecordingSession::attendeesChanged, this, &RecordingSession::participantsChanged);
}

// Cleared under the lock, so that a callback on another thread cannot post to a session that is
// being destroyed.
RecordingSession::~RecordingSession() {
    std::lock_guard lock(anchor_->mutex);
    anchor_->session = nullptr;
}

// The job is queued even when the caller is on the main thread, so it never runs inside the
// caller. The session is also the receiver of the queued call: Qt discards the call if the session
// is destroyed first, which is why the raw pointer may be captured.
void RecordingSession::post(const std::shared_ptr<Anchor>& anchor, std::function<void(RecordingSession&)> job) {
    std::lock_guard lock(anchor->mutex);
    if (RecordingSession* session = anchor->session)
        QMetaObject::invokeMethod(session, [session, job = std::move(job)] { job(*session); }, Qt::QueuedConnection);
}

// A finish gets its key only after the recorder has stopped; until then its key is empty and the
// folder's name does not match.
bool RecordingSession::isFinishing(const QString& key) const {
    return std::any_of(finishes_.begin(), finishes_.end(), [&](const auto& f) { return f->key == key; });
}

void RecordingSession::start(std::optional<CallApp> app, std::optional<Meeting> meeting, const std::vector<CallRecord>& calls) {
    if (isBusy_ || isRecording_ || quitting_) return;
    setBusy(true);
    // Set before the coroutine runs, so that a finish or a quit asked for right after this call
    // finds a start to wait for.
    starting_ = std::make_shared<Completion>();
    // Whatever gave the meeting, its texts are the calendar's: they go into the call's metadata
    // within their bounds. (An application's name is one of the detector's table.)
    if (meeting) meeting = boundedMeeting(std::move(*meeting));
    runStart(starting_, std::move(app), std::move(meeting), calls);  // nobody awaits it; quit waits for `starting_`
}

QCoro::Task<void> RecordingSession::runStart(std::shared_ptr<Completion> done, std::optional<CallApp> app,
                                             std::optional<Meeting> meeting, std::vector<CallRecord> calls) {
    const QPointer<RecordingSession> self(this);
    // Ends the promise on every way out of the coroutine, also when the session is gone. Waiters
    // wake only then, after announceStart has set isRecording_, so a finish that waited sees the
    // recording as running.
    struct Finally {
        std::shared_ptr<Completion> done;
        ~Finally() { done->promise.finish(); }
    } finally{done};

    QCoro::Task<Library> loading = readVoices(meeting, std::move(calls), startThread_);
    Library library = co_await std::move(loading);
    if (!self) co_return;
    if (quitting_) {
        // The quit came while the library was read: no recording begins.
        starting_.reset();
        setBusy(false);
        co_return;
    }
    // A library that could not be read does not stop the start; its message is also passed on to
    // announceStart.
    if (library.error) logLine(coreLog(), QStringLiteral(u"голоса: ") + *library.error);

    const std::shared_ptr<LiveSpeakers> live = makeLive(std::move(library.voices), std::move(library.expected));
    QCoro::Task<std::optional<QString>> starting = startRecorder(live);
    const std::optional<QString> failure = co_await std::move(starting);
    if (!self) co_return;
    // The session stays busy after this, so another start is still refused until the end of
    // announceStart or of the failure branch.
    starting_.reset();
    if (failure) {
        // A start that the quit ended is nothing to tell the user about.
        if (!quitting_) {
            Q_EMIT notice(failure);
            Q_EMIT startFailed();
        }
        setBusy(false);
        co_return;
    }

    // The order matters: writeStartKeys reads the title and application name that showStart sets,
    // and the recording is announced once both are in place.
    showStart(live, app, meeting);
    writeStartKeys(meeting);
    announceStart(library.error);
}

// The factory may give no recognizer; the recording then runs without live names. The callbacks
// hold the anchor, not the session, because they may come from another thread or after the
// session's end.
std::shared_ptr<LiveSpeakers> RecordingSession::makeLive(VoiceLibrary voices, std::set<QString> expected) {
    const std::shared_ptr<LiveSpeakers> live = makeLive_(std::move(voices), std::move(expected));
    if (live) {
        const std::shared_ptr<Anchor> anchor = anchor_;
        live->onNew = [anchor](NewVoice voice) { post(anchor, [voice](RecordingSession& s) { Q_EMIT s.newVoice(voice); }); };
        live->onRecognized = [anchor](QString name) { post(anchor, [name](RecordingSession& s) { s.addHeard(name); }); };
        live->onSpeaker = [anchor](std::optional<QString> name) {
            post(anchor, [name](RecordingSession& s) { s.setLiveName(name); });
        };
        live->onError = [](QString message) { logLine(coreLog(), QStringLiteral(u"голоса: ") + message); };
    }
    // A name recognized shortly before the last recording ended could otherwise still be within
    // its 5 seconds and label the new call's first voice.
    liveName_.reset();
    return live;
}

QCoro::Task<std::optional<QString>> RecordingSession::startRecorder(std::shared_ptr<LiveSpeakers> live) {
    // The recorder's thread hands every buffer to the recognizer's queue and waits for it, so
    // that audio reaches the recognizer in order.
    const std::weak_ptr<LiveSpeakers> weak = live;
    // The weak pointer keeps the recorder from holding the recognizer alive; without a recognizer
    // the buffer is skipped. Waiting for the queue also keeps the referenced buffer valid while it
    // is fed.
    Recorder::SystemAudio onAudio = [weak](const audio::AudioBuffer& buffer) {
        if (const auto l = weak.lock()) l->queue().sync([&] { l->feed(buffer); });
    };
    // Gaps pass through the same queue as the sound, so each lands between the buffers before and
    // after it.
    Recorder::SystemGap onGap = [weak](double seconds) {
        if (const auto l = weak.lock()) l->queue().sync([&] { l->pad(seconds); });
    };
    std::optional<QString> failure;
    try {
        QCoro::Task<QString> starting = recorder_.start(std::move(onAudio), std::move(onGap));
        // The returned folder is not needed here: runFinish asks the recorder for it after the
        // stop.
        [[maybe_unused]] const QString folder = co_await std::move(starting);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    co_return failure;
}

void RecordingSession::showStart(const std::shared_ptr<LiveSpeakers>& live, const std::optional<CallApp>& app,
                                 const std::optional<Meeting>& meeting) {
    live_ = live;
    // All clocks begin once the recorder runs. The time spent starting is thus not counted as
    // elapsed, does not make the first tick late and does not use up the microphone's 3 seconds.
    startedAt_ = lastThem_ = lastTick_ = resumedAt_ = clock_();
    publish(this, elapsed_, 0, &RecordingSession::elapsedChanged);
    recordingApp_ = app;
    std::optional<QString> shownApp;
    // In a browser the meeting's service says more than the browser's name. A browser call without
    // a known service shows the browser, and a meeting without an application shows its service,
    // if any.
    if (app) shownApp = app->isBrowser && meeting && meeting->service ? *meeting->service : app->name;
    else if (meeting) shownApp = meeting->service;
    publish(this, appName_, shownApp, &RecordingSession::appNameChanged);
    publish(this, title_, meeting ? meeting->title : CallRecord::defaultTitle(QDateTime::currentDateTime()),
           &RecordingSession::titleChanged);
    setAttendees(meeting ? meeting->attendees : QStringList());
    setHeard({});
    publish(this, themSpoke_, false, &RecordingSession::themSpokeChanged);
    Q_EMIT beginning();
}

// The keys are handed over before the metadata is written, so that the first write contains them.
// Without a meeting its part stays empty.
void RecordingSession::writeStartKeys(const std::optional<Meeting>& meeting) {
    CallStartKeys keys{title_, appName_, std::nullopt};
    if (meeting) keys.meeting = CallStartKeys::Meeting{meeting->id, meeting->attendees, meeting->series};
    recorder_.setStartKeys(keys);
    recorder_.writeMeta(QLatin1String(CallFolder::recordingName));
}

void RecordingSession::announceStart(const std::optional<QString>& libraryError) {
    // Published before `started`, so that its receivers already see a running recording.
    publish(this, isRecording_, true, &RecordingSession::isRecordingChanged);
    Q_EMIT started();
    timer_.start();
    if (playSound_) playSound_("message");
    // The damaged library's message stays where the user sees it, after the panel has closed.
    if (libraryError) Q_EMIT notice(libraryError);
    else if (std::optional<QString> late = recorder_.startNotice()) Q_EMIT notice(late);
    setBusy(false);
}

QCoro::Task<void> RecordingSession::finish(bool transcribe) {
    // A copy, because runStart resets the member before the wait ends. If the start failed,
    // isRecording_ is false and the check below ends this call.
    if (const std::shared_ptr<Completion> start = starting_) {
        // Asked for while the start runs: the user's stop is not lost.
        const QPointer<RecordingSession> self(this);
        QFuture<void> started = start->future;
        co_await started;
        if (!self) co_return;
    }
    // Callers during the stop share one completion, and the first caller's `transcribe` holds for
    // all. After the stop this is empty again: a call made while the voices are being saved
    // returns at once unless a new recording runs, and quit covers that time through finishes_.
    std::shared_ptr<Completion> done = stopping_;
    if (!done) {
        if (!isRecording_) co_return;
        done = stopping_ = std::make_shared<Completion>();
        finishes_.push_back(done);
        runFinish(done, transcribe);  // every caller awaits `done`
    }
    QFuture<void> ended = done->future;
    co_await ended;
}

QCoro::Task<void> RecordingSession::runFinish(std::shared_ptr<Completion> done, bool transcribe) {
    const QPointer<RecordingSession> self(this);
    // The finish leaves the list before its promise ends, so the loop in quit no longer finds it
    // there when it wakes.
    struct Finally {
        std::shared_ptr<Completion> done;
        QPointer<RecordingSession> session;
        ~Finally() {
            if (session) session->finishes_.remove(done);
            done->promise.finish();
        }
    } finally{done, self};

    setBusy(true);
    // Stopped first, so that no tick takes the recorder's shutdown for a stalled microphone.
    timer_.stop();
    std::optional<QString> warning;
    try {
        QCoro::Task<std::optional<QString>> stopping = recorder_.stop();
        std::optional<QString> returned = co_await std::move(stopping);
        warning = std::move(returned);
    } catch (...) {
        // An exception from the stop is treated like a returned warning: the rest of the finish
        // runs either way.
        warning = errorText(std::current_exception());
    }
    if (!self) co_return;
    publish(this, isRecording_, false, &RecordingSession::isRecordingChanged);
    publish(this, speaking_, std::optional<QString>(), &RecordingSession::speakingChanged);
    publish(this, micStalled_, false, &RecordingSession::micStalledChanged);
    publish(this, micGone_, false, &RecordingSession::micGoneChanged);
    publish(this, noSystemAudio_, false, &RecordingSession::noSystemAudioChanged);
    setWriteProblem(std::nullopt);
    playingSince_.reset();
    // The folder and the recognizer are taken into locals now, because a new recording may start
    // during the waits below and replace both.
    const QString folder = recorder_.folder();
    const std::shared_ptr<LiveSpeakers> live = std::move(live_);
    live_.reset();
    Q_EMIT stopped(warning.has_value());
    if (warning) Q_EMIT notice(warning);
    if (playSound_) playSound_("complete");
    // From here a new recording may start, while this finish stays in finishes_ until the voices
    // are saved.
    stopping_.reset();
    setBusy(false);
    // Without a folder there is no call to save, and `finished` is not emitted.
    if (folder.isEmpty()) co_return;
    done->key = QFileInfo(folder).fileName();

    if (live) {
        try {
            QCoro::Task<Report> finishing = live->finish();
            const Report report = co_await std::move(finishing);
            // A report without segments leaves no file behind.
            if (!report.segments.empty()) {
                QCoro::Task<void> saving = inBackground(
                    [report, file = QString(folder + QLatin1Char('/') + QLatin1String(SpeakersKit::callFileName))] {
                        SpeakersKit::savePrivate(report, file);
                    });
                co_await std::move(saving);
            }
        } catch (...) {
            // Lost voices do not lose the call: the user is told, and `finished` still follows.
            if (self) Q_EMIT notice(QStringLiteral(u"Не сохранил голоса: ") + errorText(std::current_exception()));
        }
        if (!self) co_return;
    }
    // A quit finishes without transcription, also a stop that was asked for before it.
    // A call the stop could not finish (a full disk) has no compressed tracks to transcribe yet.
    const bool waiting = QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(CallFolder::me.caf)) ||
                         QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(CallFolder::them.caf));
    Q_EMIT finished(folder, transcribe && !quitting_ && !waiting);
}

QCoro::Task<void> RecordingSession::quit() {
    // Set before the first wait: it refuses new starts, ends one that is still reading the library
    // and turns off transcription for finishes that have not yet reported.
    quitting_ = true;
    const QPointer<RecordingSession> self(this);
    if (const std::shared_ptr<Completion> start = starting_) {
        // A start under way ends at once rather than when the sound server answers; one that had
        // got through already is finished below like any recording.
        recorder_.cancelStart();
        QFuture<void> started = start->future;
        co_await started;
        if (!self) co_return;
    }
    QCoro::Task<void> finishing = finish(false);
    co_await std::move(finishing);
    if (!self) co_return;
    // Several finishes may be open, as a recording can begin while an earlier one is being saved.
    // Each removes itself, so the front is read anew every time; the future is copied because its
    // list entry goes.
    while (!finishes_.empty()) {
        QFuture<void> ended = finishes_.front()->future;
        co_await ended;
        if (!self) co_return;
    }
}

void RecordingSession::tick() {
    const double now = clock_();
    // With ticks at 100 and then 107, resumedAt_ becomes 107. The microphone, last fed at 100, is
    // not stalled at once but only if nothing has come by a little after 110.
    if (now - lastTick_ > lateTickSeconds) resumedAt_ = now;
    lastTick_ = now;
    // A track that cannot be written is no fault of its device: nothing is reopened for it.
    setWriteProblem(recorder_.writeProblem());
    const int seconds = int(now - startedAt_);
    // Whole seconds change about once in five ticks, which limits the check of the system's sound
    // and the metadata to that pace. The metadata is written at 10, 20 and so on; if a delay skips
    // such a second, the next multiple of ten writes it.
    if (seconds != elapsed_) {
        publish(this, elapsed_, seconds, &RecordingSession::elapsedChanged);
        checkSystemAudio();
        if (seconds % 10 == 0) recorder_.writeMeta(QLatin1String(CallFolder::recordingName));
    }
    // Measured from the program's own return too: its stall is no fault of the microphone.
    const bool stalled = !writeProblem_ && now - std::max(recorder_.meFedAt(), resumedAt_) > micStallSeconds;
    publish(this, micStalled_, stalled, &RecordingSession::micStalledChanged);
    publish(this, micGone_, stalled && recorder_.micMissing(), &RecordingSession::micGoneChanged);
    // Repeated on every tick while the stall lasts.
    if (stalled) recorder_.checkMic();

    const auto [me, them] = recorder_.readLevels();
    std::optional<QString> speaker;
    if (them > themSpeaks) {
        // Counted as heard even when the microphone is louder and the other side is not shown as
        // speaking.
        lastThem_ = now;
        // With `them` at 0.3 and `me` at 0.3 the bar is 0.24, so the other side speaks. With `me`
        // at 0.5 it is 0.4, so the user is shown instead.
        if (them >= themOverMe * me) {
            if (liveName_ && now - liveName_->second < liveNameSeconds) speaker = liveName_->first;
            else if (heard_.size() == 1) speaker = heard_.first();
            else speaker = other;
        }
    }
    if (!speaker && me > meSpeaks) speaker = QStringLiteral(u"Я");
    if (!speaker) {
        // A pause of up to 0.9 s between words leaves the speaker shown, so the display does not
        // flicker.
        if (speaking_ && now - lastVoice_ > speakingHoldSeconds) publish(this, speaking_, std::optional<QString>(), &RecordingSession::speakingChanged);
        return;
    }
    lastVoice_ = now;
    publish(this, speaking_, speaker, &RecordingSession::speakingChanged);
    // Stays true until the next recording starts.
    if (*speaker != QStringLiteral(u"Я")) publish(this, themSpoke_, true, &RecordingSession::themSpokeChanged);
}

void RecordingSession::setWriteProblem(std::optional<QString> problem) {
    // Worked out before the field changes. Only the step from no problem to a problem is logged
    // and signalled; a different text while the problem lasts just updates what is shown.
    const bool began = problem && !writeProblem_;
    if (began) logLine(coreLog(), *problem);
    else if (!problem && writeProblem_) logLine(coreLog(), QStringLiteral(u"запись на диск снова идёт"));
    publish(this, writeProblem_, std::move(problem), &RecordingSession::writeProblemChanged);
    if (began) Q_EMIT writesFailing();
}

// Reports missing sound only while another program is playing, since a silent call is no fault.
void RecordingSession::checkSystemAudio() {
    if (recorder_.heardThem()) {
        publish(this, noSystemAudio_, false, &RecordingSession::noSystemAudioChanged);
        playingSince_.reset();
        return;
    }
    const std::vector<audio::AudioProcess> processes = detector_.audioProcesses();
    const bool playing = std::any_of(processes.begin(), processes.end(),
                                     [](const audio::AudioProcess& p) { return p.output && !p.own; });
    if (!playing) {
        // A pause in playback starts the 8 seconds afresh, but a report already shown stays until
        // the other side is heard or the recording stops.
        playingSince_.reset();
        return;
    }
    const double now = clock_();
    // Playing first seen at 20 is reported at 29, when 9 exceeds the limit, but not yet at 28.
    if (!playingSince_) playingSince_ = now;
    // While nothing can be written the track hears nothing either, whatever its device gives.
    if (!noSystemAudio_ && !writeProblem_ && now - *playingSince_ > missingAudioSeconds)
        publish(this, noSystemAudio_, true, &RecordingSession::noSystemAudioChanged);
}

std::vector<Participant> RecordingSession::participants() const {
    std::vector<Participant> out;
    for (const QString& name : heard_) out.push_back({name, true});
    for (const QString& name : attendees_)
        if (!heard_.contains(name)) out.push_back({name, false});
    return out;
}

void RecordingSession::claimApp(const CallApp& app) {
    // Fills only an empty place, and leaves the shown application name as it was.
    if (!recordingApp_) recordingApp_ = app;
}

void RecordingSession::addHeard(const QString& name) {
    // Keeps the names unique; tick relies on the list's size to tell that just one voice is known.
    if (heard_.contains(name)) return;
    setHeard(heard_ + QStringList{name});
}

// The new name takes the label's place in the order. Renaming A to B in the list A, B gives just
// B: the first entry is replaced and the old B is left out.
void RecordingSession::renameHeard(const QString& label, const QString& name) {
    QStringList heard;
    for (const QString& entry : heard_) {
        if (entry == name) continue;
        heard << (entry == label ? name : entry);
    }
    setHeard(heard);
}

void RecordingSession::setAttendees(QStringList attendees) {
    publish(this, attendees_, std::move(attendees), &RecordingSession::attendeesChanged);
}

void RecordingSession::setLiveName(const std::optional<QString>& name) {
    // None does not erase the last name, which instead runs out after its 5 seconds. The time is
    // that of this call on the main thread.
    if (name) liveName_ = std::pair(*name, clock_());
}

}  // namespace zelmor
