#pragma once

#include "AudioBuffer.h"
#include "TrackClock.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct sf_private_tag;

namespace zelmor {

namespace audio {
class Resampler;
}

// Turns the buffers of one source into one continuous 16-bit CAF track at 48 kHz beside the
// track's final M4A name. Holes between buffers are padded with zero frames by the host clock, so the track
// keeps real time, also when the source's clock drifts from the host clock (TrackClock). The CAF
// header is rewritten after every write: a process that dies leaves a readable file. After a failed
// write the file is opened again at its end, and the lost time is padded. Every method may
// be called from any thread.
class TrackWriter {
public:
    // The rate of every call track: the CAF, its compression, the system audio asked for, the mix.
    static constexpr int sampleRate = 48000;
    // The CAF's samples, as the log names them.
    static constexpr const char* sampleFormat = "PCM 16 бит";

    // `url` is the final file (me.m4a or them.m4a); nothing is opened yet.
    TrackWriter(QString url, int channels);
    ~TrackWriter();
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;

    // Appends a buffer whose first frame was captured at `time` (host clock). Failures never
    // reach the caller: they are logged once and kept as lastError().
    void write(const audio::AudioBuffer& buffer, double time);
    // Fills the track with silence up to `time` (host clock), as a hole, when its source has
    // handed on nothing since its last buffer (a microphone that went and never came back).
    void padTo(double time);
    // Finishes the CAF file; every later buffer is dropped.
    void close();

    const QString& url() const { return url_; }
    QString cafPath() const { return cafPathOf(url_); }
    // "me.m4a" -> "me.caf": the file a track is recorded into before it is compressed.
    static QString cafPathOf(const QString& m4aPath);
    int channels() const { return channels_; }
    std::optional<double> firstArrival() const;
    std::optional<QString> lastError() const;
    // The last buffer could not be written (lastError() says why); the next one tries again.
    bool failing() const;
    bool closed() const;

    // Time of the track that holds padding in place of the source's sound, each second counted
    // once: holes between the source's buffers, and buffers that a failed write lost.
    struct Losses {
        double holes = 0;
        double failed = 0;
    };
    Losses losses() const;

    // Frames of the track: all this writer put into its file (the source's sound and the padding),
    // of them the padding that filled holes and the time failed writes lost, the frames added or
    // dropped to keep to the host clock, and the source's frames that failed writes lost.
    struct Totals {
        long long written = 0;
        long long padded = 0;
        long long added = 0;
        long long dropped = 0;
        long long lost = 0;
    };
    Totals totals() const;

    // Set before the first write. Both run inside the writer's lock on the delivering thread.
    std::function<void(const audio::AudioBuffer&)> onAudio;  // the converted buffer, after writing
    std::function<void(double)> onPadding;                   // seconds of a gap that was padded

private:
    const audio::AudioBuffer& convert(const audio::AudioBuffer& in);
    void openFile();
    void releaseFile();
    const audio::AudioBuffer& adjusted(const audio::AudioBuffer& buffer, long long adjust);
    void writeFrames(const audio::AudioBuffer& buffer);
    void writePadding(double seconds);

    QString url_;
    int channels_;
    mutable std::mutex mutex_;
    sf_private_tag* file_ = nullptr;
    std::unique_ptr<audio::Resampler> converter_;
    bool closed_ = false;
    TrackClock clock_{sampleRate};
    long long startFrames_ = 0;  // frames the file held when this writer first opened it
    std::optional<double> firstArrival_;
    std::optional<QString> lastError_;
    Losses losses_;
    Totals totals_;  // but for `lost`, which losses_ holds as time
    bool reopened_ = false;  // the file was opened again after a failed write
    bool failing_ = false;
    audio::AudioBuffer mixed_;
    audio::AudioBuffer mapped_;
    audio::AudioBuffer converted_;
    audio::AudioBuffer adjusted_;
    std::vector<float> interleaved_;
};

}  // namespace zelmor
