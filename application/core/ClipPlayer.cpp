/*
 * Decodes a WAV clip held in memory to float samples and plays it through a PulseAudio stream. The
 * stream pulls its sound through a callback that reads samples_ and channels_ and advances
 * position_, so these must not be replaced while a stream is open. A timer polls for the end of
 * the clip and closes the stream through the same stop() a caller uses.
 */
#include "ClipPlayer.h"

#include "PulsePlayback.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace zelmor {

namespace {

// Samples are interleaved floats from -1 to just under 1.
struct Pcm {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;
};

// The "fmt " and "data" chunks of a RIFF WAVE file of 16-bit integer samples.
bool readWav(const QByteArray& wav, Pcm& out) {
    const char* p = wav.constData();
    const qsizetype n = wav.size();
    if (n < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) return false;
    int bits = 0;
    // Walks the chunks and skips unknown ones. "fmt " has to come before "data", since bits is
    // still 0 until then and the data branch refuses it.
    for (qsizetype at = 12; at + 8 <= n;) {
        const quint32 size = qFromLittleEndian<quint32>(p + at + 4);
        const qsizetype body = at + 8;
        // A chunk that claims more bytes than the file holds is cut at the file's end.
        const qsizetype end = std::min<qsizetype>(n, body + qsizetype(size));
        if (std::memcmp(p + at, "fmt ", 4) == 0 && end - body >= 16) {
            if (qFromLittleEndian<quint16>(p + body) != 1) return false;  // integer PCM only
            out.channels = qFromLittleEndian<quint16>(p + body + 2);
            out.rate = int(qFromLittleEndian<quint32>(p + body + 4));
            bits = qFromLittleEndian<quint16>(p + body + 14);
        } else if (std::memcmp(p + at, "data", 4) == 0) {
            // The lower bound on channels also keeps the division below from dividing by zero.
            if (bits != 16 || out.channels < 1 || out.channels > 8 || out.rate < 1000 || out.rate > 384000) return false;
            // Rounds down to whole frames: 11 bytes of stereo hold 5 samples, of which 4 are kept.
            const qsizetype count = (end - body) / 2 / out.channels * out.channels;
            out.samples.resize(size_t(count));
            for (qsizetype i = 0; i < count; ++i)
                out.samples[size_t(i)] = float(qFromLittleEndian<qint16>(p + body + 2 * i)) / 32768.0f;
            return count > 0;
        }
        // RIFF pads odd-sized chunks with one byte: a body of 5 bytes moves on by 6.
        at = body + qsizetype(size) + (size & 1);
    }
    return false;
}

}  // namespace

ClipPlayer::ClipPlayer(QObject* parent) : QObject(parent) {
    endCheck_.setInterval(100);
    connect(&endCheck_, &QTimer::timeout, this, &ClipPlayer::checkEnd);
}

// Defined here because unique_ptr needs the complete PulsePlayback type, which the header only
// declares.
ClipPlayer::~ClipPlayer() = default;

void ClipPlayer::play(const QByteArray& wav) {
    // Comes first because an open stream may still be reading samples_. An unreadable clip
    // therefore also silences the one before it.
    stop();
    Pcm pcm;
    if (!readWav(wav, pcm)) return;
    samples_ = std::move(pcm.samples);
    channels_ = pcm.channels;
    position_ = 0;
    auto output = std::make_unique<audio::PulsePlayback>();
    try {
        output->open(pcm.rate, pcm.channels, "Zelmor: голос", [this](float* out, size_t frames) {
            // Counts in frames, copies in samples. For 1000 stereo samples (500 frames) at
            // position 400, a request for 256 frames copies 200 floats and returns 100; the next
            // returns 0.
            const size_t total = samples_.size() / size_t(channels_);
            const size_t n = std::min(frames, total - position_);
            std::copy_n(samples_.begin() + std::ptrdiff_t(position_ * size_t(channels_)), n * size_t(channels_), out);
            position_ += n;
            return n;
        });
        output->setPaused(false);
    } catch (const std::exception&) {
        return;
    }
    // Set only once the stream has opened and started, so a failure leaves isPlaying() false and
    // emits no signal.
    output_ = std::move(output);
    endCheck_.start();
    Q_EMIT playingChanged();
}

void ClipPlayer::stop() {
    if (!output_) return;
    endCheck_.stop();
    output_.reset();  // closes the stream before the samples it reads go
    Q_EMIT playingChanged();
}

void ClipPlayer::checkEnd() {
    if (output_ && output_->finished()) stop();
}

}  // namespace zelmor
