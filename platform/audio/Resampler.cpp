/*
 * Runs planar float audio through one libswresample context that the constructor sets up and the
 * destructor frees. Both sides get the same default channel layout and sample format, so only the
 * rate differs, and a negative library code becomes an AudioError.
 */
#include "Resampler.h"

#include "AudioError.h"

#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace zelmor::audio {

Resampler::Resampler(int inRate, int outRate, int channels) : inRate_(inRate), outRate_(outRate), channels_(channels) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    int rc = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_FLTP, outRate, &layout, AV_SAMPLE_FMT_FLTP, inRate, 0,
                                 nullptr);
    av_channel_layout_uninit(&layout);
    if (rc >= 0) rc = swr_init(swr_);
    // A throwing constructor never reaches the destructor, so the context is freed here first.
    if (rc < 0) {
        swr_free(&swr_);
        throw AudioError(AudioStep::convert, rc, ffmpegErrorText(rc));
    }
}

Resampler::~Resampler() { swr_free(&swr_); }

void Resampler::convert(const AudioBuffer& in, AudioBuffer& out) {
    std::vector<const uint8_t*> inPlanes(static_cast<size_t>(channels_));
    std::vector<uint8_t*> outPlanes(static_cast<size_t>(channels_));
    for (int c = 0; c < channels_; ++c) {
        inPlanes[size_t(c)] = reinterpret_cast<const uint8_t*>(in.channel(c));
        outPlanes[size_t(c)] = reinterpret_cast<uint8_t*>(out.channel(c));
    }
    // Frames that do not fit into out.frames stay buffered in the context and come out with a
    // later call.
    const int got = swr_convert(swr_, outPlanes.data(), out.frames, inPlanes.data(), in.frames);
    if (got < 0) throw AudioError(AudioStep::convert, got, ffmpegErrorText(got));
    out.setFrames(got);
}

}  // namespace zelmor::audio
