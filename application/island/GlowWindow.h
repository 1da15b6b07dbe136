#pragma once

#include "GlowPainter.h"

#include <QImage>
#include <QRasterWindow>
#include <QTimer>

namespace zelmor {

class LevelSource;

// The recording glow in a window of its own under the island's, drawn on the processor at most
// 30 times a second; it takes no input and no focus. Only a compositing manager can show it
// around the island (without one its transparent pixels would be black), so the controller
// runs it only then.
class GlowWindow : public QRasterWindow {
    Q_OBJECT
public:
    explicit GlowWindow(LevelSource& levels);

    // The island's window (global coordinates) and the island in it as drawn now.
    void follow(const QRect& islandWindow, const QRectF& island, double topRadius, double bottomRadius);
    void setRunning(bool running);
    bool running() const { return timer_.isActive(); }
    int frames() const { return frames_; }
    // The last frame drawn.
    const QImage& frame() const { return canvas_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();

    LevelSource& levels_;
    GlowPainter painter_;
    QImage canvas_;
    QTimer timer_;
    int frames_ = 0;
};

}  // namespace zelmor
