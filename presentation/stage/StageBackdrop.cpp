#include "ShapeGeometry.h"
#include "ShapeNode.h"
#include "StageItem.h"
#include "StageSgNodes.h"

#include <QQuickWindow>

#include <algorithm>

namespace panoply::stage {

// The first drawing in paint order below `n` (a node's own drawing, then its children's), when
// nothing on the way to it changes how it shows (opacity, a mask); else nullptr.
const Node* StageItem::firstDrawing(const Node* n) {
    while (n) {
        if (!n->visible_ || n->opacity_ < 1 || n->mask_ || n->takenMask_)
            return nullptr;
        if (n->drawing() != Drawing::None)
            return n;
        const Node* next = nullptr;
        for (const auto& c : n->children_) {
            if (!c->isMaskShape()) {
                next = c.get();
                break;
            }
        }
        n = next;
    }
    return nullptr;
}

// --- Backdrop -------------------------------------------------------------------------------
//
// A plain colour under everything (the usual colour background) would be drawn over the whole
// window every frame, after the window was cleared. The clear costs next to nothing where the
// fill is a full pass over every pixel, and on a software rasteriser that pass is most of what
// a quiet frame costs. So such a fill is not drawn: the window clears to its colour instead.
// Both change in the same sync (the window's colour is read into the renderer after the items
// sync), so no frame shows neither or both.

// The fill that would be drawn first in the window, if it is one plain opaque rectangle that
// covers the whole window, is seen whole (no opacity, clip or turn on its way) and has nothing
// drawn below it; else nullptr.
const ShapeNode* StageItem::backdropCandidate() const {
    QQuickWindow* w = window();
    // An opaque window only: a change of the clear colour's alpha would change its surface.
    const QColor own = windowColour_.isValid() ? windowColour_ : (w ? w->color() : QColor());
    if (!w || own.alpha() != 255 || parentItem() != w->contentItem() || !isVisible() || opacity() < 1 ||
        scale() != 1 || rotation() != 0 || x() != 0 || y() != 0)
        return nullptr;
    // Nothing else in the window is drawn before the stage.
    const QList<QQuickItem*> siblings = parentItem()->childItems();
    const qsizetype self = siblings.indexOf(const_cast<StageItem*>(this));
    for (qsizetype i = 0; i < siblings.size(); ++i) {
        const QQuickItem* sibling = siblings[i];
        if (i != self && sibling->isVisible() && (sibling->z() < z() || (sibling->z() == z() && i < self)))
            return nullptr;
    }
    const auto* shape = dynamic_cast<const ShapeNode*>(firstDrawing(root_.get()));
    if (!shape || !shape->sg_ || shape->childCount() > 0 || shape->blur() > 0 || shape->ops().size() != 1)
        return nullptr;
    const ShapeNode::Op& op = shape->ops().front();
    if (op.lineWidth > 0 || op.colour.alpha() != 255 || geometry::effectiveRadius(op.rect, op.radius) > 0)
        return nullptr;
    const QTransform world = shape->worldTransform();
    if (!isSimilarity(world) || !world.mapRect(op.rect).contains(QRectF(0, 0, w->width(), w->height())))
        return nullptr;
    return shape;
}

void StageItem::showBackdropNode() {
    if (backdrop_ && backdrop_->sg_)
        backdrop_->sg_->opacity->setOpacity(backdrop_->visible_ ? std::clamp(backdrop_->opacity_, 0.0, 1.0) : 0.0);
    backdrop_ = nullptr;
}

// Runs at the end of every sync, from updatePaintNode: on the render thread when there is one,
// while the GUI thread waits in the sync. That is why the window's colour may be set here:
// QQuickWindow::setColor stores the colour (which the renderer reads after the sync, for this
// very frame), emits colorChanged (nothing of ours listens; a receiver in the GUI thread would
// get it queued) and asks for an update, all of which the render loop allows during the sync.
// Deciding it in updatePolish instead would mean deciding before the nodes it hides exist.
void StageItem::updateBackdrop() {
    const ShapeNode* fill = backdropCandidate();
    if (backdrop_ != fill)
        showBackdropNode();
    QQuickWindow* w = window();
    if (fill) {
        if (!windowColour_.isValid())
            windowColour_ = w->color();
        w->setColor(fill->ops().front().colour.toRgb());
        fill->sg_->opacity->setOpacity(0);
        backdrop_ = fill;
    } else if (windowColour_.isValid()) {
        w->setColor(windowColour_);
        windowColour_ = QColor();
    }
}

} // namespace panoply::stage
