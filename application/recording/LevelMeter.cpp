#include "LevelMeter.h"

#include "HostClock.h"

#include <algorithm>
#include <cmath>

namespace zelmor {

namespace {

// The meter's floor: sound at or below it shows as level 0. The level rises from there to full
// across meterSpanDb.
constexpr float meterFloorDb = -50.0f;
constexpr float meterSpanDb = 36.0f;
// The floor as a root mean square.
const float meterFloorRms = std::pow(10.0f, meterFloorDb / 20.0f);

}  // namespace

LevelMeter::LevelMeter(std::function<double()> clock)
    : clock_(clock ? std::move(clock) : std::function<double()>(&audio::hostClockNow)) {}

void LevelMeter::reset() {
    std::lock_guard lock(mutex_);
    const double now = clock_();
    me_ = State{0, 0, now, now};
    them_ = State{0, 0, now, now};
    heardThem_ = false;
}

void LevelMeter::feed(Channel channel, float rms, bool ours) {
    std::lock_guard lock(mutex_);
    // The other side is heard from what the meter would show at all (above its floor), never
    // from noise or from our own sounds.
    if (channel == Channel::them && rms > meterFloorRms && !ours) heardThem_ = true;
    const float db = 20.0f * std::log10(std::max(rms, 0.000001f));
    State& s = channel == Channel::me ? me_ : them_;
    s.target = std::clamp((db - meterFloorDb) / meterSpanDb, 0.0f, 1.0f);
    s.fedAt = clock_();
}

std::pair<float, float> LevelMeter::read() {
    std::lock_guard lock(mutex_);
    const double now = clock_();
    for (State* s : {&me_, &them_}) {
        const float goal = now - s->fedAt > 0.4 ? 0.0f : s->target;
        s->value += (goal - s->value) * float(1.0 - std::exp(-(now - s->readAt) / 0.15));
        s->readAt = now;
    }
    return {me_.value, them_.value};
}

double LevelMeter::meFedAt() const {
    std::lock_guard lock(mutex_);
    return me_.fedAt;
}

bool LevelMeter::heardThem() const {
    std::lock_guard lock(mutex_);
    return heardThem_;
}

float LevelMeter::rms(const audio::AudioBuffer& buffer) {
    if (buffer.frames <= 0 || buffer.channels <= 0) return 0;
    const float* s = buffer.channel(0);
    double sum = 0;
    for (int i = 0; i < buffer.frames; ++i) sum += double(s[i]) * double(s[i]);
    return float(std::sqrt(sum / buffer.frames));
}

}  // namespace zelmor
