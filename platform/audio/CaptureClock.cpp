#include "CaptureClock.h"

#include <algorithm>
#include <cmath>

namespace zelmor::audio {

CaptureClock::Stamp CaptureClock::stamp(double now, int frames) {
    double seconds = double(frames) / rate_;
    const double latest = now - seconds;
    if (checkFrom_ && anchor_) {
        if (counted_ - *checkFrom_ >= rate_) {
            checkFrom_.reset();
        } else if (latest - (*anchor_ + double(counted_) / rate_ + correction_ + pulled_) > early) {
            checkFrom_.reset();
            anchor_.reset();
        }
    }
    if (!anchor_) {
        // The rate found so far still holds; the points belong to the old anchor.
        anchor_ = latest;
        counted_ = 0;
        correction_ = 0;
        pulled_ = 0;
        points_.clear();
        earliest_.reset();
        blockFrom_ = 0;
        catchUp_.reset();
    }
    const double x = double(counted_) / rate_;
    double time = *anchor_ + x + correction_ + pulled_;
    int drop = 0;
    if (time > latest) {
        if (time - latest > early && counted_ >= rate_) {
            drop = int(std::min<long long>(frames, std::llround((time - latest) * rate_)));
            frames -= drop;
            seconds = double(frames) / rate_;
        } else {
            pulled_ -= time - latest;
            time = latest;
        }
    }

    // How late, against the count alone, this buffer came in.
    const Point arrival{x + seconds, now - (*anchor_ + x + seconds)};
    if (catchUp_ && !catchUp_->readFrom) catchUp_->readFrom = now;
    if (catchUp_ && (arrival.late <= catchUp_->late + early || now - *catchUp_->readFrom > window / 4)) {
        // Read as it comes in again: the next block begins here.
        catchUp_.reset();
        earliest_.reset();
        blockFrom_ = arrival.x;
    }
    if (!catchUp_ && (!earliest_ || arrival.late < earliest_->late)) earliest_ = arrival;
    if (!catchUp_ && arrival.x - blockFrom_ >= block) {
        points_.push_back(*earliest_);
        earliest_.reset();
        blockFrom_ = arrival.x;
        fit();
    }

    correction_ += rateError_ * seconds;
    counted_ += frames;
    return {time, drop};
}

void CaptureClock::behind() {
    if (!anchor_) return;
    std::optional<double> late;
    if (!points_.empty()) late = points_.back().late;
    if (earliest_ && (!late || earliest_->late < *late)) late = earliest_->late;
    if (!late) return;
    catchUp_ = CatchUp{*late, std::nullopt};
    earliest_.reset();
}

std::optional<double> CaptureClock::timeOf(long long ahead) const {
    if (!anchor_) return std::nullopt;
    return *anchor_ + double(counted_ + ahead) / rate_ + correction_ + pulled_;
}

// The slope of the earliest arrivals over the window, leaving out the stream's first block,
// where it is still settling.
void CaptureClock::fit() {
    while (points_.size() > 1 && points_.back().x - points_[1].x > window) points_.erase(points_.begin() + 1);
    if (points_.size() < 3 || points_.back().x - points_[1].x < settle) return;
    const bool first = !followed_;
    followed_ = true;
    double sx = 0, sy = 0;
    const double n = double(points_.size() - 1);
    for (size_t i = 1; i < points_.size(); ++i) {
        sx += points_[i].x;
        sy += points_[i].late;
    }
    double sxy = 0, sxx = 0;
    for (size_t i = 1; i < points_.size(); ++i) {
        const double dx = points_[i].x - sx / n;
        sxy += dx * (points_[i].late - sy / n);
        sxx += dx * dx;
    }
    if (sxx > 0) rateError_ = std::clamp(sxy / sxx, -maxDrift, maxDrift);
    // A slow device fell behind while its rate was still unknown; a fast one cannot run ahead,
    // the bound has kept it back all along.
    if (first && rateError_ > 0) correction_ += rateError_ * points_.back().x;
}

}  // namespace zelmor::audio
