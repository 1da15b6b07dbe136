/*
 * Draws an animated glow around a rounded shape as one coloured mesh in the Qt Quick scene graph.
 * While the timer runs, each tick stores the two current levels and asks for a repaint;
 * updatePaintNode then turns levels, shape and wall clock into a halo band and a rim band. When
 * the timer is stopped or the shape has no size, the node gets an empty mesh and nothing shows.
 */
#include "GlowItem.h"

#include "GlowLayers.h"
#include "LevelSource.h"
#include "MeshNode.h"
#include "ShapeGeometry.h"

#include <QDateTime>
#include <cmath>

namespace zelmor {

GlowItem::GlowItem(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1000 / 30 + 1);  // at most 30 frames a second
    connect(&timer_, &QTimer::timeout, this, &GlowItem::tick);
    connect(this, &GlowItem::shapeChanged, this, &QQuickItem::update);
}

void GlowItem::setRunning(bool running) {
    if (running == timer_.isActive()) return;
    if (running) {
        timer_.start();
        tick();
    } else {
        timer_.stop();
        me_ = them_ = 0;
        update();
    }
    Q_EMIT runningChanged();
}

void GlowItem::tick() {
    // A null source or one of another type fails the cast, and the last levels stay in use.
    if (auto* levels = dynamic_cast<LevelSource*>(source_)) std::tie(me_, them_) = levels->levels();
    update();
}

QSGNode* GlowItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<MeshNode*>(old);
    if (!node) node = new MeshNode;
    shape::Mesh mesh;
    if (timer_.isActive() && shapeWidth_ > 0 && shapeHeight_ > 0) {
        ++frames_;
        const GlowLayers g = glowLayers(me_, them_);
        const QRectF rect((width() - shapeWidth_) / 2, (height() - shapeHeight_) / 2, shapeWidth_, shapeHeight_);
        const double start = glowTurn(QDateTime::currentMSecsSinceEpoch() / 1000.0) * 2 * M_PI;
        const QPointF centre = rect.center();
        const std::vector<QColor>& colors = glowColors();
        // Points close enough for the gradient's colours to turn smoothly along the edges.
        const std::vector<shape::OutlinePoint> outline = shape::roundedOutline(rect, topRadius_, bottomRadius_, 6);
        const auto gradient = [&](double opacity) {
            // The opacity is copied because it is a parameter of the outer lambda and is gone once
            // that returns; the other captures outlive both addBand calls.
            return [&, opacity](const shape::OutlinePoint& p, const QPointF&) {
                const QPointF d = p.at - centre;
                double turn = (std::atan2(d.y(), d.x()) - start) / (2 * M_PI);
                // Wraps the angle into one turn: straight up is atan2 = -pi/2, so with start 0 the
                // turn -0.25 becomes 0.75.
                turn -= std::floor(turn);
                QColor c = shape::gradientAt(colors, turn);
                c.setAlphaF(float(opacity));
                return c;
            };
        };
        if (g.haloOpacity > 0) {
            std::vector<shape::OutlinePoint> dropped = outline;
            // Only the points move; the gradient still measures its angle from the undropped
            // centre, so halo and rim share their colours.
            for (shape::OutlinePoint& p : dropped) p.at.ry() += GlowLayers::haloDrop;
            shape::addBand(mesh, dropped, shape::blurredBand(g.haloWidth, GlowLayers::haloBlur / 2),
                           gradient(g.haloOpacity));
        }
        shape::addBand(mesh, outline, shape::solidBand(-g.rimWidth / 2, g.rimWidth / 2), gradient(g.rimOpacity));
    }
    node->setMesh(mesh);
    return node;
}

}  // namespace zelmor
