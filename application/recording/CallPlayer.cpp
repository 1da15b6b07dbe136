/*
 * Opens a call's mix and its output stream in the background, then installs both on the player.
 * While they are loaded, a 100 ms timer turns the output's played seconds into the time the views
 * follow and pauses at the end. Loading and destruction both go through the same reset, which also
 * invalidates a load still in flight.
 */
#include "CallPlayer.h"

#include "AudioError.h"
#include "Background.h"
#include "PulsePlayback.h"
#include "RecordingLog.h"
#include "SoundErrorText.h"
#include "TrackMixer.h"

#include <QPointer>
#include <algorithm>

namespace zelmor {

CallPlayer::CallPlayer(QObject* parent) : QObject(parent) {
    observer_.setInterval(100);
    connect(&observer_, &QTimer::timeout, this, &CallPlayer::observe);
}

CallPlayer::~CallPlayer() { stop(); }

QCoro::Task<std::shared_ptr<TrackMixer>> CallPlayer::composition(QString folder) {
    auto job = [folder]() -> std::shared_ptr<TrackMixer> { return TrackMixer::open(folder); };
    QCoro::Task<std::shared_ptr<TrackMixer>> task = inBackground(std::move(job));
    co_return co_await std::move(task);
}

QCoro::Task<void> CallPlayer::load(QString folder) {
    stop();
    // Taken after stop() has raised it, so it differs after the await exactly when another load or
    // stop ran meanwhile.
    const auto generation = generation_;
    // Tested before generation_ below, because a deleted player's members must not be read.
    QPointer<CallPlayer> self(this);
    struct Loaded {
        std::shared_ptr<TrackMixer> mixer;
        std::shared_ptr<audio::PulsePlayback> output;
    };
    // Captures the folder alone, not `this`: the player may be destroyed while the job runs.
    auto job = [folder] {
        Loaded l;
        l.mixer = TrackMixer::open(folder);
        if (!l.mixer) return l;
        auto output = std::make_shared<audio::PulsePlayback>();
        // The callback holds a bare pointer, so the output has to be closed before the mixer is
        // released; stop() keeps that order.
        TrackMixer* mixer = l.mixer.get();
        try {
            output->open(TrackMixer::rate, TrackMixer::channels, "Zelmor: запись звонка",
                         [mixer](float* out, size_t frames) { return mixer->read(out, frames); });
            logLine(recordingLog(), QStringLiteral(u"проигрыватель: поток открыт на ") +
                                        openedOnText(output->deviceName(), output->deviceDescription(),
                                                     TrackMixer::rate, TrackMixer::channels));
            l.output = std::move(output);
        } catch (const audio::AudioError& e) {
            logLine(recordingLog(), QStringLiteral("проигрыватель: ") + QString::fromUtf8(e.what()));
        }
        return l;
    };
    QCoro::Task<Loaded> task = inBackground(std::move(job));
    Loaded loaded = co_await std::move(task);
    // Another load or an unload came first, or the player is gone: drop this one.
    if (!self || generation != generation_ || !loaded.output) {
        if (loaded.output) loaded.output->close();
        co_return;
    }
    mixer_ = std::move(loaded.mixer);
    output_ = std::move(loaded.output);
    base_ = 0;
    setTime(0);
    setDuration(mixer_->duration());
    observer_.start();
}

void CallPlayer::toggle() {
    if (!output_) return;
    if (playing_) {
        output_->setPaused(true);
        setPlaying(false);
        return;
    }
    // Play at the end starts over: in a 60 s call, from 59.9 s on.
    if (time_ >= duration_ - 0.1) seek(0);
    output_->setPaused(false);
    setPlaying(true);
}

void CallPlayer::seek(double seconds) {
    const double t = std::clamp(seconds, 0.0, duration_);
    setTime(t);
    if (!output_) return;
    // The mixer moves inside the restart, and base_ then carries the new start: 2 s played after a
    // seek to 30 show as 32.
    output_->restart([&] { mixer_->seek(t); });
    base_ = t;
}

void CallPlayer::stop() {
    // Raised even with nothing loaded, so that a load still opening its stream is dropped when it
    // returns.
    ++generation_;
    observer_.stop();
    if (output_) {
        output_->setPaused(true);
        output_->close();
    }
    output_.reset();
    mixer_.reset();
    base_ = 0;
    setTime(0);
    setPlaying(false);
    setDuration(0);
}

void CallPlayer::observe() {
    if (!output_) return;
    const double t = std::min(duration_, base_ + output_->playedSeconds());
    setTime(t);
    // Falls within the 0.1 s that toggle() treats as the end, so the next play begins at 0.
    if (playing_ && t >= duration_ - 0.05) {
        output_->setPaused(true);
        setPlaying(false);
    }
}

void CallPlayer::setTime(double t) {
    if (t == time_) return;
    time_ = t;
    Q_EMIT timeChanged();
}

void CallPlayer::setPlaying(bool p) {
    if (p == playing_) return;
    playing_ = p;
    Q_EMIT playingChanged();
}

void CallPlayer::setDuration(double d) {
    if (d == duration_) return;
    duration_ = d;
    Q_EMIT durationChanged();
}

}  // namespace zelmor
