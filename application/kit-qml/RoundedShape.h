#pragma once

#include <QColor>
#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace zelmor {

// A rectangle with rounded corners (one radius for both top corners, one for both bottom ones),
// filled and with a border drawn inside its outline: one colour, or a gradient from top to bottom
// through evenly spaced stops, solid or dashed. The kit's surfaces, capsules and the island's own
// shape are all drawn with it.
class RoundedShape : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor fillColor MEMBER fillColor_ WRITE setFillColor NOTIFY fillColorChanged)
    Q_PROPERTY(qreal topRadius MEMBER topRadius_ WRITE setTopRadius NOTIFY topRadiusChanged)
    Q_PROPERTY(qreal bottomRadius MEMBER bottomRadius_ WRITE setBottomRadius NOTIFY bottomRadiusChanged)
    Q_PROPERTY(qreal strokeWidth MEMBER strokeWidth_ WRITE setStrokeWidth NOTIFY strokeWidthChanged)
    Q_PROPERTY(QColor strokeColor MEMBER strokeColor_ WRITE setStrokeColor NOTIFY strokeColorChanged)
    // Colours from top to bottom; when set, they take the place of strokeColor.
    Q_PROPERTY(QVariantList strokeStops MEMBER strokeStops_ WRITE setStrokeStops NOTIFY strokeStopsChanged)
    Q_PROPERTY(qreal dash MEMBER dash_ WRITE setDash NOTIFY dashChanged)
    Q_PROPERTY(qreal gap MEMBER gap_ WRITE setGap NOTIFY gapChanged)
public:
    explicit RoundedShape(QQuickItem* parent = nullptr);

    void setFillColor(const QColor& c) { set(fillColor_, c, &RoundedShape::fillColorChanged); }
    void setTopRadius(qreal r) { set(topRadius_, r, &RoundedShape::topRadiusChanged); }
    void setBottomRadius(qreal r) { set(bottomRadius_, r, &RoundedShape::bottomRadiusChanged); }
    void setStrokeWidth(qreal w) { set(strokeWidth_, w, &RoundedShape::strokeWidthChanged); }
    void setStrokeColor(const QColor& c) { set(strokeColor_, c, &RoundedShape::strokeColorChanged); }
    void setStrokeStops(const QVariantList& s) { set(strokeStops_, s, &RoundedShape::strokeStopsChanged); }
    void setDash(qreal d) { set(dash_, d, &RoundedShape::dashChanged); }
    void setGap(qreal g) { set(gap_, g, &RoundedShape::gapChanged); }

Q_SIGNALS:
    void fillColorChanged();
    void topRadiusChanged();
    void bottomRadiusChanged();
    void strokeWidthChanged();
    void strokeColorChanged();
    void strokeStopsChanged();
    void dashChanged();
    void gapChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    template <typename T>
    void set(T& field, const T& value, void (RoundedShape::*changed)()) {
        if (field == value) return;
        field = value;
        Q_EMIT(this->*changed)();
        update();
    }

    QColor fillColor_ = Qt::transparent;
    qreal topRadius_ = 0, bottomRadius_ = 0, strokeWidth_ = 0;
    QColor strokeColor_ = Qt::transparent;
    QVariantList strokeStops_;
    qreal dash_ = 0, gap_ = 0;
};

}  // namespace zelmor
