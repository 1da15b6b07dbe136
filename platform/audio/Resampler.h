#pragma once

#include "AudioBuffer.h"

struct SwrContext;

namespace zelmor::audio {

// Changes the sample rate of planar float audio, keeping the channel count. It keeps its filter
// history from one call to the next, so a stream converted in pieces has no seams.
class Resampler {
public:
    Resampler(int inRate, int outRate, int channels);  // throws AudioError
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    int inRate() const { return inRate_; }
    int channels() const { return channels_; }

    // Converts `in` into `out` (which has this resampler's channel count and out rate; its frame
    // count is the room available and becomes the count produced). Throws AudioError.
    void convert(const AudioBuffer& in, AudioBuffer& out);

private:
    SwrContext* swr_ = nullptr;
    int inRate_;
    int outRate_;
    int channels_;
};

}  // namespace zelmor::audio
