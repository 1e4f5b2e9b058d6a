/*
 * Keeps a tree of placed and optionally masked nodes, and builds what its textures and shapes
 * draw. A setter that changes something records a dirty flag and queues the node once with its
 * stage; updateContent() then turns the current state into a scene graph node. Masks and textures
 * hold raw back pointers to the nodes that use them, so setters and destructors must keep both
 * sides in step. A blurred shape takes a detour: a job draws it from copied data and hands back a
 * texture, with a token deciding whether the result is still wanted.
 */
#include "Node.h"

#include "Async.h"
#include "ShapeGeometry.h"
#include "StageItem.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace panoply::stage {

Node::~Node() {
    // Children first, so that each retires its own scene graph part.
    while (!children_.empty())
        children_.pop_back();
    // Must come before nodeGone(): dropping the mask marks this node dirty, which can queue it
    // with the stage again.
    setMask(nullptr);
    if (stage_)
        stage_->nodeGone(this);
}

// Masked nodes get only Clip, which does not meet the test below, so the spread stops after one
// step even if a masked node is itself a mask shape.
void Node::markDirty(unsigned flags) {
    // A mask shape that moves or changes moves the clip of the nodes it masks.
    if ((flags & (Transform | Content)) && isMaskShape())
        for (Node* n : static_cast<ShapeNode*>(this)->masking_)
            if (n != this)
                n->markDirty(Clip);
    dirty_ |= flags;
    // The flag keeps a node from being queued twice; later changes only add bits to dirty_. Off
    // stage the bits just gather, and setStage() marks everything anyway.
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
    // The extra Scale flag is for content whose antialiasing fringes are sized in device pixels: a
    // new scale changes their width in local units, which a new matrix alone would not correct.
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
    // Visibility shares the Opacity flag, so a hidden node keeps its place among the children and
    // its content is not marked for rebuilding.
    markDirty(Opacity);
}

// QTransform applies the last call to a point first: pivot, then scale, rotation and position.
// With position (100, 50), a quarter turn, scale 2 and pivot (10, 10), the local point (15, 10)
// becomes (5, 0), (10, 0), (0, 10) and finally (100, 60), while the pivot itself lands on (100,
// 50).
QTransform Node::localTransform() const {
    QTransform t;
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
    // The product applies its left factor first, so each ancestor goes on the right.
    for (const Node* p = parent_; p; p = p->parent_)
        t = t * p->localTransform();
    return t;
}

// The transform is built up on the way down and each node's own rectangle is mapped just once.
// Mapping the finished boxes level by level would enlarge them at every rotation. A null result
// means there is nothing to count, and a hidden node leaves out its whole subtree.
QRectF Node::subtreeBounds(const QTransform& toTarget) const {
    if (!visible_)
        return {};
    if (isMaskShape())
        return {};
    const QTransform t = localTransform() * toTarget;
    QRectF box;
    const QRectF own = contentBounds();
    if (!own.isNull())
        box = t.mapRect(own);
    for (const auto& c : children_) {
        const QRectF b = c->subtreeBounds(t);
        if (!b.isNull())
            box = box.isNull() ? b : box.united(b);
    }
    return box;
}

// Takes ownership of a node without a parent. A negative index, or one at or past the end,
// appends.
void Node::adopt(std::unique_ptr<Node> child, int index) {
    Q_ASSERT(child && !child->parent_);
    Node* raw = child.get();
    raw->parent_ = this;
    if (index < 0 || index >= int(children_.size()))
        children_.push_back(std::move(child));
    else
        children_.insert(children_.begin() + index, std::move(child));
    // Hands the stage to the whole subtree, so descendants added before this node was attached are
    // queued too.
    if (stage_)
        raw->setStage(stage_);
    markDirty(Children);
}

// Returns ownership to the caller, or nullptr if the node is not a child of this one. Detaching
// comes first, so that undoing the mask afterwards no longer queues the removed node with the
// stage it has left.
std::unique_ptr<Node> Node::removeChild(Node* child) {
    auto it = std::find_if(children_.begin(), children_.end(), [child](auto& c) { return c.get() == child; });
    if (it == children_.end())
        return nullptr;
    std::unique_ptr<Node> out = std::move(*it);
    children_.erase(it);
    out->detachFromStage();
    out->parent_ = nullptr;
    // A mask belongs to its siblings: leaving the container ends the pairing.
    out->setMask(nullptr);
    if (out->isMaskShape()) {
        auto* shape = static_cast<ShapeNode*>(out.get());
        // Each setMask(nullptr) takes one entry off masking_, so the loop ends. The siblings are
        // still attached and get queued to be shown without their clip.
        while (!shape->masking_.empty())
            shape->masking_.back()->setMask(nullptr);
    }
    markDirty(Children);
    return out;
}

