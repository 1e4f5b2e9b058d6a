/*
 * Keeps the stage's tree of nodes and tells the stage what changed. Parents own their children,
 * setters that really change a value go through `markDirty`, and that queues the node at its
 * `StageItem` for a later sync. Attaching and detaching pass the stage down whole subtrees, and
 * masks are linked in both directions between a node and its `ShapeNode`. The `SyncContext`
 * helpers relate local rectangles to device pixels for the drawing code.
 */
#include "Node.h"

#include "Async.h"
#include "ShapeGeometry.h"
#include "ShapeNode.h"
#include "StageItem.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSGGeometryNode>
#include <QSGTexture>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace panoply::stage {

Node::~Node() {
    // Children first, so that each retires its own scene graph part.
    while (!children_.empty())
        children_.pop_back();
    // Takes this node out of the mask's list, which would otherwise keep a dangling pointer. It
    // also marks the node dirty and may queue it again, so `nodeGone` has to come last.
    setMask(nullptr);
    if (stage_)
        stage_->nodeGone(this);
}

void Node::markDirty(unsigned flags) {
    if (flags & (Transform | Content))
        movedOrChanged(flags & (Transform | Content));
    // Flags pile up while the node waits, and `queued_` keeps it from being handed to the stage
    // twice. Without a stage the flags are only stored.
    dirty_ |= flags;
    if (stage_ && !queued_) {
        queued_ = true;
        stage_->nodeDirty(this);
    }
}

void Node::setPosition(QPointF p) {
    if (p == pos_)
        return;
    pos_ = p;
    markDirty(Transform);
}

void Node::setRotation(double radians) {
    if (radians == rotation_)
        return;
    rotation_ = radians;
    markDirty(Transform);
}

void Node::setScale(double s) {
    if (s == scale_)
        return;
    scale_ = s;
    markDirty(Transform | Scale);
}

void Node::setPivot(QPointF p) {
    if (p == pivot_)
        return;
    pivot_ = p;
    markDirty(Transform);
}

void Node::setOpacity(double o) {
    if (o == opacity_)
        return;
    opacity_ = o;
    markDirty(Opacity);
}

void Node::setVisible(bool v) {
    if (v == visible_)
        return;
    visible_ = v;
    // Visibility has no flag of its own and travels with opacity.
    markDirty(Opacity);
}

QTransform Node::localTransform() const {
    QTransform t;
    // QTransform applies the last call first: a point is taken relative to the pivot, scaled,
    // rotated, then moved, so the pivot lands on `pos_`. With position (100, 50), pivot (10, 10)
    // and scale 2, the point (15, 10) lands on (110, 50).
    t.translate(pos_.x(), pos_.y());
    if (rotation_ != 0)
        t.rotateRadians(rotation_);
    if (scale_ != 1)
        t.scale(scale_, scale_);
    if (!pivot_.isNull())
        t.translate(-pivot_.x(), -pivot_.y());
    return t;
}

QTransform Node::worldTransform() const {
    QTransform t = localTransform();
    // In Qt's products the left factor applies first, so the walk goes from this node outwards to
    // the root.
    for (const Node* p = parent_; p; p = p->parent_)
        t = t * p->localTransform();
    return t;
}

// `toTarget` maps from the parent's coordinates. A hidden node or a mask shape leaves out its
// whole subtree.
QRectF Node::subtreeBounds(const QTransform& toTarget) const {
    if (!visible_)
        return {};
    if (isMaskShape())
        return {};
    const QTransform t = localTransform() * toTarget;
    QRectF box;
    const QRectF own = contentBounds();
    // Null means both sides are zero, so a line of zero height still counts.
    if (!own.isNull())
        box = t.mapRect(own);
    for (const auto& c : children_) {
        const QRectF b = c->subtreeBounds(t);
        if (!b.isNull())
            box = box.isNull() ? b : box.united(b);
    }
    return box;
}

void Node::adopt(std::unique_ptr<Node> child, int index) {
    Q_ASSERT(child && !child->parent_);
    Node* raw = child.get();
    raw->parent_ = this;
    // A negative index or one past the end appends.
    if (index < 0 || index >= int(children_.size()))
        children_.push_back(std::move(child));
    else
        children_.insert(children_.begin() + index, std::move(child));
    if (stage_)
        raw->setStage(stage_);
    markDirty(Children);
}

std::unique_ptr<Node> Node::removeChild(Node* child) {
    auto it = std::find_if(children_.begin(), children_.end(), [child](auto& c) { return c.get() == child; });
    if (it == children_.end())
        return nullptr;
    std::unique_ptr<Node> out = std::move(*it);
    children_.erase(it);
    // Detaching comes first, so that ending the mask pairing below cannot queue the child at the
    // old stage again.
    out->detachFromStage();
    out->parent_ = nullptr;
    // A mask belongs to its siblings: leaving the container ends the pairing.
    out->setMask(nullptr);
    out->leftContainer();
    markDirty(Children);
    return out;
}

int Node::childIndex(const Node* child) const {
    for (size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == child)
            return int(i);
    return -1;
}

