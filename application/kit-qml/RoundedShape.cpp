/*
 * Draws the rectangle as a triangle mesh that is rebuilt whole. Setters and size changes only call
 * update(); Qt Quick later calls updatePaintNode(), which computes outline, fill and border from
 * the current fields and hands them to one MeshNode reused between frames.
 */
#include "RoundedShape.h"

#include "MeshNode.h"

namespace zelmor {

// Without this flag Qt Quick does not call updatePaintNode().
RoundedShape::RoundedShape(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

void RoundedShape::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The mesh is in the item's own coordinates, so a move alone needs no rebuild.
    if (newGeometry.size() != oldGeometry.size()) update();
}

QSGNode* RoundedShape::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<MeshNode*>(old);
    if (!node) node = new MeshNode;
    shape::Mesh mesh;
    const QRectF rect = boundingRect();
    // An empty rectangle still reaches setMesh() with an empty mesh, which clears the earlier
    // picture.
    if (!rect.isEmpty()) {
        std::vector<QColor> stops;
        for (const QVariant& v : strokeStops_) stops.push_back(v.value<QColor>());
        const bool gradient = !stops.empty();
        // A gradient needs points down the long edges to follow its stops.
        const double step = gradient ? std::max(2.0, rect.height() / 8) : 4;
        const std::vector<shape::OutlinePoint> outline = shape::roundedOutline(rect, topRadius_, bottomRadius_, step);
        shape::addFill(mesh, outline, fillColor_);
        if (strokeWidth_ > 0 && (gradient || strokeColor_.alpha() > 0)) {
            const bool dashed = dash_ > 0 && gap_ > 0;
            const std::vector<shape::OutlinePoint> path = dashed ? shape::cutIntoDashes(outline, dash_, gap_) : outline;
            const QColor solid = strokeColor_;
            const double top = rect.top(), height = rect.height();
            // Normals point outward, so offsets from -strokeWidth_ to 0 keep the border inside the
            // outline.
            shape::addBand(mesh, path, shape::solidBand(-strokeWidth_, 0),
                           [&](const shape::OutlinePoint&, const QPointF& at) {
                               // The soft rim lies slightly outside the rectangle, where the
                               // fraction leaves 0 to 1; gradientAt() clamps it.
                               return gradient ? shape::gradientAt(stops, (at.y() - top) / height) : solid;
                           },
                           dashed ? dash_ : 0, dashed ? gap_ : 0);
        }
    }
    node->setMesh(mesh);
    return node;
}

}  // namespace zelmor
