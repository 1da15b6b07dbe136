/*
 * Holds a block of audio as planes laid end to end in one vector, and converts it from and to the
 * interleaved order that AacWriter takes. The planes are found from the frame count, so frames and
 * samples have to change together, as setFrames() does.
 */
#pragma once

#include <cstddef>
#include <vector>

namespace zelmor::audio {

// A block of 32-bit float samples, one plane per channel (non-interleaved).
struct AudioBuffer {
    int sampleRate = 0;
    int channels = 0;
    int frames = 0;
    std::vector<float> samples;  // channel c occupies [c * frames, (c + 1) * frames)

    AudioBuffer() = default;
    AudioBuffer(int rate, int channelCount, int frameCount)
        : sampleRate(rate), channels(channelCount), frames(frameCount),
          samples(size_t(channelCount) * size_t(frameCount), 0.0f) {}

    // With 480 frames, channel 1 starts at sample 480. The pointer is good until samples is
    // reallocated or swapped.
    float* channel(int c) { return samples.data() + size_t(c) * size_t(frames); }
    const float* channel(int c) const { return samples.data() + size_t(c) * size_t(frames); }

    // Shrinks or grows the frame count, keeping each plane's leading samples.
    void setFrames(int count) {
        if (count == frames) return;
        // A new vector is needed because the planes move: going from 4 frames to 3, channel 1
        // starts at 3 instead of 4. Added frames are silence.
        std::vector<float> next(size_t(channels) * size_t(count), 0.0f);
        const int keep = count < frames ? count : frames;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < keep; ++i) next[size_t(c) * size_t(count) + size_t(i)] = channel(c)[i];
        samples.swap(next);
        // Set last, since channel() finds the old planes by the old count in the loop above.
        frames = count;
    }

    static AudioBuffer fromInterleaved(const float* data, int rate, int channelCount, int frameCount) {
        AudioBuffer b(rate, channelCount, frameCount);
        for (int i = 0; i < frameCount; ++i)
            for (int c = 0; c < channelCount; ++c) b.channel(c)[i] = data[size_t(i) * size_t(channelCount) + size_t(c)];
        return b;
    }

    void toInterleaved(std::vector<float>& out) const {
        out.resize(size_t(channels) * size_t(frames));
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c) out[size_t(i) * size_t(channels) + size_t(c)] = channel(c)[i];
    }
};

}  // namespace zelmor::audio