// `index` is the place after the move: in A B C D, moving A to 2 gives B C A D. Too large an index
// means the last place.
void Node::setChildIndex(Node* child, int index) {
    const int from = childIndex(child);
    if (from < 0)
        return;
    index = std::clamp(index, 0, int(children_.size()) - 1);
    if (index == from)
        return;
    // The pointer is moved out before the erase, which would otherwise destroy the node.
    std::unique_ptr<Node> moved = std::move(children_[size_t(from)]);
    children_.erase(children_.begin() + from);
    children_.insert(children_.begin() + index, std::move(moved));
    markDirty(Children);
}

void Node::setMask(ShapeNode* mask) {
    if (mask == mask_)
        return;
    // Both the old and the new mask are marked, as the list of nodes each one masks has changed.
    if (mask_) {
        auto& list = mask_->masking_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        mask_->markDirty(Content);
    }
    mask_ = mask;
    if (mask_) {
        mask_->masking_.push_back(this);
        mask_->markDirty(Content);
    }
    markDirty(Clip);
    // The clip wraps this node in the parent's drawing, so the parent relinks its children.
    if (parent_)
        parent_->markDirty(Children);
}

void Node::setStage(StageItem* stage) {
    stage_ = stage;
    // A mark left from an earlier stage would keep `markDirty` from queueing the node at this one.
    queued_ = false;
    markDirty(All);
    for (auto& c : children_)
        c->setStage(stage);
    attachedToStage();
}

void Node::detachFromStage() {
    // A subtree shares one stage, so without one here the children have none to leave either.
    if (!stage_)
        return;
    for (auto& c : children_)
        c->detachFromStage();
    stage_->nodeGone(this);
    stage_ = nullptr;
    queued_ = false;
    takenMask_.reset();
}

QSGNode* Node::updateContent(QSGNode*, const SyncContext&) {
    return nullptr;
}

QSGNode* updateTextureContent(QSGNode* old, const TexturePtr& texture, QRectF rect, const SyncContext& ctx) {
    QSGTexture* t = texture && ctx.window ? texture->sgTexture(ctx.window) : nullptr;
    if (!t || rect.isEmpty())
        return nullptr;
    const bool plain = ctx.drawsPlainly(rect);
    // Only ever switched on: one plain drawing in the sync is remembered whatever follows.
    ctx.drewPlainly = ctx.drewPlainly || plain;
    const std::optional<QRectF> device = plain ? ctx.onDevice(rect) : std::nullopt;
    const QSize texels = t->textureSize();
    // Exact means the texture covers its own size in device pixels to within half a pixel: 640
    // texels over 640.3 pixels pass, over 641 they do not.
    const bool exact = device && std::abs(device->width() - texels.width()) < 0.5 &&
                       std::abs(device->height() - texels.height()) < 0.5;
    return updateSpriteNode(old, t, rect, ctx.maskOver(rect), ctx.devicePixel(), QRectF(0, 0, 1, 1), plain,
                            exact);
}

std::optional<QRectF> SyncContext::onDevice(QRectF rect) const {
    // Rotation and shear fail the type test; a mirror passes it as a negative scale, so the signs
    // are checked too.
    if (!device || device->type() > QTransform::TxScale || device->m11() <= 0 || device->m22() <= 0)
        return std::nullopt;
    return device->mapRect(rect);
}

std::optional<QRectF> SyncContext::snapped(QRectF rect) const {
    const std::optional<QRectF> r = onDevice(rect);
    if (!r)
        return std::nullopt;
    // Each edge rounds by itself: 10.4 to 20.6 becomes 10 to 21, while 10.1 to 10.4 collapses to
    // nothing and gives no result.
    const QRectF whole(QPointF(std::round(r->left()), std::round(r->top())),
                       QPointF(std::round(r->right()), std::round(r->bottom())));
    if (whole.isEmpty())
        return std::nullopt;
    return device->inverted().mapRect(whole);
}

bool SyncContext::pixelAligned(QRectF rect) const {
    const std::optional<QRectF> r = onDevice(rect);
    // The margin of a thousandth of a pixel absorbs floating-point error from the mapping.
    auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-3; };
    return r && whole(r->left()) && whole(r->top()) && whole(r->right()) && whole(r->bottom());
}

bool Node::hitContent(QPointF p) const {
    if (!hitArea_.contains(p))
        return false;
    // Capping the radius at half the shorter side also keeps the clamp limits below in order.
    const double r = std::min({hitRadius_, hitArea_.width() / 2, hitArea_.height() / 2});
    if (r <= 0)
        return true;
    // Within a corner's square, only what lies inside its quarter circle.
    const double cx = std::clamp(p.x(), hitArea_.left() + r, hitArea_.right() - r);
    const double cy = std::clamp(p.y(), hitArea_.top() + r, hitArea_.bottom() - r);
    // Away from the corners a clamped coordinate equals the point's own and adds nothing. For an
    // area of 100 x 40 at the origin with radius 30, `r` is 20; the point (2, 2) is measured from
    // (20, 20), and 648 exceeds 400, so it misses.
    return (p.x() - cx) * (p.x() - cx) + (p.y() - cy) * (p.y() - cy) <= r * r;
}

} // namespace panoply::stage
