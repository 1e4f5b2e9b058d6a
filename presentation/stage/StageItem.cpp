#include "StageItem.h"

#include "ShapeGeometry.h"
#include "ShapeNode.h"
#include "TextNode.h"
#include "TextureCache.h"

#include <QCursor>
#include <QQuickWindow>
#include <QSGClipNode>
#include <QSGGeometryNode>
#include <QSGNode>
#include <QSGOpacityNode>
#include <QSGRendererInterface>
#include <QSGTransformNode>
#include <QtGui/private/qrhi_p.h>

#include <algorithm>
#include <cmath>

namespace panoply::stage {

// The scene graph part of one node: transform, opacity, the node's own drawing, and a clip
// wrapped around it all when the node is masked.
struct SgNodes {
    QSGClipNode* clip = nullptr;
    QSGTransformNode* xform = nullptr;
    QSGOpacityNode* opacity = nullptr;
    QSGNode* content = nullptr;
    bool maskByTextures = false; // the node's mask is drawn by the textures below it
    QSGNode* top() const { return clip ? static_cast<QSGNode*>(clip) : xform; }
};

namespace {

void detach(QSGNode* n) {
    if (n && n->parent())
        n->parent()->removeChildNode(n);
}

// Whether a transform is a uniform scale and a translation, with no turn or mirror.
bool isSimilarity(const QTransform& t) {
    return t.type() <= QTransform::TxScale && t.m11() > 0 && t.m22() > 0 &&
           std::abs(t.m11() - t.m22()) <= 1e-6 * t.m11();
}
} // namespace

StageItem::StageItem(QQuickItem* parent)
    : QQuickItem(parent), root_(std::make_unique<Node>()), taps_(root_.get()) {
    setFlag(ItemHasContents, true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptTouchEvents(true);
    setAcceptHoverEvents(true);
    setCursor(Qt::BlankCursor);
    root_->setStage(this);
    // Whether a fill can be the window's clear colour depends on the item's place as well.
    connect(this, &QQuickItem::scaleChanged, this, &QQuickItem::update);
    connect(this, &QQuickItem::zChanged, this, &QQuickItem::update);
    watchPlace(parentItem(), window());
}

// Siblings added (one may draw below the stage) and the window's size: a sync looks again.
void StageItem::watchPlace(QQuickItem* parent, QQuickWindow* window) {
    disconnect(siblingsWatch_);
    disconnect(widthWatch_);
    disconnect(heightWatch_);
    if (parent)
        siblingsWatch_ = connect(parent, &QQuickItem::childrenChanged, this, &QQuickItem::update);
    if (window) {
        widthWatch_ = connect(window, &QWindow::widthChanged, this, &QQuickItem::update);
        heightWatch_ = connect(window, &QWindow::heightChanged, this, &QQuickItem::update);
    }
}

StageItem::~StageItem() {
    // The window outlives its stage (a presentation reload makes a new one): it gets its own
    // colour back, or the next stage would take the backdrop's for it.
    if (windowColour_.isValid() && window())
        window()->setColor(windowColour_);
    // The scene graph nodes themselves are deleted with this item's paint node by Qt Quick.
    root_.reset();
    for (SgNodes* s : retired_)
        delete s;
}

double StageItem::devicePixelRatio() const {
    return window() ? window()->effectiveDevicePixelRatio() : 1.0;
}

void StageItem::jobFinished() {
    if (--pendingJobs_ == 0)
        emit jobsIdle();
}

void StageItem::nodeDirty(Node* n) {
    const bool first = dirty_.empty();
    dirty_.insert(n);
    update();
    // Something moved: the pointer may now be over another node (once per batch of changes).
    if (hovering_ && !cursorCheckQueued_) {
        cursorCheckQueued_ = true;
        QMetaObject::invokeMethod(this, &StageItem::refreshCursor, Qt::QueuedConnection);
    }
    if (first)
        emit drawingChanged();
}

void StageItem::nodeGone(Node* n) {
    dirty_.erase(n);
    if (n == backdrop_)
        backdrop_ = nullptr;
    n->queued_ = false;
    if (n->sg_) {
        retired_.push_back(n->sg_);
        n->sg_ = nullptr;
    }
    taps_.nodeGone(n);
    update();
}

void StageItem::deleteRetired() {
    // First unhook every retired node, then delete: nothing deleted still has children, so
    // no deletion cascades into nodes that are alive or already gone.
    for (SgNodes* s : retired_) {
        for (QSGNode* n : {static_cast<QSGNode*>(s->clip), static_cast<QSGNode*>(s->xform),
                           static_cast<QSGNode*>(s->opacity), s->content}) {
            if (!n)
                continue;
            detach(n);
            while (n->firstChild())
                n->removeChildNode(n->firstChild());
        }
    }
    for (SgNodes* s : retired_) {
        delete s->content;
        delete s->opacity;
        delete s->xform;
        delete s->clip;
        delete s;
    }
    retired_.clear();
}

QSGNode* StageItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    if (!old) {
        // The GPU's own limit on texture sides caps what pictures decode to, on every graphics API.
        if (auto* rhi = static_cast<QRhi*>(
                window()->rendererInterface()->getResource(window(), QSGRendererInterface::RhiResource)))
            TextureCache::setGpuMaxSide(rhi->resourceLimit(QRhi::TextureSizeMax));
        // A fresh paint node (first sync, or the scene graph was rebuilt): every node syncs anew.
        top_ = new QSGNode;
        std::vector<Node*> stack{root_.get()};
        while (!stack.empty()) {
            Node* n = stack.back();
            stack.pop_back();
            delete n->sg_;
            n->sg_ = nullptr;
            n->dirty_ = Node::All;
            n->takenMask_.reset();
            n->queued_ = true;
            dirty_.insert(n);
            for (auto& c : n->children_)
                stack.push_back(c.get());
        }
        for (SgNodes* s : retired_)
            delete s;
        retired_.clear();
    }
    deleteRetired();

    SyncWork work;
    work.nodes.assign(dirty_.begin(), dirty_.end());
    dirty_.clear();
    // The stage's own place decides which drawings fall on whole pixels.
    const std::optional<QPointF> place = plainPlace();
    if (place != place_) {
        place_ = place;
        std::vector<Node*> stack{root_.get()};
        while (!stack.empty()) {
            Node* n = stack.back();
            stack.pop_back();
            if (n->plainDrawing_ || place)
                queue(n, n->drawing() != Drawing::None ? Node::Content : 0u, work);
            for (auto& c : n->children_)
                stack.push_back(c.get());
        }
    }
    planWork(work);
    for (size_t i = 0; i < work.nodes.size(); ++i)
        syncNode(work.nodes[i], work);
    // Drawings whose mask changed while their masked ancestor synced.
    for (Node* n : work.resync)
        if (n->sg_ && n->stage_ == this)
            syncContent(n, work);
    for (Node* n : work.relink)
        if (n->sg_)
            relinkChildren(n);

    QSGNode* rootTop = root_->sg_ ? root_->sg_->top() : nullptr;
    if (rootTop && top_->firstChild() != rootTop) {
        while (top_->firstChild())
            top_->removeChildNode(top_->firstChild());
        detach(rootTop);
        top_->appendChildNode(rootTop);
    }
    updateBackdrop();
    Texture::collectGarbage(window());
    return top_;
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
    // The first drawing in paint order: a node's own drawing, then its children's.
    const Node* n = root_.get();
    while (n) {
        if (!n->visible_ || n->opacity_ < 1 || n->mask_ || n->takenMask_)
            return nullptr;
        if (n->drawing() != Drawing::None)
            break;
        const Node* next = nullptr;
        for (const auto& c : n->children_) {
            if (!c->isMaskShape()) {
                next = c.get();
                break;
            }
        }
        n = next;
    }
    const auto* shape = dynamic_cast<const ShapeNode*>(n);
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

// Where the stage sits in the window when it is only moved there (not scaled or turned as an
// item, itself or by a parent): then its drawings' device pixels are known from their own
// transforms. A stage that may be animated as an item (a popup) gets nullopt.
std::optional<QPointF> StageItem::plainPlace() const {
    QQuickWindow* w = window();
    if (!w || parentItem() != w->contentItem() || scale() != 1 || rotation() != 0)
        return std::nullopt;
    return QPointF(x(), y());
}

void StageItem::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    switch (change) {
    case ItemParentHasChanged:
        watchPlace(data.item, window());
        break;
    case ItemSceneChange:
        watchPlace(parentItem(), data.window);
        break;
    case ItemVisibleHasChanged:
    case ItemOpacityHasChanged:
    case ItemRotationHasChanged:
        update();
        break;
    default:
        break;
    }
}

void StageItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    update();
}

