/*
 * Builds triangle meshes for rounded rectangles whose edges fade out smoothly. roundedOutline()
 * yields a closed chain of points with outward normals and the distance travelled so far;
 * cutIntoDashes() adds points where a dash starts or ends; addFill() and addBand() shift the
 * points along their normals and append vertices and indices. The soft edge comes from vertices
 * with zero alpha half a unit beyond the edge, with colours interpolated between. Since meshes are
 * appended to, fill and border can share one, and the later addition draws on top.
 */
#include "ShapeGeometry.h"

#include <algorithm>
#include <cmath>

namespace zelmor::shape {

namespace {

constexpr double pi = 3.14159265358979323846;

QPointF lerp(const QPointF& a, const QPointF& b, double t) { return a + (b - a) * t; }

// Points of a straight piece from a to b (a excluded, b included), `normal` throughout.
void addEdge(std::vector<OutlinePoint>& out, const QPointF& a, const QPointF& b, const QPointF& normal, double step) {
    const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
    // A length of 10 with step 4 makes 3 pieces. Even a zero length makes one, which
    // roundedOutline() drops later.
    const int pieces = std::max(1, int(std::ceil(length / step)));
    for (int i = 1; i <= pieces; ++i) out.push_back({lerp(a, b, double(i) / pieces), normal, 0});
}

// A corner about `centre` from angle a0 to a1 (radians, y down); a radius of 0 is one point
// with the miter of both edges.
void addCorner(std::vector<OutlinePoint>& out, const QPointF& centre, double radius, double a0, double a1,
               double step) {
    if (radius <= 0) {
        // The normals of both edges are summed, not normalised: at the top right (0, -1) + (1, 0)
        // = (1, -1), so an offset of 1 moves the point by 1 away from each edge.
        const QPointF n0(std::cos(a0), std::sin(a0)), n1(std::cos(a1), std::sin(a1));
        out.push_back({centre, n0 + n1, 0});
        return;
    }
    // A quarter turn of radius 10 is about 15.7 long, so step 2 gives 8 pieces.
    const int pieces = std::max(2, int(std::ceil(radius * std::abs(a1 - a0) / step)));
    for (int i = 1; i <= pieces; ++i) {
        const double a = a0 + (a1 - a0) * i / pieces;
        const QPointF n(std::cos(a), std::sin(a));
        out.push_back({centre + n * radius, n, 0});
    }
}

uint8_t byte(double v) { return uint8_t(std::clamp(std::lround(v * 255.0), 0L, 255L)); }

Vertex vertex(const QPointF& at, const QColor& color, double alpha) {
    // Colour channels are multiplied by alpha, as the vertex colour material expects: white at
    // alpha 0.5 becomes 128 in all four bytes.
    const double a = std::clamp(color.alphaF() * alpha, 0.0, 1.0);
    return {float(at.x()), float(at.y()), byte(color.redF() * a), byte(color.greenF() * a), byte(color.blueF() * a),
            byte(a)};
}

}  // namespace

std::vector<OutlinePoint> roundedOutline(const QRectF& rect, double topRadius, double bottomRadius, double step) {
    const double w = rect.width(), h = rect.height();
    // The width must not be negative, since std::clamp needs its upper bound to be at least 0.
    double rt = std::clamp(topRadius, 0.0, w / 2), rb = std::clamp(bottomRadius, 0.0, w / 2);
    if (rt + rb > h && rt + rb > 0) {
        // Radii that do not fit the height shrink in proportion: 15 and 25 in a height of 20
        // become 7.5 and 12.5.
        const double scale = h / (rt + rb);
        rt *= scale;
        rb *= scale;
    }
    // The lower limit bounds the number of points and keeps the divisions by step away from zero.
    step = std::max(step, 0.5);
    // Corners get points at most about 2 apart even when the edges are coarse, so they still look
    // round.
    const double curve = std::min(step, 2.0);
    const double l = rect.left(), r = rect.right(), t = rect.top(), b = rect.bottom();
    std::vector<OutlinePoint> out;
    // The walk begins and ends at the middle of the top edge, clockwise on screen. First and last
    // point coincide, which closes the shape, and the last one's `along` is the full perimeter.
    const QPointF start((l + r) / 2, t);
    out.push_back({start, QPointF(0, -1), 0});
    addEdge(out, start, QPointF(r - rt, t), QPointF(0, -1), step);
    addCorner(out, QPointF(r - rt, t + rt), rt, -pi / 2, 0, curve);
    addEdge(out, QPointF(r, t + rt), QPointF(r, b - rb), QPointF(1, 0), step);
    addCorner(out, QPointF(r - rb, b - rb), rb, 0, pi / 2, curve);
    addEdge(out, QPointF(r - rb, b), QPointF(l + rb, b), QPointF(0, 1), step);
    addCorner(out, QPointF(l + rb, b - rb), rb, pi / 2, pi, curve);
    addEdge(out, QPointF(l, b - rb), QPointF(l, t + rt), QPointF(-1, 0), step);
    addCorner(out, QPointF(l + rt, t + rt), rt, pi, 3 * pi / 2, curve);
    addEdge(out, QPointF(l + rt, t), start, QPointF(0, -1), step);
    // Zero-length pieces (a corner of radius 0 after an edge that ends there) go.
    std::vector<OutlinePoint> kept{out.front()};
    for (size_t i = 1; i < out.size(); ++i) {
        OutlinePoint& last = kept.back();
        if (std::hypot(out[i].at.x() - last.at.x(), out[i].at.y() - last.at.y()) < 1e-9) {
            // Of two coinciding points the longer normal stays, so a sharp corner keeps its miter
            // (1, -1) rather than an edge's (0, -1).
            last.normal = out[i].normal.manhattanLength() > last.normal.manhattanLength() ? out[i].normal : last.normal;
            continue;
        }
        // Distances are filled in only here, after the duplicates are gone; the helpers above
        // leave them at 0.
        out[i].along = last.along + std::hypot(out[i].at.x() - last.at.x(), out[i].at.y() - last.at.y());
        kept.push_back(out[i]);
    }
    return kept;
}

bool inDash(double along, double dash, double gap) {
    if (dash <= 0 || gap <= 0) return true;
    // With dash 4 and gap 2, a distance of 9 leaves 3 and is in a dash, while 11 leaves 5 and is
    // in a gap.
    return std::fmod(along, dash + gap) < dash;
}

std::vector<OutlinePoint> cutIntoDashes(const std::vector<OutlinePoint>& outline, double dash, double gap) {
    if (outline.empty() || dash <= 0 || gap <= 0) return outline;
    std::vector<OutlinePoint> out{outline.front()};
    const double period = dash + gap;
    for (size_t i = 1; i < outline.size(); ++i) {
        const OutlinePoint& a = outline[i - 1];
        const OutlinePoint& b = outline[i];
        // The pattern changes at k * period (a dash begins) and k * period + dash (a gap begins).
        for (double k = std::floor(a.along / period); k * period < b.along; ++k)
            for (const double at : {k * period, k * period + dash}) {
                // Changes that fall on an end of the piece are skipped, as a point is there
                // already. With dash 4 and gap 2, a piece from 3 to 11 gains points at 4, 6 and
                // 10.
                if (at <= a.along + 1e-9 || at >= b.along - 1e-9) continue;
                const double t = (at - a.along) / (b.along - a.along);
                out.push_back({lerp(a.at, b.at, t), lerp(a.normal, b.normal, t), at});
            }
        out.push_back(b);
    }
    return out;
}

std::vector<Row> solidBand(double inner, double outer) {
    // Each edge fades over one unit centred on it: a band from -2 to 0 gets offsets -2.5, -1.5,
    // -0.5 and 0.5 with alpha 0, 1, 1, 0.
    if (outer - inner >= 1) return {{inner - 0.5, 0}, {inner + 0.5, 1}, {outer - 0.5, 1}, {outer + 0.5, 0}};
    const double mid = (inner + outer) / 2;
    // A band thinner than 1 has no room for a full core, so its width becomes the peak alpha: -0.4
    // to 0 gives offsets -0.9, -0.2 and 0.5 with alpha 0, 0.4, 0.
    return {{mid - 0.5 - (outer - inner) / 2, 0}, {mid, outer - inner}, {mid + 0.5 + (outer - inner) / 2, 0}};
}

void addBand(Mesh& mesh, const std::vector<OutlinePoint>& outline, const std::vector<Row>& rows, const Colorer& color,
             double dash, double gap) {
    if (outline.size() < 2 || rows.size() < 2) return;
    // Indices count from the start of the whole mesh, so what is already in it has to be added.
    const uint32_t base = uint32_t(mesh.vertices.size());
    const uint32_t perPoint = uint32_t(rows.size());
    for (const OutlinePoint& p : outline)
        for (const Row& row : rows) {
            const QPointF at = p.at + p.normal * row.offset;
            mesh.vertices.push_back(vertex(at, color(p, at), row.alpha));
        }
    for (size_t i = 0; i + 1 < outline.size(); ++i) {
        // One test at the middle decides for the whole piece. That is exact only if the outline
        // was cut by cutIntoDashes() with the same dash and gap; zeros draw every piece.
        if (!inDash((outline[i].along + outline[i + 1].along) / 2, dash, gap)) continue;
        for (uint32_t j = 0; j + 1 < perPoint; ++j) {
            // Vertices lie point by point, with all rows of a point together, so adding perPoint
            // reaches the same row of the next point. Two triangles fill each cell.
            const uint32_t a = base + uint32_t(i) * perPoint + j, b = a + perPoint;
            mesh.indices.insert(mesh.indices.end(), {a, a + 1, b, b, a + 1, b + 1});
        }
    }
}

void addFill(Mesh& mesh, const std::vector<OutlinePoint>& outline, const QColor& color) {
    if (outline.size() < 3 || color.alpha() == 0) return;
    QPointF centre;
    // The last point repeats the first and is left out, or it would pull the centre towards the
    // start.
    for (size_t i = 0; i + 1 < outline.size(); ++i) centre += outline[i].at;
    centre /= double(outline.size() - 1);
    const uint32_t base = uint32_t(mesh.vertices.size());
    mesh.vertices.push_back(vertex(centre, color, 1));
    for (const OutlinePoint& p : outline) {
        mesh.vertices.push_back(vertex(p.at - p.normal * 0.5, color, 1));
        mesh.vertices.push_back(vertex(p.at + p.normal * 0.5, color, 0));
    }
    for (uint32_t i = 0; i + 1 < outline.size(); ++i) {
        // After the centre come pairs of inner and outer vertices. Each piece gets one triangle to
        // the centre and two for the fading rim; the fan relies on a convex outline, where the
        // centre sees every edge.
        const uint32_t in = base + 1 + 2 * i, out = in + 1, nextIn = in + 2, nextOut = in + 3;
        mesh.indices.insert(mesh.indices.end(), {base, in, nextIn, in, out, nextIn, nextIn, out, nextOut});
    }
}

QColor gradientAt(const std::vector<QColor>& stops, double fraction) {
    if (stops.empty()) return {};
    if (stops.size() == 1) return stops.front();
    const double f = std::clamp(fraction, 0.0, 1.0) * double(stops.size() - 1);
    // Three stops at fraction 0.75 give f = 1.5, halfway between the second and third. The limit
    // keeps fraction 1 in the last pair, with t = 1, instead of reading past the end.
    const size_t i = std::min(size_t(f), stops.size() - 2);
    const double t = f - double(i);
    const QColor& a = stops[i];
    const QColor& b = stops[i + 1];
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

}  // namespace zelmor::shape
