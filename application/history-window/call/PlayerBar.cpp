/*
 * Converts between seconds and points on a timeline, keeping no state. scale() is the shared
 * factor: layout() places the bars and playhead with it, and timeAt() divides by it to go back.
 * playheadAt() takes the playhead from layout() and moves it onto device pixels.
 */
#include "PlayerBar.h"

#include <algorithm>
#include <cmath>

namespace zelmor {

double PlayerBar::scale(double duration, double width) {
    // Short or unloaded calls are drawn as if they lasted a second.
    return std::max(width, 0.0) / shownLength(duration);
}

// Never below 1, so scale() can divide by it.
double PlayerBar::shownLength(double duration) { return duration <= 1 ? 1.0 : duration; }

double PlayerBar::timeAt(double x, double duration, double width) {
    const double s = scale(duration, width);
    // A timeline without width has scale 0, and each pointer position then means time 0.
    return s > 0 ? x / s : 0;
}

PlayerBar PlayerBar::layout(const std::vector<Turn>& turns, double duration, double time, double width) {
    PlayerBar out;
    const double w = std::max(width, 0.0);
    const double s = scale(duration, w);
    const double end = shownLength(duration);
    out.bars.reserve(turns.size());
    for (const Turn& t : turns) {
        const double left = std::max(s * t.start, 0.0);
        // At width 0 each bar starts at 0 and would be skipped; the second test keeps them, with
        // no width.
        if (left >= w && w > 0) continue;
        double barWidth = std::max(s * (std::min(end, t.end) - std::max(t.start, 0.0)), minBar);
        // The narrowest bar keeps its width inside the timeline by starting earlier.
        double x = std::min(left, std::max(w - minBar, 0.0));
        // With 600 points for 60 s, a turn from 59.9 to 60 s would start at 599 and be 1 wide; it
        // becomes 3 wide at 597.
        barWidth = std::min(barWidth, w - x);
        out.bars.push_back(Bar{x, std::max(barWidth, 0.0), t.speaker});
    }
    out.playhead = std::clamp(s * time, 0.0, std::max(w - playheadWidth, 0.0));
    return out;
}

double PlayerBar::playheadAt(double duration, double time, double width, double devicePixelRatio) {
    const double x = layout({}, duration, time, width).playhead;
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    // Rounded, it still ends within the timeline.
    const double last = std::floor(std::max(width - playheadWidth, 0.0) * ratio) / ratio;
    // For width 100 and ratio 1.5 the end position 97 would round to 97.33 and stick out; the
    // limit is 145 / 1.5 = 96.67.
    return std::clamp(std::round(x * ratio) / ratio, 0.0, last);
}

std::optional<int> PlayerBar::activeTurn(const std::vector<Turn>& turns, double time, bool playing) {
    if (!playing && time <= 0) return std::nullopt;
    // Ends are not looked at, so a turn stays active through the pause after it. The first hit is
    // the latest start only while turns are ordered by start.
    for (auto it = turns.rbegin(); it != turns.rend(); ++it)
        if (it->start <= time + 0.05) return it->id;
    return std::nullopt;
}

}  // namespace zelmor