void StageItem::showBackdropNode() {
    if (backdrop_ && backdrop_->sg_)
        backdrop_->sg_->opacity->setOpacity(backdrop_->visible_ ? std::clamp(backdrop_->opacity_, 0.0, 1.0) : 0.0);
    backdrop_ = nullptr;
}

// Runs at the end of every sync, on the scene graph's side while the GUI thread waits.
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

void StageItem::queue(Node* n, unsigned flags, SyncWork& work) {
    n->dirty_ |= flags;
    if (!n->queued_) {
        n->queued_ = true;
        work.nodes.push_back(n);
    }
}

void StageItem::planWork(SyncWork& work) {
    // Work that follows from what changed: a node whose scale changed moves the antialiasing
    // fringes of everything below it, and a move may take a plainly drawn picture off whole
    // pixels; any change below a masked node may change how that mask is best drawn (by the
    // textures themselves or by a clip).
    const size_t count = work.nodes.size();
    for (size_t i = 0; i < count; ++i) {
        Node* n = work.nodes[i];
        if (n->dirty_ & (Node::Scale | Node::Transform)) {
            const bool scaled = n->dirty_ & Node::Scale;
            std::vector<Node*> stack{n};
            while (!stack.empty()) {
                Node* m = stack.back();
                stack.pop_back();
                if ((scaled && m->contentFollowsScale()) || m->plainDrawing_)
                    queue(m, Node::Content, work);
                for (auto& c : m->children_)
                    stack.push_back(c.get());
            }
        }
        for (Node* a = n; a; a = a->parent_)
            if (a->mask_)
                queue(a, Node::MaskPlan, work);
    }
}

