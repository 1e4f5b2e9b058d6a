#include "StageItem.h"

#include "ShapeGeometry.h"
#include "ShapeNode.h"
#include "StageLayer.h"
#include "StageSgNodes.h"
#include "TextNode.h"
#include "TextureCache.h"

#include <QCursor>
#include <QQuickGraphicsConfiguration>
#include <QQuickWindow>
#include <QSGClipNode>
#include <QSGGeometryNode>
#include <QSGNode>
#include <QSGOpacityNode>
#include <QSGRendererInterface>
#include <QSGTransformNode>
#include <QSurfaceFormat>
#include <QtGui/private/qrhi_p.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace panoply::stage {

namespace {
qint64 steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

void chooseRasteriserThreads() {
    if (!qEnvironmentVariableIsSet("LP_NUM_THREADS"))
        qputenv("LP_NUM_THREADS", "0");
}

void prepareStageWindow(QQuickWindow* window) {
    QSurfaceFormat format = window->requestedFormat();
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    window->setFormat(format);
    QQuickGraphicsConfiguration graphics; // (a copy of the window's leaks as it detaches, in Qt 6.4)
    graphics.setDepthBufferFor2D(false);
    window->setGraphicsConfiguration(graphics);
}

StageItem::StageItem(QQuickItem* parent)
    : QQuickItem(parent), root_(std::make_unique<Node>()), taps_(root_.get()) {
    setFlag(ItemHasContents, true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptTouchEvents(true);
    setAcceptHoverEvents(true);
    setCursor(Qt::BlankCursor);
    root_->setStage(this);
    // For measuring what the layers save (the benches) and looking into a picture: -1 keeps none.
    bool set = false;
    if (const int ms = qEnvironmentVariableIntValue("PANOPLY_STILL_AFTER_MS", &set); set)
        stillAfter_ = ms;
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
    disconnect(framesWatch_);
    if (parent)
        siblingsWatch_ = connect(parent, &QQuickItem::childrenChanged, this, &QQuickItem::update);
    if (window) {
        widthWatch_ = connect(window, &QWindow::widthChanged, this, &QQuickItem::update);
        heightWatch_ = connect(window, &QWindow::heightChanged, this, &QQuickItem::update);
        // Drawings that have become still are kept from a frame drawn anyway (a clock's, the
        // badge's) on: no frame is drawn for it alone.
        framesWatch_ = connect(window, &QQuickWindow::afterAnimating, this, [this] {
            const qint64 due = layersDue_.load();
            if (due >= 0 && steadyMs() >= due) {
                layersDue_ = -1;
                update();
            }
        });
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
    layerGone(n);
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
    deleteDroppedLayers();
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
        // The layers went with the old tree.
        layers_.clear();
        droppedLayers_.clear();
    }
    now_ = std::max(now_ + 1, steadyMs());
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
    planLayers(work);
    for (Node* n : work.relink)
        if (n->sg_)
            relinkChildren(n);
    deleteDroppedLayers();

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

// Where the stage sits in the window when it is only moved there (a child of the window's own
// item, not scaled or turned): then its drawings' device pixels are known from their own
// transforms. A stage that may be animated as an item (a popup's) gets nullopt.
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
    // What changed is drawn live for a while (its ancestors' runs are split around it).
    if (dirty & (Node::Transform | Node::Opacity | Node::Scale))
        n->movedAt_ = now_;
    for (Node* a = n; a && a->changedAt_ != now_; a = a->parent_)
        a->changedAt_ = now_;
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
// Gives `parent` exactly `want` as its children, leaving it alone when it has them already: a
// layer's holder touched for nothing would render its layer again.
void setChildren(QSGNode* parent, const std::vector<QSGNode*>& want) {
    size_t i = 0;
    QSGNode* c = parent->firstChild();
    for (; c && i < want.size() && c == want[i]; c = c->nextSibling())
        ++i;
    if (!c && i == want.size())
        return;
    while (parent->firstChild())
        parent->removeChildNode(parent->firstChild());
    for (QSGNode* n : want) {
        detach(n);
        parent->appendChildNode(n);
    }
}
} // namespace

void StageItem::relinkChildren(Node* n) {
    SgNodes* sg = n->sg_;
    // The node's own drawing, then its children's in order; a run kept in a layer is drawn by the
    // layer, in the run's place, its drawings held below the layer's own root.
    std::vector<QSGNode*> own;
    std::vector<std::pair<QSGNode*, std::vector<QSGNode*>>> held;
    if (sg->content)
        own.push_back(sg->content);
    const auto runs = layers_.find(n);
    const std::vector<Layer>* list = runs != layers_.end() ? &runs->second : nullptr;
    size_t next = 0;
    const Layer* open = nullptr;
    for (auto& c : n->children_) {
        if (list && !open && next < list->size() && (*list)[next].first == c.get()) {
            open = &(*list)[next++];
            own.push_back(open->sg);
            held.emplace_back(open->sg->holder(), std::vector<QSGNode*>{});
        }
        if (c->sg_)
            (open ? held.back().second : own).push_back(c->sg_->top());
        if (open && open->last == c.get())
            open = nullptr;
    }
    // Out of where they no longer belong first, so that each is taken from one place only.
    for (auto& [holder, drawings] : held)
        setChildren(holder, drawings);
    setChildren(sg->opacity, own);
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
