#include "GradientNode.h"

#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <algorithm>

namespace panoply::stage {

GradientNode::GradientNode(QRectF rect, const std::array<QColor, 4>& corners) : rect_(rect), corners_(corners) {}

QSGNode* GradientNode::updateContent(QSGNode* old, const SyncContext&) {
    if (rect_.isEmpty())
        return nullptr;
    const bool opaque = std::all_of(corners_.begin(), corners_.end(), [](const QColor& c) { return c.alpha() == 255; });
    auto* node = static_cast<QSGGeometryNode*>(old);
    if (!node) {
        node = new QSGGeometryNode;
        auto* g = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 4);
        g->setDrawingMode(QSGGeometry::DrawTriangleStrip);
        node->setGeometry(g);
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new QSGVertexColorMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    node->material()->setFlag(QSGMaterial::Blending, !opaque);
    const QPointF at[4] = {rect_.topLeft(), rect_.topRight(), rect_.bottomLeft(), rect_.bottomRight()};
    QSGGeometry::ColoredPoint2D* v = node->geometry()->vertexDataAsColoredPoint2D();
    for (int i = 0; i < 4; ++i) {
        // The material takes premultiplied colours.
        const QColor c = corners_[size_t(i)].toRgb();
        const double a = c.alphaF();
        v[i].set(float(at[i].x()), float(at[i].y()), uchar(qRound(c.red() * a)), uchar(qRound(c.green() * a)),
                 uchar(qRound(c.blue() * a)), uchar(c.alpha()));
    }
    node->markDirty(QSGNode::DirtyGeometry | QSGNode::DirtyMaterial);
    return node;
}

} // namespace panoply::stage
