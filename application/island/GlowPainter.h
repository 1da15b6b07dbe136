#pragma once

#include "GlowLayers.h"

#include <QImage>
#include <QRectF>
#include <QRegion>
#include <cstdint>
#include <vector>

namespace zelmor {

// Draws the recording glow on the processor: for each pixel near the island's outline its signed
// distance to the outline (and to the outline dropped for the halo) and its angle round the
// island's centre are worked out once per shape; a frame then only looks its alpha and colour up.
// A software renderer draws a frame of the glow this way in a fraction of what a scene graph
// frame costs.
class GlowPainter {
public:
    // How far from the outline the glow reaches (the widest halo, its blur and its drop).
    static constexpr int reach = 30;

    // The island within a canvas of `size` pixels: the rectangle, its top and bottom radii.
    void setShape(const QSize& size, const QRectF& island, double topRadius, double bottomRadius);
    // The pixels a frame may change.
    const QRegion& band() const { return band_; }
    // Draws a frame into `image` (premultiplied ARGB of the canvas's size): only the band's pixels
    // are written; those of the other pixels are left as they are (transparent).
    void paint(QImage& image, const GlowLayers& layers, double turn) const;

private:
    struct Pixel {
        int32_t offset;  // into the image, in pixels
        int16_t rim;     // signed distance to the outline, in eighths of a pixel
        int16_t halo;    // the same to the dropped outline
        uint16_t angle;  // a 1024th of a turn
    };
    QSize size_;
    std::vector<Pixel> pixels_;
    QRegion band_;
};

}  // namespace zelmor
