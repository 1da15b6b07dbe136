/*
 * Maps levels and time to the glow's stroke sizes, opacities and colours, without keeping state
 * between calls.
 */
#include "GlowLayers.h"

#include <algorithm>
#include <cmath>

namespace zelmor {

GlowLayers glowLayers(float me, float them) {
    GlowLayers g;
    g.level = std::clamp(double(std::max(me, them)), 0.0, 1.0);
    // Silence leaves a 6 wide halo at opacity 0; full level gives 14 at 0.5.
    g.haloWidth = g.level * 8 + 6;
    g.haloOpacity = g.level * 0.5;
    g.rimWidth = g.level * 1.5 + 2;
    g.rimOpacity = g.level * 0.32 + 0.18;
    return g;
}

double glowTurn(double seconds) {
    // 10 seconds give 2 / 8 = 0.25; fmod keeps the sign, so -2 gives -0.25, raised to 0.75 below.
    const double turn = std::fmod(seconds, 8.0) / 8.0;
    return turn < 0 ? turn + 1 : turn;
}

const std::vector<QColor>& glowColors() {
    static const std::vector<QColor> colors = {QColor(255, 79, 216), QColor(122, 92, 255), QColor(63, 169, 255),
                                               QColor(255, 138, 61), QColor(255, 94, 126), QColor(255, 79, 216)};
    return colors;
}

}  // namespace zelmor
