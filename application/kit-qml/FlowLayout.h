#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace zelmor {

// Wraps its visible children into rows (placeFlow): each child at its implicit size, rows as
// wide as this item's width when it is given one, else unbounded. Keeps no cache.
class FlowLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
public:
    explicit FlowLayout(QQuickItem* parent = nullptr);

    qreal spacing() const { return spacing_; }
    void setSpacing(qreal spacing);

Q_SIGNALS:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    void watch(QQuickItem* child);

    qreal spacing_ = 0;
};

}  // namespace zelmor