int Node::childIndex(const Node* child) const {
    for (size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == child)
            return int(i);
    return -1;
}

// The index is the place the child has afterwards. Moving A to 2 in A B C D first leaves B C D,
// then gives B C A D. Too large or negative values go to the nearest end.
void Node::setChildIndex(Node* child, int index) {
    const int from = childIndex(child);
    if (from < 0)
        return;
    index = std::clamp(index, 0, int(children_.size()) - 1);
    if (index == from)
        return;
    std::unique_ptr<Node> moved = std::move(children_[size_t(from)]);
    children_.erase(children_.begin() + from);
    children_.insert(children_.begin() + index, std::move(moved));
    markDirty(Children);
}

// Keeps mask_ and the shape's masking_ list in agreement; a stale entry there would be a dangling
// pointer once this node is destroyed.
void Node::setMask(ShapeNode* mask) {
    if (mask == mask_)
        return;
    if (mask_) {
        auto& list = mask_->masking_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        // A shape that loses its last masked node becomes an ordinary drawing again, and one that
        // gains its first stops drawing, so both need their content synced.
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
    // Cleared so that markDirty() below queues the node with the new stage. Parents are queued
    // before their children.
    queued_ = false;
    markDirty(All);
    for (auto& c : children_)
        c->setStage(stage);
    attachedToStage();
}

// Works from the leaves up, and needs stage_ until nodeGone() has been called. Stopping at a node
// without a stage is enough, because adopt() gives attached parents only attached children.
void Node::detachFromStage() {
    if (!stage_)
        return;
    for (auto& c : children_)
        c->detachFromStage();
    stage_->nodeGone(this);
    stage_ = nullptr;
    queued_ = false;
    // This mask came from an ancestor that the node may be leaving.
    takenMask_.reset();
}

QSGNode* Node::updateContent(QSGNode*, const SyncContext&) {
    return nullptr;
}

// --- Sprite -------------------------------------------------------------------------------

void spriteTextureChanged(Sprite* sprite) {
    sprite->markDirty(Node::Content);
}

Sprite::Sprite(TexturePtr texture) {
    // Goes through the setter so that the sprite is entered in the texture's list of users.
    setTexture(std::move(texture));
}

// The texture can outlive the sprite through other owners, so the raw pointer in its list has to
// go.
Sprite::~Sprite() {
    if (texture_) {
        auto& users = texture_->users_;
        users.erase(std::remove(users.begin(), users.end(), this), users.end());
    }
}

void Sprite::setTexture(TexturePtr texture) {
    if (texture == texture_)
        return;
    if (texture_) {
        auto& users = texture_->users_;
        users.erase(std::remove(users.begin(), users.end(), this), users.end());
    }
    texture_ = std::move(texture);
    if (texture_)
        texture_->users_.push_back(this);
    markDirty(Content);
}

void Sprite::setAnchor(QPointF a) {
    if (a == anchor_)
        return;
    anchor_ = a;
    markDirty(Content);
}

// A set size wins and stays through texture changes. Otherwise one texture pixel is one local
// unit, and without a texture the size is zero.
QSizeF Sprite::size() const {
    if (explicitSize_)
        return size_;
    return texture_ ? QSizeF(texture_->pixelSize()) : QSizeF(0, 0);
}

void Sprite::setSize(QSizeF size) {
    // The first call must go through whatever its value, as it also switches the sprite away from
    // the texture's own size.
    if (explicitSize_ && size == size_)
        return;
    size_ = size;
    explicitSize_ = true;
    markDirty(Content);
}

// An anchor of (0.5, 0.5) on a 200 by 100 sprite gives a rectangle from (-100, -50) to (100, 50),
// which puts its centre on the origin.
QRectF Sprite::contentBounds() const {
    const QSizeF s = size();
    return {-anchor_.x() * s.width(), -anchor_.y() * s.height(), s.width(), s.height()};
}

QSGNode* Sprite::updateContent(QSGNode* old, const SyncContext& ctx) {
    QSGTexture* t = texture_ && ctx.window ? texture_->sgTexture(ctx.window) : nullptr;
    const QRectF rect = contentBounds();
    if (!t || rect.isEmpty())
        return nullptr;
    return updateSpriteNode(old, t, rect, ctx.mask, ctx.devicePixel());
}

// --- ShapeNode ----------------------------------------------------------------------------

ShapeNode::~ShapeNode() {
    // Has to happen here: by the time the Node destructor runs, masking_ no longer exists while
    // the masked nodes would still point to this shape.
    while (!masking_.empty())
        masking_.back()->setMask(nullptr);
}

// The old blurred picture shows the earlier ops, so it is dropped at once. On a stage, adding
// three ops to a blurred shape starts three jobs, and only the last one keeps a live token.
void ShapeNode::changed() {
    markDirty(Content);
    if (blur_ > 0) {
        blurred_.reset();
        startBlur();
    }
}

void ShapeNode::clear() {
    ops_.clear();
    changed();
}

void ShapeNode::fillRoundRect(QRectF rect, double radius, QColor colour) {
    // Normalising turns a rectangle with negative width or height the right way round, which the
    // radius and containment code relies on. Line width 0 marks a fill.
    ops_.push_back({rect.normalized(), radius, colour, 0});
    changed();
}

void ShapeNode::strokeRoundRect(QRectF rect, double radius, QColor colour, double lineWidth) {
    ops_.push_back({rect.normalized(), radius, colour, std::max(0.0, lineWidth)});
    changed();
}

void ShapeNode::setBlur(double strength) {
    strength = std::max(0.0, strength);
    if (strength == blur_)
        return;
    blur_ = strength;
    blurred_.reset();
    // Disowns a running job, also when the new strength is 0 and no other job follows.
    blurJob_.reset();
    markDirty(Content);
    if (blur_ > 0)
        startBlur();
}

bool Node::hitContent(QPointF p) const {
    if (!hitArea_.contains(p))
        return false;
    // Limiting the radius to half the shorter side keeps the clamp ranges below from crossing.
    const double r = std::min({hitRadius_, hitArea_.width() / 2, hitArea_.height() / 2});
    if (r <= 0)
        return true;
    // Within a corner's square, only what lies inside its quarter circle.
    const double cx = std::clamp(p.x(), hitArea_.left() + r, hitArea_.right() - r);
    const double cy = std::clamp(p.y(), hitArea_.top() + r, hitArea_.bottom() - r);
    // The clamped point is the nearest one in the area shrunk by r. With a 100 by 40 area at the
    // origin and r = 10, the point (2, 2) is measured from (10, 10): 128 is more than 100, a miss.
    // For (5, 5) it is 50, a hit.
    return (p.x() - cx) * (p.x() - cx) + (p.y() - cy) * (p.y() - cy) <= r * r;
}

bool ShapeNode::contains(QPointF p) const {
    for (const Op& op : ops_) {
        if (op.lineWidth <= 0) {
            if (geometry::roundRectContains(op.rect, op.radius, p))
                return true;
            continue;
        }
        const double h = op.lineWidth / 2;
        const double r = geometry::effectiveRadius(op.rect, op.radius);
        // A stroke is the outer shape minus the inner one. For a width of 4 on a left edge at x =
        // 0, x = 1 lies between -2 and 2 and hits. If the line is wider than the rectangle, the
        // inner one turns inside out and contains nothing, so the middle counts as well.
        if (geometry::roundRectContains(op.rect.adjusted(-h, -h, h, h), r + h, p) &&
            !geometry::roundRectContains(op.rect.adjusted(h, h, -h, -h), std::max(0.0, r - h), p))
            return true;
    }
    return false;
}

QRectF ShapeNode::contentBounds() const {
    QRectF box;
    for (const Op& op : ops_) {
        const double h = op.lineWidth / 2;
        const QRectF r = op.rect.adjusted(-h, -h, h, h);
        box = box.isNull() ? r : box.united(r);
    }
    return box;
}

Drawing ShapeNode::drawing() const {
    return isMask() || ops_.empty() ? Drawing::None : Drawing::Other;
}

QSGNode* ShapeNode::updateContent(QSGNode* old, const SyncContext& ctx) {
    if (isMask())
        return nullptr;
    if (blur_ > 0) {
        QSGTexture* t = blurred_ && ctx.window ? blurred_->sgTexture(ctx.window) : nullptr;
        if (!t || blurredRect_.isEmpty())
            return nullptr;
        return updateSpriteNode(old, t, blurredRect_, nullptr, 0);
    }
    // Fringes one device pixel wide at the size the shape is shown at.
    const double px = ctx.devicePixel();
    // All ops share one mesh, and triangles are drawn in index order, so later ops cover earlier
    // ones.
    geometry::Mesh mesh;
    for (const auto& op : ops_) {
        if (op.lineWidth > 0)
            geometry::addStroke(mesh, op.rect, op.radius, op.colour, op.lineWidth, px);
        else
            geometry::addFill(mesh, op.rect, op.radius, op.colour, px);
    }
    if (mesh.indices.empty())
        return nullptr;
    auto* geo = static_cast<QSGGeometryNode*>(old);
    // The material tells a mesh node from a texture node left by the blurred branch, which cannot
    // be reused here.
    if (!geo || !dynamic_cast<QSGVertexColorMaterial*>(geo->material())) {
        geo = new QSGGeometryNode;
        auto* g = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0,
                                  QSGGeometry::UnsignedIntType);
        // Needed because QSGGeometry draws triangle strips by default, while the mesh lists
        // separate triangles.
        g->setDrawingMode(QSGGeometry::DrawTriangles);
        geo->setGeometry(g);
        geo->setFlag(QSGNode::OwnsGeometry);
        geo->setMaterial(new QSGVertexColorMaterial);
        geo->setFlag(QSGNode::OwnsMaterial);
    }
    QSGGeometry* g = geo->geometry();
    g->allocate(int(mesh.vertices.size()), int(mesh.indices.size()));
    // Compares only the sizes; the copy below also needs the same field order of x, y, red, green,
    // blue, alpha.
    static_assert(sizeof(geometry::ColouredVertex) == sizeof(QSGGeometry::ColoredPoint2D));
    std::memcpy(g->vertexData(), mesh.vertices.data(),
                mesh.vertices.size() * sizeof(geometry::ColouredVertex));
    std::memcpy(g->indexData(), mesh.indices.data(), mesh.indices.size() * sizeof(uint32_t));
    geo->markDirty(QSGNode::DirtyGeometry);
    return geo;
}