void StageItem::syncNode(Node* n, SyncWork& work) {
    n->queued_ = false;
    const unsigned dirty = n->dirty_;
    n->dirty_ = 0;
    bool topChanged = false;
    if (!n->sg_) {
        n->sg_ = new SgNodes;
        n->sg_->xform = new QSGTransformNode;
        n->sg_->opacity = new QSGOpacityNode;
        n->sg_->xform->appendChildNode(n->sg_->opacity);
        topChanged = true;
    }
    SgNodes* sg = n->sg_;
    if (dirty & Node::Transform)
        sg->xform->setMatrix(QMatrix4x4(n->localTransform()));
    if (dirty & Node::Opacity)
        sg->opacity->setOpacity(n->visible_ ? std::clamp(n->opacity_, 0.0, 1.0) : 0.0);
    if (dirty & Node::Content)
        syncContent(n, work);
    if (dirty & (Node::Clip | Node::MaskPlan))
        syncClip(n, (dirty & Node::Clip) != 0, topChanged, work);
    if (dirty & Node::Children)
        work.relink.insert(n);
    if (topChanged && n->parent_)
        work.relink.insert(n->parent_);
}

void StageItem::syncContent(Node* n, SyncWork& work) {
    SgNodes* sg = n->sg_;
    const QTransform world = n->worldTransform();
    SyncContext ctx;
    ctx.window = window();
    ctx.dpr = devicePixelRatio();
    ctx.worldScale = std::max(1e-3, std::sqrt(std::abs(world.determinant())));
    ctx.mask = n->takenMask_ ? &*n->takenMask_ : nullptr;
    if (place_)
        ctx.device = world * QTransform::fromTranslate(place_->x(), place_->y()) *
                     QTransform::fromScale(ctx.dpr, ctx.dpr);
    QSGNode* next = n->updateContent(sg->content, ctx);
    n->plainDrawing_ = ctx.drewPlainly && next;
    if (next == sg->content)
        return;
    if (sg->content) {
        detach(sg->content);
        delete sg->content;
    }
    sg->content = next;
    work.relink.insert(n);
}

