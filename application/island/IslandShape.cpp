/*
 * Computes the island's shape, its window's size and place, and the conversions between logical
 * and device pixels, all from the arguments alone. islandWindowSize gives the size that
 * islandWindowFrame then centres on the screen, and sensitiveRect ends in devicePixels. The two
 * response functions measure overshoot and settling alike, so that an exact spring and a stepped
 * one can be compared.
 */
#include "IslandShape.h"

#include <algorithm>
#include <cmath>

namespace zelmor {

IslandShape islandShape(const IslandMetrics& m, bool panelOpen, bool recording, bool showIdleIsland,
                        double contentHeight) {
    if (panelOpen) return {true, 600, contentHeight, 0, 30};
    if (recording) {
        if (m.hasNotch) return {true, m.compact.width(), m.compact.height(), 0, 14};
        return {true, 260, 32, 16, 16};
    }
    if (m.hasNotch) return {showIdleIsland, m.notchWidth, m.compact.height(), 0, 14};
    return {showIdleIsland, 132, 32, 16, 16};
}

QSize islandWindowSize(const IslandMetrics& m, bool open) {
    if (open) return {islandWindowWidth, islandWindowHeight};
    // Room for the halo around the widest closed island (the recording tab): half its width
    // and two and a half of its blur's standard deviations, and its drop.
    constexpr int margin = 48;
    const int width = int(std::ceil(std::max(m.compact.width(), 260.0))) + 2 * margin;
    const int height = int(std::ceil(m.top + m.compact.height())) + margin;
    // An odd width gains a pixel, so that the half used for centring is whole. The default metrics
    // give 356 by 84.
    return {width + width % 2, height};
}

QRect islandWindowFrame(const QRect& screenFrame, const QSize& size) {
    // Qt's right edge is one short of x + width; the centre is the frame's middle either way.
    const int midX = screenFrame.x() + screenFrame.width() / 2;
    return {midX - size.width() / 2, screenFrame.y(), size.width(), size.height()};
}

QRect sensitiveRect(const QSizeF& shapeSize, double extra, int windowWidth, double ratio) {
    if (shapeSize.width() <= 0 || shapeSize.height() <= 0) return {};
    const double left = windowWidth / 2.0 - shapeSize.width() / 2;
    return devicePixels(QRectF(left, 0, shapeSize.width(), shapeSize.height() + extra), ratio);
}

QRect devicePixels(const QRectF& logical, double ratio) {
    if (logical.isEmpty()) return {};
    // Near edges round down and far edges up, so a partly covered pixel counts: at ratio 1.5, a
    // span from 1 to 5 becomes 1 to 8.
    const int x0 = int(std::floor(logical.left() * ratio)), y0 = int(std::floor(logical.top() * ratio));
    const int x1 = int(std::ceil(logical.right() * ratio)), y1 = int(std::ceil(logical.bottom() * ratio));
    return {x0, y0, x1 - x0, y1 - y0};
}

QPoint logicalPoint(QPoint device, const std::vector<ScaledScreen>& screens) {
    for (const ScaledScreen& s : screens) {
        const QPoint origin = s.geometry.topLeft();
        const QPoint offset = device - origin;
        // Only the offset is scaled, as the origin is the same in both systems: on a screen at x
        // 1920 with ratio 2, device x 2120 becomes 2020.
        if (offset.x() < 0 || offset.y() < 0 || offset.x() >= s.geometry.width() * s.ratio ||
            offset.y() >= s.geometry.height() * s.ratio)
            continue;
        return origin + QPoint(int(std::floor(offset.x() / s.ratio)), int(std::floor(offset.y() / s.ratio)));
    }
    return device;
}

SpringConstants islandSpring() { return {2.66, 0.31}; }

StepResponse springResponse(double response, double zeta) {
    // Holds only for a damping fraction below 1: at 1 the root is zero and is divided by below.
    const double w0 = 2 * M_PI / response, wd = w0 * std::sqrt(1 - zeta * zeta);
    StepResponse r{0, 0};
    for (double t = 0; t < 3; t += 0.0005) {
        const double x = 1 - std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t));
        r.overshoot = std::max(r.overshoot, x - 1);
        if (std::abs(x - 1) > 0.02) r.settling = t;
    }
    return r;
}

StepResponse quickSpringResponse(const SpringConstants& c) {
    StepResponse r{0, 0};
    double x = 0, v = 0, t = 0;
    for (int i = 0; i < 200; ++i) {
        // The position moves by the velocity just updated, so the order matters: with 2.66 and
        // 0.31 the first step gives v 2.66 and x 0.04256.
        v = v + c.spring * (1 - x) - c.damping * v;
        x += v * 0.016;
        t += 0.016;
        r.overshoot = std::max(r.overshoot, x - 1);
        if (std::abs(x - 1) > 0.02) r.settling = t;
    }
    return r;
}

}  // namespace zelmor