void ShapeNode::attachedToStage() {
    // A blur set before the shape had a stage could not start, since the job needs the stage's
    // pixel ratio. A finished picture is kept.
    if (blur_ > 0 && !blurred_)
        startBlur();
}

// The blurred form is drawn on a worker thread: the shape is rasterised at a resolution just
// fine enough for the blur (a blurred picture has no fine detail, and the GPU scales it up
// smoothly), blurred, and shown as a texture once ready.
void ShapeNode::startBlur() {
    if (!stage() || ops_.empty())
        return;
    const double dpr = stage()->devicePixelRatio();
    const double sigma = 1.29 * blur_;
    // Three standard deviations hold nearly all of a Gaussian, so the blur fades out before the
    // picture's edge.
    const double pad = std::ceil(3 * sigma) + 1;
    const QRectF area = contentBounds().adjusted(-pad, -pad, pad, pad);
    const double sigmaDevice = sigma * dpr;
    // Strength 10 at a pixel ratio of 2 gives sigma 12.9, or 25.8 device pixels. Then reduce is 8,
    // k is 0.25, and the small image is blurred with 25.8 / 8 = 3.225.
    const double reduce = std::max(1.0, std::floor(sigmaDevice / 3));
    const double k = dpr / reduce;
    const QSize pixels(std::max(1, int(std::ceil(area.width() * k))),
                       std::max(1, int(std::ceil(area.height() * k))));
    auto token = std::make_shared<int>(0);
    // Replacing the token expires the weak reference of an earlier job, whose picture is then
    // dropped on arrival.
    blurJob_ = token;
    std::weak_ptr<int> weak = token;
    QPointer<StageItem> stageGuard(stage());
    // The job works on copies and never touches the node, which may change or be destroyed
    // meanwhile.
    auto ops = ops_;
    stage()->jobStarted();
    auto work = [ops, area, pixels, k, sigmaDevice, reduce]() {
        QImage img(pixels, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the blur changes the image's pixels.
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(k, k);
            p.translate(-area.topLeft());
            for (const Op& op : ops) {
                const double r = geometry::effectiveRadius(op.rect, op.radius);
                if (op.lineWidth <= 0) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(op.colour);
                } else {
                    QPen pen(op.colour, op.lineWidth);
                    pen.setJoinStyle(Qt::MiterJoin);
                    p.setPen(pen);
                    p.setBrush(Qt::NoBrush);
                }
                p.drawRoundedRect(op.rect, r, r);
            }
        }
        geometry::gaussianBlur(img, sigmaDevice / reduce);
        return img;
    };
    // The shape may be gone when the job ends; the token tells.
    runThen(stage(), std::move(work), [this, weak, stageGuard, area](QImage img) {
        // Balances jobStarted() even when the picture is no longer wanted, so it comes before the
        // token test.
        if (stageGuard)
            stageGuard->jobFinished();
        // No member may be touched before this test, as the shape itself may be gone.
        if (!weak.lock())
            return;
        blurred_ = std::make_shared<Texture>(std::move(img));
        blurredRect_ = area;
        blurJob_.reset();
        markDirty(Content);
    });
}

} // namespace panoply::stage
