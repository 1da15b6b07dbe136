#pragma once

#include <QPoint>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <optional>
#include <vector>

namespace zelmor {

// What the island needs to know of one screen, in global coordinates. No Linux screen reports a
// camera housing: safeTop is 0 and there are no areas beside it; the notched form stays for
// screens that would.
struct ScreenInfo {
    QRect frame;
    int safeTop = 0;                // the top safe-area inset of a screen with a camera housing
    std::optional<QRect> auxLeft;   // the parts of the top bar beside the housing
    std::optional<QRect> auxRight;
};

// The island's geometry on one screen.
struct IslandMetrics {
    bool hasNotch = false;
    QSizeF compact{260, 32};  // the closed island
    double top = 4;           // gap between the screen's top edge and the closed island
    double notchWidth = 0;

    static IslandMetrics of(const ScreenInfo& screen);
    bool operator==(const IslandMetrics&) const = default;
};

// The screen the island goes to, as an index into `screens` (-1 only when there is none): with
// ZELMOR_SCREEN "notch" the first screen with a camera housing, with any other value the first
// without; otherwise, or when none qualifies, the screen under the pointer, else the main screen,
// else the first.
int chooseScreen(const std::vector<ScreenInfo>& screens, const std::optional<QString>& env,
                 const std::optional<QPoint>& pointer, int mainScreen);

}  // namespace zelmor
