#pragma once
// A rectangle whose colour runs linearly between its corners' colours: a linear gradient at any
// angle is such a rectangle (its colour is affine in x and y), drawn as one quad with a colour at
// each vertex. Opaque corners are drawn without blending; nothing is sampled from a picture, which
// on a software rasteriser makes a full-window gradient cost a fraction of a stretched picture.

#include "Node.h"

#include <QColor>

#include <array>

namespace panoply::stage {

class GradientNode : public Node {
public:
    // Corners in order: top-left, top-right, bottom-left, bottom-right.
    GradientNode(QRectF rect, const std::array<QColor, 4>& corners);
    QRectF rect() const { return rect_; }
    const std::array<QColor, 4>& corners() const { return corners_; }

    QRectF contentBounds() const override { return rect_; }
    bool hitContent(QPointF p) const override { return rect_.contains(p); }
    Drawing drawing() const override { return Drawing::Other; }
    QSGNode* updateContent(QSGNode* old, const SyncContext& ctx) override;
    std::optional<QRectF> opaqueArea() const override;

private:
    QRectF rect_;
    std::array<QColor, 4> corners_;
};

} // namespace panoply::stage
