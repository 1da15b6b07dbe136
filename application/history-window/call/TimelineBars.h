#pragma once

#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zelmor {

class CallPage;

// The turns of the player bar's timeline, one capsule per turn in its speaker's colour, painted
// as one picture: thousands of turns cost one item, and a moving playhead repaints none of them.
class TimelineBars : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("CallPage.h")
    Q_PROPERTY(zelmor::CallPage* page READ page WRITE setPage NOTIFY pageChanged)
    // Label to colour; a label without one is drawn in `fallback`.
    Q_PROPERTY(QVariantMap colors READ colors WRITE setColors NOTIFY colorsChanged)
    Q_PROPERTY(QColor fallback READ fallback WRITE setFallback NOTIFY colorsChanged)
public:
    explicit TimelineBars(QQuickItem* parent = nullptr);

    CallPage* page() const;
    void setPage(CallPage* page);
    QVariantMap colors() const { return colors_; }
    void setColors(const QVariantMap& colors);
    QColor fallback() const { return fallback_; }
    void setFallback(const QColor& color);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void pageChanged();
    void colorsChanged();

private:
    QPointer<CallPage> page_;
    QVariantMap colors_;
    QColor fallback_ = Qt::gray;
};

}  // namespace zelmor
