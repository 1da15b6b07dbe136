#pragma once

#include <QString>
#include <cstdio>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace zelmor::audio {

// Writes AAC (FFmpeg's native encoder) into an M4A file from interleaved 32-bit float audio.
//
// An M4A muxer keeps an index entry for every packet until its trailer is written, so a writer
// kept open for hours grows by tens of megabytes. With a `draft`, the packets go to that file as
// raw AAC (ADTS frames) while they come, and finish() puts them into the M4A in one pass: the
// same file as without a draft, made at the end, with the writer's memory flat until then.
class AacWriter {
public:
    // Throws AudioError. The file (or the draft) is created at once.
    AacWriter(const QString& path, int rate, int channels, long bitRate, const QString& draft = {});
    ~AacWriter();  // closes an unfinished file as it is
    AacWriter(const AacWriter&) = delete;
    AacWriter& operator=(const AacWriter&) = delete;

    void write(const float* interleaved, size_t frames);  // throws AudioError
    // Throws AudioError; on success a draft is gone.
    void finish();

private:
    // A packet whose time or length is not the one that follows from the one before.
    struct Irregular {
        long long index, pts, duration;
        int flags;
    };

    void release();
    void encode(bool flush);
    void drain();
    void openMuxer();
    void toDraft(const AVPacket& packet);
    void muxDraft();

    const QString path_;
    const QString draft_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::FILE* draftFile_ = nullptr;
    int channels_ = 0;
    int frameSize_ = 1024;
    long long pts_ = 0;
    bool finished_ = false;
    std::vector<float> pending_;  // interleaved frames not yet encoded
    // What the draft's frames need to be packets again; all but a few follow from the first.
    long long packets_ = 0;
    long long firstPts_ = 0, nextPts_ = 0;
    int regularFlags_ = 0;
    std::vector<Irregular> irregular_;
};

}  // namespace zelmor::audio
