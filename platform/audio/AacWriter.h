#pragma once

#include <QString>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace zelmor::audio {

// Writes AAC (FFmpeg's native encoder) into an M4A file from interleaved 32-bit float audio.
class AacWriter {
public:
    // Throws AudioError. The file is created at once.
    AacWriter(const QString& path, int rate, int channels, long bitRate);
    ~AacWriter();  // closes an unfinished file as it is
    AacWriter(const AacWriter&) = delete;
    AacWriter& operator=(const AacWriter&) = delete;

    void write(const float* interleaved, size_t frames);  // throws AudioError
    void finish();                                        // throws AudioError

private:
    void release();
    void encode(bool flush);
    void drain();

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int channels_ = 0;
    int frameSize_ = 1024;
    long long pts_ = 0;
    bool headerWritten_ = false;
    bool finished_ = false;
    std::vector<float> pending_;  // interleaved frames not yet encoded
};

}  // namespace zelmor::audio
