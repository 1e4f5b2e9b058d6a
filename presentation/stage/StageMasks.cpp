#include "ShapeGeometry.h"
#include "ShapeNode.h"
#include "StageItem.h"
#include "StageSgNodes.h"

#include <QQuickWindow>

#include <vector>

namespace panoply::stage {

// --- Masks -----------------------------------------------------------------------------------
//
// A node's rounded mask is drawn by the drawings below it where they can take it over: a texture's
// shader cuts it, antialiased; a shape or gradient cuts its triangles to it. Otherwise (nested
// masks, a skew, a mask of several shapes) a clip node wraps the node, a scissor to the mask's
// bounding rectangle: the window has no stencil buffer for a finer cut (see prepareStageWindow).

namespace {

// How the drawings below `n` take over its rounded mask, each in its own coordinates; false when
// one of them cannot (a skew between mask and drawing, a mask below, a mask that is no single
// filled rectangle) and a clip must do it.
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
        if (m->drawing() != Drawing::None) {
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
    // A scissor: the mask's bounding rectangle, all that can be cut without a stencil buffer.
    QRectF bounds;
    for (const auto& op : mask->ops())
        bounds = bounds.isNull() ? op.rect : bounds.united(op.rect);
    sg->clip->setIsRectangular(true);
    sg->clip->setClipRect(t.mapRect(bounds));
    sg->clip->markDirty(QSGNode::DirtyGeometry);
}

} // namespace panoply::stage
