/*
 * Lays items out in one pass with a running cursor, tracking the tallest item of the current row
 * and the widest row.
 */
#include "FlowPlacement.h"

#include <algorithm>

namespace zelmor {

FlowPlacement placeFlow(const std::vector<QSizeF>& items, double spacing, double width) {
    FlowPlacement out;
    double x = 0, y = 0, rowHeight = 0, widest = 0;
    for (const QSizeF& item : items) {
        // With width 100 and spacing 10, items 60 and 40 wide need 110, so the second wraps.
        if (x > 0 && width < x + item.width()) {
            y += rowHeight + spacing;
            rowHeight = 0;
            x = 0;
        }
        out.positions.emplace_back(x, y);
        x += item.width() + spacing;
        widest = std::max(widest, x - spacing);
        rowHeight = std::max(rowHeight, item.height());
    }
    out.size = QSizeF(widest, y + rowHeight);
    return out;
}

}  // namespace zelmor
