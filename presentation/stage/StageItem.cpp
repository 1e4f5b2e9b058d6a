#include "StageItem.h"

#include "ShapeGeometry.h"
#include "TextNode.h"

#include <QCursor>
#include <QQuickWindow>
#include <QSGClipNode>
#include <QSGFlatColorMaterial>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGNode>
#include <QSGOpacityNode>
#include <QSGTransformNode>
#include <QSGVertexColorMaterial>

#include <algorithm>

namespace panoply::stage {

// The scene graph part of one node: transform, opacity, the node's own drawing, and a clip
// wrapped around it all when the node is masked.
struct SgNodes {
    QSGClipNode* clip = nullptr;
    QSGTransformNode* xform = nullptr;
    QSGOpacityNode* opacity = nullptr;
    QSGNode* content = nullptr;
    bool contentIsImage = false;
    QSGNode* top() const { return clip ? static_cast<QSGNode*>(clip) : xform; }
};

namespace {

void detach(QSGNode* n) {
    if (n && n->parent())
        n->parent()->removeChildNode(n);
}

} // namespace

StageItem::StageItem(QQuickItem* parent) : QQuickItem(parent), root_(std::make_unique<Node>()) {
    setFlag(ItemHasContents, true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptTouchEvents(true);
    setAcceptHoverEvents(true);
    setCursor(Qt::BlankCursor);
    root_->setStage(this);
}

StageItem::~StageItem() {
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
    dirty_.insert(n);
    update();
}

void StageItem::nodeGone(Node* n) {
    dirty_.erase(n);
    n->queued_ = false;
    if (n->sg_) {
        retired_.push_back(n->sg_);
        n->sg_ = nullptr;
    }
    for (auto it = presses_.begin(); it != presses_.end();)
        it = it->second == n ? presses_.erase(it) : std::next(it);
    if (dispatchGone_)
        dispatchGone_->insert(n);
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
        // A fresh paint node (first sync, or the scene graph was rebuilt): every node syncs anew.
        top_ = new QSGNode;
        std::vector<Node*> stack{root_.get()};
        while (!stack.empty()) {
            Node* n = stack.back();
            stack.pop_back();
            delete n->sg_;
            n->sg_ = nullptr;
            n->dirty_ = Node::All;
            dirty_.insert(n);
            for (auto& c : n->children_)
                stack.push_back(c.get());
        }
        for (SgNodes* s : retired_)
            delete s;
        retired_.clear();
    }
    deleteRetired();

    std::unordered_set<Node*> relink;
    for (Node* n : dirty_)
        syncNode(n, relink);
    dirty_.clear();
    for (Node* n : relink)
        if (n->sg_)
            relinkChildren(n);

    QSGNode* rootTop = root_->sg_ ? root_->sg_->top() : nullptr;
    if (rootTop && top_->firstChild() != rootTop) {
        while (top_->firstChild())
            top_->removeChildNode(top_->firstChild());
        detach(rootTop);
        top_->appendChildNode(rootTop);
    }
    Texture::collectGarbage();
    return top_;
}

void StageItem::syncNode(Node* n, std::unordered_set<Node*>& relink) {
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
    if (dirty & Node::Content) {
        bool replaced = false;
        syncContent(n, replaced);
        if (replaced)
            relink.insert(n);
    }
    if (dirty & Node::Clip)
        syncClip(n, topChanged);
    if (dirty & Node::Children)
        relink.insert(n);
    if (topChanged && n->parent_)
        relink.insert(n->parent_);
}

void StageItem::syncContent(Node* n, bool& replaced) {
    SgNodes* sg = n->sg_;
    QQuickWindow* win = window();
    TexturePtr texture;
    QRectF rect;
    geometry::Mesh mesh;
    const double px = 1.0 / devicePixelRatio();

    switch (n->kind_) {
    case NodeKind::Sprite: {
        auto* s = static_cast<Sprite*>(n);
        texture = s->texture();
        rect = s->contentBounds();
        break;
    }
    case NodeKind::Shape: {
        auto* s = static_cast<ShapeNode*>(n);
        if (s->isMask())
            break;
        if (s->blur() > 0) {
            texture = s->blurredTexture();
            rect = s->blurredRect();
            break;
        }
        for (const auto& op : s->ops()) {
            if (op.lineWidth > 0)
                geometry::addStroke(mesh, op.rect, op.radius, op.colour, op.lineWidth, px);
            else
                geometry::addFill(mesh, op.rect, op.radius, op.colour, px);
        }
        break;
    }
    case NodeKind::Text: {
        auto* t = static_cast<TextNode*>(n);
        texture = t->texture();
        rect = t->contentBounds();
        break;
    }
    case NodeKind::Container:
        break;
    }

    QSGTexture* sgTex = (texture && win) ? texture->sgTexture(win) : nullptr;
    const bool wantImage = sgTex && !rect.isEmpty();
    const bool wantMesh = !mesh.indices.empty();

    if (sg->content && (sg->contentIsImage != wantImage || (!wantImage && !wantMesh))) {
        detach(sg->content);
        delete sg->content;
        sg->content = nullptr;
        replaced = true;
    }
    if (wantImage) {
        auto* img = static_cast<QSGImageNode*>(sg->content);
        if (!img) {
            img = win->createImageNode();
            img->setOwnsTexture(false);
            img->setFiltering(QSGTexture::Linear);
            sg->content = img;
            sg->contentIsImage = true;
            replaced = true;
        }
        img->setTexture(sgTex);
        img->setRect(rect);
        img->setSourceRect(QRectF(QPointF(0, 0), sgTex->textureSize()));
    } else if (wantMesh) {
        auto* geo = static_cast<QSGGeometryNode*>(sg->content);
        if (!geo) {
            geo = new QSGGeometryNode;
            auto* g = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0,
                                      QSGGeometry::UnsignedIntType);
            g->setDrawingMode(QSGGeometry::DrawTriangles);
            geo->setGeometry(g);
            geo->setFlag(QSGNode::OwnsGeometry);
            geo->setMaterial(new QSGVertexColorMaterial);
            geo->setFlag(QSGNode::OwnsMaterial);
            sg->content = geo;
            sg->contentIsImage = false;
            replaced = true;
        }
        QSGGeometry* g = geo->geometry();
        g->allocate(int(mesh.vertices.size()), int(mesh.indices.size()));
        static_assert(sizeof(geometry::ColouredVertex) == sizeof(QSGGeometry::ColoredPoint2D));
        std::memcpy(g->vertexData(), mesh.vertices.data(),
                    mesh.vertices.size() * sizeof(geometry::ColouredVertex));
        std::memcpy(g->indexData(), mesh.indices.data(), mesh.indices.size() * sizeof(uint32_t));
        geo->markDirty(QSGNode::DirtyGeometry);
    }
}

