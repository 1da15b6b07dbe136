#pragma once

#include <QColor>
#include <vector>

namespace zelmor {

// The two strokes of the recording glow for the louder of the two levels (0...1): a wide
// blurred halo moved down a little, and a thin rim.
struct GlowLayers {
    double level = 0;
    double rimWidth = 2, rimOpacity = 0.18;
    double haloWidth = 6, haloOpacity = 0;
    // The halo's blur radius, taken as two standard deviations of a Gaussian, and its drop.
    static constexpr double haloBlur = 12, haloDrop = 4;
    bool operator==(const GlowLayers&) const = default;
};
GlowLayers glowLayers(float me, float them);

// Where the angular gradient starts, as a fraction of a turn: once round every 8 seconds.
double glowTurn(double seconds);

// The gradient's colours in order; the last repeats the first so that it closes without a seam.
const std::vector<QColor>& glowColors();

}  // namespace zelmor
