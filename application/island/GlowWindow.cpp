/*
 * Shows the glow in a transparent window that is placed around another window. follow sets the
 * geometry and prepares canvas and painter for the shape; each timer tick then paints the current
 * levels into the canvas and invalidates just the band, which paintEvent copies to the screen.
 */
#include "GlowWindow.h"

#include "LevelSource.h"

#include <QDateTime>
#include <QPaintEvent>
#include <QPainter>
#include <QSurfaceFormat>

namespace zelmor {

GlowWindow::GlowWindow(LevelSource& levels) : levels_(levels) {
    setFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint |
             Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    QSurfaceFormat f = format();
    f.setAlphaBufferSize(8);
    setFormat(f);
    setTitle(QStringLiteral("Zelmor"));
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1000 / 30 + 1);  // at most 30 frames a second
    connect(&timer_, &QTimer::timeout, this, &GlowWindow::tick);
}

void GlowWindow::follow(const QRect& islandWindow, const QRectF& island, double topRadius, double bottomRadius) {
    // Wider and deeper than the island's window by the glow's reach; its top is the screen's.
    const int r = GlowPainter::reach;
    const QRect frame = islandWindow.adjusted(-r, 0, r, r + int(GlowLayers::haloDrop));
    if (frame != geometry()) setGeometry(frame);
    if (canvas_.size() != frame.size()) canvas_ = QImage(frame.size(), QImage::Format_ARGB32_Premultiplied);
    // The new band may not cover the old one's pixels, and paint never clears outside its band.
    canvas_.fill(Qt::transparent);
    // The window starts r further left than the island's, so the island moves right by r; the tops
    // coincide, so y stays.
    painter_.setShape(frame.size(), island.translated(r, 0), topRadius, bottomRadius);
    update();
    // Without this the cleared canvas would show as a gap until the next timeout.
    if (running()) tick();
}

void GlowWindow::setRunning(bool running) {
    if (running == timer_.isActive()) return;
    if (running) {
        timer_.start();
        tick();
    } else {
        timer_.stop();
    }
}

void GlowWindow::tick() {
    const auto [me, them] = levels_.levels();
    const GlowLayers layers = glowLayers(me, them);
    painter_.paint(canvas_, layers, glowTurn(QDateTime::currentMSecsSinceEpoch() / 1000.0));
    ++frames_;
    update(painter_.band());
}

void GlowWindow::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // Source mode replaces the window's pixels, alpha included; blending over them would let
    // earlier frames shine through.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : event->region()) p.drawImage(r, canvas_, r);
}

}  // namespace zelmor
