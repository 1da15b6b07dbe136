#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <functional>
#include <vector>

namespace zelmor::shape {

// A point of a closed outline with its outward normal (at a square corner the miter vector, so
// that an offset keeps the corner square) and its distance along the outline from the start.
struct OutlinePoint {
    QPointF at;
    QPointF normal;
    double along = 0;
};

// A rectangle whose two top corners take one radius and whose two bottom corners take another,
// clockwise from the middle of the top edge and closed (the first point repeated at the end).
// Radii are clamped to what fits. Curves are cut into pieces of at most 2 points (so that they
// stay round), straight edges into pieces of at most `step` (so that colours along them can turn).
std::vector<OutlinePoint> roundedOutline(const QRectF& rect, double topRadius, double bottomRadius, double step);

// The same outline with points added where a dash pattern (drawn, left out, from the start)
// changes, so that every piece lies wholly in a dash or in a gap.
std::vector<OutlinePoint> cutIntoDashes(const std::vector<OutlinePoint>& outline, double dash, double gap);
bool inDash(double along, double dash, double gap);

// A row of a band along the outline: how far out it lies (negative: inside) and its alpha.
struct Row {
    double offset;
    double alpha;
};
// Rows of a band between two offsets with one pixel of antialiasing at each side.
std::vector<Row> solidBand(double inner, double outer);

// Vertices in premultiplied 8-bit colour, as Qt Quick's vertex-colour material wants them.
struct Vertex {
    float x, y;
    uint8_t r, g, b, a;
};
struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;  // triangles
};

// The colour of a vertex before its row's alpha, from the outline point it belongs to and its
// own position.
using Colorer = std::function<QColor(const OutlinePoint& point, const QPointF& at)>;

// A band of rows along the outline; with a dash pattern only the dashes are drawn (the outline
// must have been cut with the same pattern).
void addBand(Mesh& mesh, const std::vector<OutlinePoint>& outline, const std::vector<Row>& rows, const Colorer& color,
             double dash = 0, double gap = 0);
// The inside of the outline in one colour, with an antialiased edge.
void addFill(Mesh& mesh, const std::vector<OutlinePoint>& outline, const QColor& color);

// A colour at a fraction 0...1 of evenly spaced stops.
QColor gradientAt(const std::vector<QColor>& stops, double fraction);

}  // namespace zelmor::shape