namespace {

// How the textured drawings below `n` take over its rounded mask, each in its own coordinates;
// false when one of them cannot (a drawing of another kind, a turn between mask and texture,
// a mask below) and a clip must do it.
bool planTextureMask(const Node* n, std::vector<std::pair<Node*, RoundMask>>& out) {
    const ShapeNode* mask = n->mask();
    const auto& ops = mask->ops();
    if (ops.size() != 1 || ops[0].lineWidth > 0)
        return false;
    const QRectF maskRect = ops[0].rect;
    const double maskRadius = geometry::effectiveRadius(maskRect, ops[0].radius);
    const QTransform maskToParent = mask->localTransform();
    std::vector<std::pair<Node*, QTransform>> stack{{const_cast<Node*>(n), n->localTransform()}};
    while (!stack.empty()) {
        auto [m, toParent] = stack.back();
        stack.pop_back();
        if (m->isMaskShape())
            continue;
        if (m != n && m->mask())
            return false;
        const Drawing d = m->drawing();
        if (d == Drawing::Other)
            return false;
        if (d == Drawing::Textured) {
            bool invertible = false;
            const QTransform fromParent = toParent.inverted(&invertible);
            const QTransform maskToLocal = maskToParent * fromParent;
            if (!invertible || !isSimilarity(maskToLocal))
                return false;
            out.push_back({m, RoundMask{maskToLocal.mapRect(maskRect), maskRadius * maskToLocal.m11()}});
        }
        for (int i = 0; i < m->childCount(); ++i) {
            Node* c = m->childAt(i);
            stack.push_back({c, c->localTransform() * toParent});
        }
    }
    return true;
}

} // namespace

