#pragma once

#include "Turn.h"

#include <QString>
#include <optional>
#include <vector>

namespace zelmor {

// What the player bar draws, worked out from the player and the turns so that the view only
// places rectangles.
struct PlayerBar {
    struct Bar {
        double x = 0;
        double width = 0;
        QString speaker;

        bool operator==(const Bar&) const = default;
    };

    static constexpr double minBar = 3;       // the narrowest turn bar
    static constexpr double playheadWidth = 3;

    std::vector<Bar> bars;  // in turn order: a later one covers an earlier one
    double playhead = 0;    // left edge of the playhead

    // The timeline of `width` points for a player of `duration` seconds at `time`. Everything lies
    // within the bar: with no sound loaded (duration 0) the scale is one second to the width, and
    // a turn that starts beyond the scale's end is not drawn rather than drawn outside.
    static PlayerBar layout(const std::vector<Turn>& turns, double duration, double time, double width);
    // The length the timeline stands for: the duration, but at least one second.
    static double shownLength(double duration);
    // Points per second of that timeline.
    static double scale(double duration, double width);
    // The playhead's left edge on whole device pixels of that ratio: a time that does not move it
    // by one gives the same value, so the view draws no frame for it.
    static double playheadAt(double duration, double time, double width, double devicePixelRatio);
    // The time a pointer at `x` of the timeline asks for; the player clamps it to its length.
    static double timeAt(double x, double duration, double width);

    // The turn being played: scanning from the last, the first that starts at most 0.05 s after
    // `time`; none while the player is paused at 0 or no turn starts that early.
    static std::optional<int> activeTurn(const std::vector<Turn>& turns, double time, bool playing);
};

}  // namespace zelmor
