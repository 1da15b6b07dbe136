/*
 * Arranges child items in wrapped rows during Qt Quick's polish step. Changes of spacing, of the
 * layout's width, of a child's implicit size or visibility, and of the set of children all just
 * call polish(), so several changes before a frame end in one updatePolish(). That pass collects
 * sizes, lets placeFlow compute positions, writes both back to the children and reports the total
 * as the implicit size.
 */
#include "FlowLayout.h"

#include "FlowPlacement.h"

#include <limits>

namespace zelmor {

namespace {

// A Repeater sits among the children without drawing anything: it takes no place.
bool placed(const QQuickItem* child) { return child->isVisible() && !child->inherits("QQuickRepeater"); }

// Each axis is decided alone: a child with no implicit width but a width of 50 is laid out 50
// wide.
QSizeF idealSize(const QQuickItem* child) {
    return {child->implicitWidth() > 0 ? child->implicitWidth() : child->width(),
            child->implicitHeight() > 0 ? child->implicitHeight() : child->height()};
}

}  // namespace

FlowLayout::FlowLayout(QQuickItem* parent) : QQuickItem(parent) {}

void FlowLayout::setSpacing(qreal spacing) {
    if (spacing == spacing_) return;
    spacing_ = spacing;
    Q_EMIT spacingChanged();
    polish();
}

void FlowLayout::watch(QQuickItem* child) {
    // UniqueConnection keeps a child that is added again from being connected twice.
    connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
    connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
    connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
}

void FlowLayout::itemChange(ItemChange change, const ItemChangeData& data) {
    if (change == ItemChildAddedChange) watch(data.item);
    if (change == ItemChildAddedChange || change == ItemChildRemovedChange) {
        // Undoes watch(), so that a child that has left no longer schedules layouts here.
        if (change == ItemChildRemovedChange) disconnect(data.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, data);
}

void FlowLayout::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Rows depend on the width only, so the height that follows from a layout does not start
    // another one.
    if (newGeometry.width() != oldGeometry.width()) polish();
}

void FlowLayout::updatePolish() {
    std::vector<QQuickItem*> children;
    std::vector<QSizeF> sizes;
    for (QQuickItem* child : childItems()) {
        if (!placed(child)) continue;
        children.push_back(child);
        sizes.push_back(idealSize(child));
    }
    // Without a width of its own the layout measures one unbounded row.
    const double width = widthValid() ? this->width() : std::numeric_limits<double>::infinity();
    const FlowPlacement placement = placeFlow(sizes, spacing_, width);
    for (size_t i = 0; i < children.size(); ++i) {
        children[i]->setPosition(placement.positions[i]);
        children[i]->setSize(sizes[i]);
    }
    setImplicitSize(placement.size.width(), placement.size.height());
}

}  // namespace zelmor
