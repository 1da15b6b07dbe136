#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <memory>

namespace zelmor {

namespace audio {
class PulsePlayback;
}

// Plays one short WAV clip (a voice sample of the island) through the sound server. Main thread.
class ClipPlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)
public:
    explicit ClipPlayer(QObject* parent = nullptr);
    ~ClipPlayer() override;

    // Stops what plays and plays 16-bit PCM WAV bytes from the start; a clip that does not read
    // as one, or a sound server that does not answer, plays nothing.
    Q_INVOKABLE void play(const QByteArray& wav);
    Q_INVOKABLE void stop();
    bool isPlaying() const { return output_ != nullptr; }

Q_SIGNALS:
    void playingChanged();

private:
    void checkEnd();

    std::unique_ptr<audio::PulsePlayback> output_;
    std::vector<float> samples_;  // interleaved
    size_t position_ = 0;        // frames, touched under the stream's lock
    int channels_ = 1;
    QTimer endCheck_;
};

}  // namespace zelmor
