#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

namespace zelmor {

namespace audio {
class PulsePlayback;
}
class TrackMixer;

// Plays a stored call with both tracks together, each at its offset. Lives on the main thread;
// the views follow time, playing and duration.
class CallPlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(double time READ time NOTIFY timeChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
public:
    explicit CallPlayer(QObject* parent = nullptr);
    ~CallPlayer() override;

    double time() const { return time_; }
    bool playing() const { return playing_; }
    double duration() const { return duration_; }
    bool loaded() const { return output_ != nullptr; }

    // Replaces whatever was loaded by the call's mix, paused at 0. A call without a readable
    // track loads nothing.
    QCoro::Task<void> load(QString folder);
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void seek(double seconds);
    Q_INVOKABLE void stop();

    // The mix of a call's tracks, built on the thread pool; none when neither track is readable.
    static QCoro::Task<std::shared_ptr<TrackMixer>> composition(QString folder);

Q_SIGNALS:
    void timeChanged();
    void playingChanged();
    void durationChanged();

private:
    void observe();
    void setTime(double t);
    void setPlaying(bool p);
    void setDuration(double d);

    double time_ = 0;
    bool playing_ = false;
    double duration_ = 0;
    double base_ = 0;  // where the output's count of played seconds starts
    unsigned long long generation_ = 0;
    std::shared_ptr<TrackMixer> mixer_;
    std::shared_ptr<audio::PulsePlayback> output_;
    QTimer observer_;
};

}  // namespace zelmor
