#pragma once

#include "AudioBuffer.h"
#include "TestSupport.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <vector>

namespace zelmor::test {

audio::AudioBuffer toneBuffer(int rate, int channels, int frames, double freq = 440, float amplitude = 0.5f);

struct CafContent {
    bool opened = false;
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved
    long long frames() const { return channels ? (long long)samples.size() / channels : 0; }
};
CafContent readSoundFile(const QString& path);

// A stored track made the way the recorder makes one: written, closed and compressed.
void makeTrack(const QString& folder, const QString& name, int channels, double seconds, double freq = 440);

nlohmann::json readJson(const QString& path);

// Waits with the event loop running, up to a hang guard, until `done` holds.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000);

}  // namespace zelmor::test