void StageItem::syncClip(Node* n, bool maskChanged, bool& topChanged, SyncWork& work) {
    SgNodes* sg = n->sg_;
    ShapeNode* mask = n->mask_;
    std::vector<std::pair<Node*, RoundMask>> plan;
    const bool byTextures = mask && planTextureMask(n, plan);
    const bool wasByTextures = sg->maskByTextures;
    sg->maskByTextures = byTextures;

    if (wasByTextures && !byTextures) {
        // Drawings that took the mask over give it back.
        std::vector<Node*> stack{n};
        while (!stack.empty()) {
            Node* m = stack.back();
            stack.pop_back();
            if (m->takenMask_) {
                m->takenMask_.reset();
                work.resync.push_back(m);
            }
            for (auto& c : m->children_)
                stack.push_back(c.get());
        }
    }
    for (auto& [m, rm] : plan) {
        if (m->takenMask_ != rm) {
            m->takenMask_ = rm;
            work.resync.push_back(m);
        }
    }

    if (!mask || byTextures) {
        if (sg->clip) {
            detach(sg->clip);
            sg->clip->removeChildNode(sg->xform);
            delete sg->clip;
            sg->clip = nullptr;
            topChanged = true;
        }
        return;
    }
    const bool fresh = !sg->clip;
    if (fresh) {
        sg->clip = new QSGClipNode;
        detach(sg->xform);
        sg->clip->appendChildNode(sg->xform);
        topChanged = true;
    }
    if (!fresh && !maskChanged)
        return;
    // The clip sits in the parent's space, where the mask shape (a sibling) is placed by its
    // own transform.
    const QTransform t = mask->localTransform();
    const double px = 1.0 / devicePixelRatio();
    std::vector<QPointF> tris;
    for (const auto& op : mask->ops()) {
        auto part = geometry::fillTriangles(op.rect, op.radius, px);
        tris.insert(tris.end(), part.begin(), part.end());
    }
    auto* g = new QSGGeometry(QSGGeometry::defaultAttributes_Point2D(), int(tris.size()));
    g->setDrawingMode(QSGGeometry::DrawTriangles);
    auto* v = g->vertexDataAsPoint2D();
    for (size_t i = 0; i < tris.size(); ++i) {
        const QPointF p = t.map(tris[i]);
        v[i].set(float(p.x()), float(p.y()));
    }
    sg->clip->setGeometry(g);
    sg->clip->setFlag(QSGNode::OwnsGeometry);
    const auto& ops = mask->ops();
    const bool rect = ops.size() == 1 && geometry::effectiveRadius(ops[0].rect, ops[0].radius) == 0 &&
                      t.type() <= QTransform::TxScale;
    sg->clip->setIsRectangular(rect);
    sg->clip->setClipRect(rect ? t.mapRect(ops[0].rect) : QRectF());
    sg->clip->markDirty(QSGNode::DirtyGeometry);
}

void StageItem::relinkChildren(Node* n) {
    SgNodes* sg = n->sg_;
    while (sg->opacity->firstChild())
        sg->opacity->removeChildNode(sg->opacity->firstChild());
    if (sg->content)
        sg->opacity->appendChildNode(sg->content);
    for (auto& c : n->children_) {
        if (!c->sg_)
            continue;
        QSGNode* t = c->sg_->top();
        detach(t);
        sg->opacity->appendChildNode(t);
    }
}

// --- Taps -----------------------------------------------------------------------------------

Node* StageItem::hitTest(QPointF stagePoint) const {
    return taps_.hitTest(stagePoint);
}

void StageItem::deliverTap(Node* pressed, QPointF releasePos) {
    taps_.deliverTap(pressed, releasePos);
}

void StageItem::mousePressEvent(QMouseEvent* e) {
    e->setAccepted(taps_.press(TapRouter::kMouse, e->position()));
}

void StageItem::mouseReleaseEvent(QMouseEvent* e) {
    taps_.release(TapRouter::kMouse, e->position());
}

void StageItem::mouseUngrabEvent() {
    taps_.cancel(TapRouter::kMouse);
}

void StageItem::touchEvent(QTouchEvent* e) {
    bool any = false;
    for (const QEventPoint& p : e->points()) {
        if (p.state() == QEventPoint::Pressed)
            any = taps_.press(p.id(), p.position()) || any;
        else if (p.state() == QEventPoint::Released)
            any = taps_.release(p.id(), p.position()) || any;
        else
            any = taps_.pressing(p.id()) || any;
    }
    e->setAccepted(any);
}

void StageItem::touchUngrabEvent() {
    taps_.cancelTouches();
}

void StageItem::hoverEnterEvent(QHoverEvent* e) {
    hoverMoveEvent(e);
}

void StageItem::hoverMoveEvent(QHoverEvent* e) {
    hovering_ = true;
    hoverPos_ = e->position();
    refreshCursor();
}

void StageItem::hoverLeaveEvent(QHoverEvent*) {
    hovering_ = false;
}

void StageItem::refreshCursor() {
    cursorCheckQueued_ = false;
    if (!hovering_)
        return;
    const Qt::CursorShape want = taps_.overInteractive(hoverPos_) ? Qt::PointingHandCursor : Qt::BlankCursor;
    if (cursor().shape() != want)
        setCursor(want);
}

} // namespace panoply::stage
