/*
 * Paints the bars of a page's turns as capsules and asks for a repaint when the size, turns,
 * duration or colours change. Positions come from the page at each paint, so none are kept here.
 */
#include "TimelineBars.h"

#include "CallPage.h"

#include <QPainter>

namespace zelmor {

TimelineBars::TimelineBars(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

CallPage* TimelineBars::page() const { return page_; }

void TimelineBars::setPage(CallPage* next) {
    if (next == page_) return;
    if (page_) disconnect(page_, nullptr, this, nullptr);
    // The old page's player was connected as well. It is asked for again here, so player() must
    // return the same object for as long as the page is set.
    if (page_) disconnect(page_->player(), nullptr, this, nullptr);
    page_ = next;
    // A null page is allowed: it only detaches the old one, and the repaint then leaves the item
    // empty.
    if (page_) {
        connect(page_, &CallPage::turnsChanged, this, [this] { update(); });
        connect(page_->player(), &CallPlayer::durationChanged, this, [this] { update(); });
    }
    Q_EMIT pageChanged();
    update();
}

void TimelineBars::setColors(const QVariantMap& colors) {
    if (colors == colors_) return;
    colors_ = colors;
    Q_EMIT colorsChanged();
    update();
}

void TimelineBars::setFallback(const QColor& color) {
    if (color == fallback_) return;
    fallback_ = color;
    Q_EMIT colorsChanged();
    update();
}

void TimelineBars::paint(QPainter* painter) {
    // The pointer also becomes null by itself when the page is destroyed.
    if (!page_) return;
    constexpr double barHeight = 6;
    const double top = (height() - barHeight) / 2;
    painter->setPen(Qt::NoPen);
    painter->setRenderHint(QPainter::Antialiasing);
    for (const QVariant& entry : page_->timelineBars(width())) {
        const QVariantMap bar = entry.toMap();
        // A label missing from the map gives an invalid variant, which selects the fallback below.
        const QVariant color = colors_.value(bar.value(QStringLiteral("speaker")).toString());
        painter->setBrush(color.isValid() ? color.value<QColor>() : fallback_);
        painter->drawRoundedRect(QRectF(bar.value(QStringLiteral("x")).toDouble(), top,
                                        bar.value(QStringLiteral("width")).toDouble(), barHeight),
                                 barHeight / 2, barHeight / 2);
    }
}

}  // namespace zelmor
