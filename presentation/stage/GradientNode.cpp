/*
 * Turns a rectangle and four corner colours into a small vertex-coloured mesh, cuts it to a
 * rounded mask if the context carries one, and passes it to the shared mesh node code. Null is
 * returned when nothing is left to draw.
 */
#include "GradientNode.h"

#include "ShapeGeometry.h"
#include "ShapeNode.h"

#include <algorithm>

namespace panoply::stage {

GradientNode::GradientNode(QRectF rect, const std::array<QColor, 4>& corners) : rect_(rect), corners_(corners) {}

// One translucent corner is enough to report no opaque area, as its alpha spreads across the
// rectangle.
std::optional<QRectF> GradientNode::opaqueArea() const {
    if (!std::all_of(corners_.begin(), corners_.end(), [](const QColor& c) { return c.alpha() == 255; }))
        return std::nullopt;
    return rect_;
}

QSGNode* GradientNode::updateContent(QSGNode* old, const SyncContext& ctx) {
    if (rect_.isEmpty())
        return nullptr;
    const bool opaque = std::all_of(corners_.begin(), corners_.end(), [](const QColor& c) { return c.alpha() == 255; });
    // The quad as two triangles, the colours premultiplied as the material takes them; cut to the
    // mask it took over, if any.
    geometry::Mesh mesh;
    const QPointF at[4] = {rect_.topLeft(), rect_.topRight(), rect_.bottomLeft(), rect_.bottomRight()};
    for (int i = 0; i < 4; ++i) {
        const QColor c = corners_[size_t(i)].toRgb();
        const double a = c.alphaF();
        // A red of 200 at alpha 128 is stored as 100, while alpha itself stays 128.
        mesh.vertices.push_back({float(at[i].x()), float(at[i].y()), uchar(qRound(c.red() * a)),
                                 uchar(qRound(c.green() * a)), uchar(qRound(c.blue() * a)),
                                 uchar(c.alpha())});
    }
    // The triangles share the diagonal from top-right to bottom-left.
    mesh.indices = {0, 1, 2, 2, 1, 3};
    if (ctx.mask && !ctx.mask->rect.isEmpty())
        geometry::clipToRoundRect(mesh, ctx.mask->rect, ctx.mask->radius, ctx.devicePixel());
    if (mesh.indices.empty())
        return nullptr;
    return updateMeshNode(old, mesh, !opaque);
}

} // namespace panoply::stage
