#pragma once

#include <QString>
#include <cstdint>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

namespace zelmor::audio {

// Reads the first audio stream of a media file as interleaved 32-bit float at a chosen rate and
// channel count (0: the file's own), with sample-exact seeking.
class MediaDecoder {
public:
    explicit MediaDecoder(const QString& path, int outRate = 0, int outChannels = 0);  // throws AudioError
    ~MediaDecoder();
    MediaDecoder(const MediaDecoder&) = delete;
    MediaDecoder& operator=(const MediaDecoder&) = delete;

    int rate() const { return outRate_; }
    int channels() const { return outChannels_; }
    int fileChannels() const;
    // The length that the container states, in frames at rate(); -1 when it states none.
    int64_t lengthFrames() const { return length_; }
    int64_t position() const { return position_; }

    // Fills up to `frames` frames, never past lengthFrames() when it is known; returns how many,
    // 0 at the end. Throws AudioError.
    size_t read(float* interleaved, size_t frames);
    // Moves to an exact frame. Throws AudioError.
    void seek(int64_t frame);

private:
    bool decodeMore();  // false at the end
    void resetResampler();
    void push(const uint8_t** data, int count);

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* swr_ = nullptr;
    int stream_ = -1;
    int outRate_ = 0;
    int outChannels_ = 0;
    int64_t length_ = -1;
    int64_t position_ = 0;      // frames handed out
    int64_t discard_ = 0;       // frames to drop after a seek
    bool sentEnd_ = false;
    bool drained_ = false;
    bool needTimestamp_ = false;  // the next decoded frame fixes the position after a seek
    int64_t seekTarget_ = 0;
    std::vector<float> pending_;
    size_t pendingAt_ = 0;
};

}  // namespace zelmor::audio
