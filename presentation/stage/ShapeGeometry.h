#pragma once
// Geometry of rounded rectangles: hit tests, antialiased triangle meshes with a one-pixel
// alpha fringe (no multisampling needed), and rasterising for the blurred form.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <vector>

namespace panoply::stage::geometry {

struct ColouredVertex {
    float x, y;
    uint8_t r, g, b, a; // premultiplied
};

struct Mesh {
    std::vector<ColouredVertex> vertices;
    std::vector<uint32_t> indices; // triangles
};

// Radius limited to half the shorter side and to 0 from below.
double effectiveRadius(const QRectF& rect, double radius);
bool roundRectContains(const QRectF& rect, double radius, QPointF p);

// Outline of the rectangle grown by `d` (shrunk for negative d), its corners arcs of radius
// max(0, radius + d) with `segments` steps each (sharp corners stay sharp), clockwise from the
// top-left corner.
std::vector<QPointF> roundRectOutline(const QRectF& rect, double radius, double d, int segments);
int cornerSegments(double radiusInDevicePixels);

// Appends a filled rounded rectangle; `px` is one device pixel in local units.
void addFill(Mesh& mesh, const QRectF& rect, double radius, QColor colour, double px);
// Appends a stroke centred on the outline with the given line width.
void addStroke(Mesh& mesh, const QRectF& rect, double radius, QColor colour, double lineWidth, double px);
// Cuts every triangle of `mesh` to the rounded rectangle (a convex outline of it at `px`, one
// device pixel in local units), colours interpolated along the cut: a mask taken by the drawing
// itself, hard-edged as a clip's.
void clipToRoundRect(Mesh& mesh, const QRectF& rect, double radius, double px);
// Triangles (no fringe) covering the rounded rectangle, for clip nodes.
std::vector<QPointF> fillTriangles(const QRectF& rect, double radius, double px);

// Separable Gaussian blur of a premultiplied ARGB32 image, in place.
void gaussianBlur(QImage& image, double sigma);

} // namespace panoply::stage::geometry
