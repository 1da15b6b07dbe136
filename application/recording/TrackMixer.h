#pragma once

#include "TrackWriter.h"

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace zelmor {

namespace audio {
class MediaDecoder;
}

// The mix of a call's two tracks, me.m4a and them.m4a, each placed at its offset from meta.json,
// as interleaved stereo 32-bit float at 48 kHz. Reads forwards from a position that can be set
// to any frame. Not thread-safe: one reader at a time.
class TrackMixer {
public:
    static constexpr int rate = TrackWriter::sampleRate;  // the tracks' own
    static constexpr int channels = 2;

    // None when neither track could be opened. A missing or damaged meta.json means offsets 0.
    static std::unique_ptr<TrackMixer> open(const QString& folder);
    ~TrackMixer();

    int trackCount() const { return int(tracks_.size()); }
    int64_t lengthFrames() const { return length_; }
    double duration() const { return double(length_) / rate; }
    int64_t position() const { return position_; }

    // Fills up to `frames` frames from the position on; returns how many, 0 at the end.
    size_t read(float* interleaved, size_t frames);
    void seek(double seconds);

    // Writes the mix as AAC in an M4A file at `destination`, replacing what is there only once
    // the new file is complete. Throws ZelmorError: "Нет аудио" when the call has no readable
    // track, or the reason the file could not be written.
    static void exportM4A(const QString& folder, const QString& destination);
    // The same on the thread pool.
    static QCoro::Task<void> exportAudio(QString folder, QString destination);

private:
    struct Track {
        std::unique_ptr<audio::MediaDecoder> decoder;
        int64_t start = 0;  // frame of the mix where the track begins
        int64_t length = 0;
    };
    TrackMixer() = default;

    std::vector<Track> tracks_;
    int64_t length_ = 0;
    int64_t position_ = 0;
    std::vector<float> scratch_;
};

}  // namespace zelmor
