/*
 * Renders the glow in two stages, so that the geometry is paid for once per shape and not per
 * frame. setShape measures the pixels near the outline and stores for each its offset, two
 * distances and an angle, along with the region they cover. paint turns the current layers and
 * turn into small alpha and colour tables and fills those pixels from them. It relies on the size
 * given to setShape, so setShape has to come first and again whenever the canvas changes size.
 */
#include "GlowPainter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zelmor {

namespace {

constexpr int eighths = 8;
constexpr int angles = 1024;

// Signed distance from p to a rectangle whose top corners have one radius and bottom corners
// another (negative inside).
double distance(const QPointF& p, const QRectF& r, double top, double bottom) {
    const QPointF c = r.center();
    // The half the point lies in picks the radius. Along the straight sides the radius cancels
    // out, so the switch at mid-height leaves no step there.
    const double radius = p.y() < c.y() ? top : bottom;
    // For a 100 by 40 rectangle with radius 10, a point 55 right of the centre has qx = 55 - 40 =
    // 15 and qy = -10, so the result is 15 - 10 = 5 outside.
    const double qx = std::abs(p.x() - c.x()) - (r.width() / 2 - radius);
    const double qy = std::abs(p.y() - c.y()) - (r.height() / 2 - radius);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

}  // namespace

void GlowPainter::setShape(const QSize& size, const QRectF& island, double topRadius, double bottomRadius) {
    size_ = size;
    pixels_.clear();
    band_ = QRegion();
    // A radius above half the shorter side would make the corner circles overlap and break the
    // distance formula.
    const double rt = std::clamp(topRadius, 0.0, std::min(island.width(), island.height()) / 2);
    const double rb = std::clamp(bottomRadius, 0.0, std::min(island.width(), island.height()) / 2);
    const QRectF dropped = island.translated(0, GlowLayers::haloDrop);
    const QPointF centre = island.center();
    // Clipping to the canvas keeps every stored offset inside the image.
    const QRect bounds = island.adjusted(-reach, -reach, reach, reach + GlowLayers::haloDrop).toAlignedRect() &
                         QRect(QPoint(0, 0), size);
    const QRect inner = island.adjusted(reach, reach, -reach, -reach).toAlignedRect();
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
        int runStart = -1;
        // One step past the right edge, where near stays false, closes a run that reaches the
        // edge.
        for (int x = bounds.left(); x <= bounds.right() + 1; ++x) {
            bool near = false;
            if (x <= bounds.right() && !inner.contains(x, y)) {
                const QPointF p(x + 0.5, y + 0.5);
                const double rim = distance(p, island, rt, rb), halo = distance(p, dropped, rt, rb);
                // The rim is at most 3.5 wide, so 4 to either side holds it with its soft edge;
                // the blurred halo needs the full reach.
                near = std::abs(rim) < 4 || std::abs(halo) < reach;
                if (near) {
                    double turn = std::atan2(p.y() - centre.y(), p.x() - centre.x()) / (2 * M_PI);
                    turn -= std::floor(turn);
                    // Distances are rounded to eighths, 2.3 becoming 18, and clamped to fit 16
                    // bits. The modulo on the angle catches a tiny negative turn that the wrap
                    // above rounds up to exactly 1, which would index past the colour table.
                    pixels_.push_back({y * size.width() + x,
                                       int16_t(std::clamp(std::lround(rim * eighths), -32000L, 32000L)),
                                       int16_t(std::clamp(std::lround(halo * eighths), -32000L, 32000L)),
                                       uint16_t(int(turn * angles) % angles)});
                }
            }
            if (near && runStart < 0) runStart = x;
            if (!near && runStart >= 0) {
                band_ += QRect(runStart, y, x - runStart, 1);
                runStart = -1;
            }
        }
    }
}

void GlowPainter::paint(QImage& image, const GlowLayers& g, double turn) const {
    // The stored offsets hold for size_ alone and the writes below assume 32-bit premultiplied
    // pixels, so any other image is left untouched.
    if (image.size() != size_ || image.format() != QImage::Format_ARGB32_Premultiplied) return;
    // Alpha by distance, in eighths of a pixel: the rim a solid band of its width, the halo a
    // band of its width blurred by a Gaussian (two standard deviations to its blur radius).
    constexpr int span = (reach + 4) * eighths;
    // Distance 0 sits at index span, 272. A pixel kept for lying within 30 of the dropped outline
    // can be up to 34 from the outline itself, hence the 4 added to reach.
    std::array<uint8_t, 2 * span + 1> rim{}, halo{};
    const double sigma = GlowLayers::haloBlur / 2, s = sigma * std::sqrt(2.0);
    for (int i = -span; i <= span; ++i) {
        const double d = double(i) / eighths;
        // The half pixel gives a soft edge one pixel wide: at width 2 the coverage is 1 at the
        // line, 0.5 at distance 1 and 0 at 1.5.
        const double r = std::clamp(g.rimWidth / 2 + 0.5 - std::abs(d), 0.0, 1.0) * g.rimOpacity;
        // The difference of two erf terms is a solid band convolved with the Gaussian. At width 14
        // and sigma 6 its middle reaches only about 0.76 of haloOpacity.
        const double h = 0.5 * (std::erf((d + g.haloWidth / 2) / s) - std::erf((d - g.haloWidth / 2) / s)) * g.haloOpacity;
        rim[i + span] = uint8_t(std::lround(std::clamp(r, 0.0, 1.0) * 255));
        halo[i + span] = uint8_t(std::lround(std::clamp(h, 0.0, 1.0) * 255));
    }
    // The gradient's colours round a turn, from where it starts now.
    std::array<uint32_t, angles> colors{};
    const std::vector<QColor>& stops = glowColors();
    const int shift = int(std::floor(turn * angles));
    for (int i = 0; i < angles; ++i) {
        // The double modulo keeps the index positive: for i = 0 and shift 256, -256 becomes 768,
        // and 768 / 1024 * 5 = 3.75 lies three quarters of the way from stop 3 to stop 4.
        const double f = double(((i - shift) % angles + angles) % angles) / angles * double(stops.size() - 1);
        const size_t k = std::min(size_t(f), stops.size() - 2);
        const double t = f - double(k);
        const QColor& a = stops[k];
        const QColor& b = stops[k + 1];
        colors[i] = qRgb(int(a.red() + (b.red() - a.red()) * t), int(a.green() + (b.green() - a.green()) * t),
                         int(a.blue() + (b.blue() - a.blue()) * t));
    }
    auto* out = reinterpret_cast<uint32_t*>(image.bits());
    const auto at = [](const std::array<uint8_t, 2 * span + 1>& table, int d) {
        return d < -span || d > span ? 0 : table[d + span];
    };
    for (const Pixel& p : pixels_) {
        const int ar = at(rim, p.rim), ah = at(halo, p.halo);
        // The rim over the halo, both of the same colour.
        const int a = ar + ah * (255 - ar) / 255;
        const uint32_t c = colors[p.angle];
        // The pixel is replaced, not blended, so frames do not build up; the channels are scaled
        // by alpha because the format is premultiplied.
        out[p.offset] = uint32_t(a) << 24 | uint32_t(qRed(c) * a / 255) << 16 | uint32_t(qGreen(c) * a / 255) << 8 |
                        uint32_t(qBlue(c) * a / 255);
    }
}

}  // namespace zelmor
