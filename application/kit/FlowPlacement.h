#pragma once

#include <QPointF>
#include <QSizeF>
#include <limits>
#include <vector>

namespace zelmor {

// Where a wrapping row layout puts its items: left to right, a new row whenever the next item
// would pass the width; an item wider than the width stays alone on its row. Rows are
// left-aligned, items top-aligned within a row; `spacing` lies between items and between rows.
struct FlowPlacement {
    std::vector<QPointF> positions;  // top-left corner of each item, in order
    QSizeF size;                     // the widest row and the total height; (0, 0) without items
};

FlowPlacement placeFlow(const std::vector<QSizeF>& items, double spacing,
                        double width = std::numeric_limits<double>::infinity());

}  // namespace zelmor
