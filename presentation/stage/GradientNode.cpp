#include "GradientNode.h"

#include "ShapeGeometry.h"

#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cstring>

namespace panoply::stage {

GradientNode::GradientNode(QRectF rect, const std::array<QColor, 4>& corners) : rect_(rect), corners_(corners) {}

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
        mesh.vertices.push_back({float(at[i].x()), float(at[i].y()), uchar(qRound(c.red() * a)),
                                 uchar(qRound(c.green() * a)), uchar(qRound(c.blue() * a)),
                                 uchar(c.alpha())});
    }
    mesh.indices = {0, 1, 2, 2, 1, 3};
    const bool masked = ctx.mask && !ctx.mask->rect.isEmpty();
    if (masked)
        geometry::clipToRoundRect(mesh, ctx.mask->rect, ctx.mask->radius, ctx.devicePixel());
    if (mesh.indices.empty())
        return nullptr;
    auto* node = static_cast<QSGGeometryNode*>(old);
    if (!node) {
        node = new QSGGeometryNode;
        auto* g = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0,
                                  QSGGeometry::UnsignedIntType);
        g->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setGeometry(g);
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new QSGVertexColorMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    node->material()->setFlag(QSGMaterial::Blending, !opaque);
    QSGGeometry* g = node->geometry();
    g->allocate(int(mesh.vertices.size()), int(mesh.indices.size()));
    static_assert(sizeof(geometry::ColouredVertex) == sizeof(QSGGeometry::ColoredPoint2D));
    std::memcpy(g->vertexData(), mesh.vertices.data(),
                mesh.vertices.size() * sizeof(geometry::ColouredVertex));
    std::memcpy(g->indexData(), mesh.indices.data(), mesh.indices.size() * sizeof(uint32_t));
    node->markDirty(QSGNode::DirtyGeometry | QSGNode::DirtyMaterial);
    return node;
}

} // namespace panoply::stage
