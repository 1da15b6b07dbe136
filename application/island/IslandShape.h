#pragma once

#include "IslandMetrics.h"

#include <QRect>
#include <QSizeF>
#include <vector>

namespace zelmor {

// The island as drawn in one state: a rectangle whose top corners share one radius and whose
// bottom corners share another.
struct IslandShape {
    bool visible = true;
    double width = 0, height = 0;
    double topRadius = 0, bottomRadius = 0;
    bool operator==(const IslandShape&) const = default;
};

// The shape for a state: open (any panel) a 600-wide card as tall as its content; closed the
// compact form of the screen, narrower while not recording, and only visible then when the idle
// island is wanted.
IslandShape islandShape(const IslandMetrics& m, bool panelOpen, bool recording, bool showIdleIsland,
                        double contentHeight);

// The island's window, hung from the top centre of its screen: 760 by 720 while a panel is open
// (or springs shut); while closed only as large as the closed island and its glow, since a
// software renderer draws the whole window at every frame of the glow.
inline constexpr int islandWindowWidth = 760, islandWindowHeight = 720;
QSize islandWindowSize(const IslandMetrics& m, bool open);
QRect islandWindowFrame(const QRect& screenFrame, const QSize& size);

// The part of the window that takes the pointer, in the window's device pixels at `ratio` (what
// the X shape counts): the shape's width, centred in the window's logical width, from the top
// edge down by its height and the gap above it (`extra`); empty for a shape of no size (the
// invisible island).
QRect sensitiveRect(const QSizeF& shapeSize, double extra, int windowWidth, double ratio = 1);

// A rectangle of the window's logical coordinates in its device pixels at `ratio`, grown to
// whole pixels.
QRect devicePixels(const QRectF& logical, double ratio);

// A screen as Qt gives it, in logical coordinates: its top left corner is where the X server
// has it, its size is the server's divided by the ratio.
struct ScaledScreen {
    QRect geometry;
    double ratio = 1;
};
// A point of the X server's (XInput's raw events, the pointer query) in Qt's logical
// coordinates; a point on no screen is taken as it is.
QPoint logicalPoint(QPoint device, const std::vector<ScaledScreen>& screens);

// Qt Quick's spring (SpringAnimation) fitted to the island's spring: response 0.42 s, damping
// fraction 0.82, the same overshoot and settling.
struct SpringConstants {
    double spring;
    double damping;
};
SpringConstants islandSpring();

// A spring's step response from 0 to 1: its overshoot and the time after which it stays within
// 2 % of the target.
struct StepResponse {
    double overshoot;
    double settling;
};
// The spring of a response time and a damping fraction, solved exactly.
StepResponse springResponse(double response, double dampingFraction);
// Qt Quick's SpringAnimation with these constants, stepped the way it steps (16 ms at a time).
StepResponse quickSpringResponse(const SpringConstants& constants);

}  // namespace zelmor
