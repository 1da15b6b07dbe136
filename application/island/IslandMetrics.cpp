/*
 * Turns the facts of one screen into the closed island's geometry, and picks the island's screen
 * by trying each rule in turn until one yields an index.
 */
#include "IslandMetrics.h"

namespace zelmor {

IslandMetrics IslandMetrics::of(const ScreenInfo& screen) {
    IslandMetrics m;
    if (screen.safeTop > 0 && screen.auxLeft && screen.auxRight) {
        m.hasNotch = true;
        // The housing is what the side areas leave: 1512 less 656 and 656 is 200, so the compact
        // form is 356 wide.
        m.notchWidth = screen.frame.width() - screen.auxLeft->width() - screen.auxRight->width();
        m.compact = QSizeF(m.notchWidth + 156, screen.safeTop);
        m.top = 0;
    }
    return m;
}

int chooseScreen(const std::vector<ScreenInfo>& screens, const std::optional<QString>& env,
                 const std::optional<QPoint>& pointer, int mainScreen) {
    const int count = int(screens.size());
    if (env) {
        const bool wantNotch = *env == QLatin1String("notch");
        for (int i = 0; i < count; ++i)
            if ((screens[i].safeTop > 0) == wantNotch) return i;
    }
    if (pointer)
        for (int i = 0; i < count; ++i)
            if (screens[i].frame.contains(*pointer)) return i;
    if (mainScreen >= 0 && mainScreen < count) return mainScreen;
    return count > 0 ? 0 : -1;
}

}  // namespace zelmor