void StageItem::syncClip(Node* n, bool& topChanged) {
    SgNodes* sg = n->sg_;
    ShapeNode* mask = n->mask_;
    if (!mask) {
        if (sg->clip) {
            detach(sg->clip);
            sg->clip->removeChildNode(sg->xform);
            delete sg->clip;
            sg->clip = nullptr;
            topChanged = true;
        }
        return;
    }
    if (!sg->clip) {
        sg->clip = new QSGClipNode;
        detach(sg->xform);
        sg->clip->appendChildNode(sg->xform);
        topChanged = true;
    }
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

namespace {

Node* hitRec(Node* n, QPointF parentPt, bool eligible) {
    if (!n->visible())
        return nullptr;
    if (n->kind() == NodeKind::Shape && static_cast<ShapeNode*>(n)->isMask())
        return nullptr;
    if (ShapeNode* m = n->mask()) {
        bool ok = false;
        const QPointF inMask = m->localTransform().inverted(&ok).map(parentPt);
        if (!ok || !m->contains(inMask))
            return nullptr;
    }
    bool invertible = false;
    const QPointF local = n->localTransform().inverted(&invertible).map(parentPt);
    if (!invertible)
        return nullptr;
    eligible = eligible || n->interactive();
    for (int i = n->childCount() - 1; i >= 0; --i)
        if (Node* hit = hitRec(n->childAt(i), local, eligible))
            return hit;
    return eligible && n->hitContent(local) ? n : nullptr;
}

bool isAncestorOrSelf(const Node* a, const Node* n) {
    for (; n; n = n->parent())
        if (n == a)
            return true;
    return false;
}

} // namespace

Node* StageItem::hitTest(QPointF stagePoint) const {
    return hitRec(root_.get(), stagePoint, false);
}

void StageItem::deliverTap(Node* pressed, QPointF releasePos) {
    Node* released = hitTest(releasePos);
    if (!pressed || !released)
        return;
    Node* target = pressed;
    while (target && !isAncestorOrSelf(target, released))
        target = target->parent();
    if (!target)
        return;
    std::vector<Node*> chain;
    for (Node* n = target; n; n = n->parent())
        if (n->tapHandler())
            chain.push_back(n);
    // A handler may tear down the scene; nodes that die meanwhile are skipped.
    std::unordered_set<Node*> gone;
    dispatchGone_ = &gone;
    TapEvent ev{releasePos, target, false};
    for (Node* n : chain) {
        if (gone.count(n) || ev.stopped)
            break;
        auto handler = n->tapHandler();
        handler(ev);
    }
    dispatchGone_ = nullptr;
}

void StageItem::mousePressEvent(QMouseEvent* e) {
    Node* hit = hitTest(e->position());
    if (!hit) {
        e->ignore();
        return;
    }
    presses_[-1] = hit;
    e->accept();
}

void StageItem::mouseReleaseEvent(QMouseEvent* e) {
    auto it = presses_.find(-1);
    if (it == presses_.end())
        return;
    Node* pressed = it->second;
    presses_.erase(it);
    deliverTap(pressed, e->position());
}

void StageItem::mouseUngrabEvent() {
    presses_.erase(-1);
}

void StageItem::touchEvent(QTouchEvent* e) {
    bool any = false;
    for (const QEventPoint& p : e->points()) {
        if (p.state() == QEventPoint::Pressed) {
            if (Node* hit = hitTest(p.position())) {
                presses_[p.id()] = hit;
                any = true;
            }
        } else if (p.state() == QEventPoint::Released) {
            auto it = presses_.find(p.id());
            if (it != presses_.end()) {
                Node* pressed = it->second;
                presses_.erase(it);
                deliverTap(pressed, p.position());
                any = true;
            }
        } else if (presses_.count(p.id())) {
            any = true;
        }
    }
    e->setAccepted(any);
}

void StageItem::touchUngrabEvent() {
    for (auto it = presses_.begin(); it != presses_.end();)
        it = it->first >= 0 ? presses_.erase(it) : std::next(it);
}

void StageItem::hoverMoveEvent(QHoverEvent* e) {
    Node* hit = hitTest(e->position());
    bool hand = false;
    for (Node* n = hit; n && !hand; n = n->parent())
        hand = n->interactive();
    setCursor(hand ? Qt::PointingHandCursor : Qt::BlankCursor);
}

} // namespace panoply::stage
