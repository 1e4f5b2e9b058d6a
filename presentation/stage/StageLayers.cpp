#include "ShapeNode.h"
#include "Sprite.h"
#include "StageItem.h"
#include "StageLayer.h"
#include "StageSgNodes.h"

#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <limits>

namespace panoply::stage {

// --- Layers of still drawings -----------------------------------------------------------------
//
// A frame draws the whole window, whatever changed: a clock's new second, a badge's pulse step.
// Most of a signage scene does not change between frames, so what has not changed for a while
// (`stillAfter_`) is kept as drawn: each run of still children of a container, in stacking order,
// becomes one layer, a texture of the window's byte order rendered again only when something in
// it changes, and drawn in the run's place one texel to one device pixel. What changes is drawn
// live in its place between the layers; once it changes, a node leaves its run in the same sync,
// so no frame shows it stale.
//
// A layer pays only where drawing its run live costs clearly more than copying it (pictures shown
// at another size, antialiased or masked drawings; not a picture already copied texel for pixel,
// nor the backdrop, which is the window's clear colour and costs nothing): on a software
// rasteriser a full-window copy costs about what a full-window gradient does.
//
// A layer costs its pixels (8 MB for a 1080p window, 33 MB at 4K); all of them together are kept
// within two windows' worth, and what does not fit is drawn live. Runs are kept only where the
// container is drawn as it is (no turn, full opacity) and has not moved for a while: a container
// that moves would render its layers again at each step.

namespace {
constexpr double kLayerBudget = 2.0; // window areas
constexpr int kMargin = 2;           // device pixels past the drawings: their antialiased fringes
constexpr double kPays = 2.0;        // live cost over the layer's copy for a layer to be made
// Costs of a pixel, in pixels copied as memory.
constexpr double kCopyCost = 1.0;   // an opaque copy, texel for pixel
constexpr double kBlendCost = 1.5;  // a blended one
constexpr double kMeshCost = 1.5;   // a shape or gradient: colours interpolated, no picture
constexpr double kShadedCost = 4.0; // a picture sampled at another size, cut or antialiased

double area(QSize s) {
    return double(s.width()) * s.height();
}
} // namespace

// Where the subtree's drawings reach, mapped by `toDevice` (from the parent's coordinates), and
// what drawing them live costs (in pixels copied); `skip` (the backdrop) neither reaches nor costs.
void StageItem::measureRun(const Node* n, const QTransform& toDevice, const Node* skip, QRectF& box,
                           double& cost) {
    if (!n->visible_ || n->isMaskShape())
        return;
    const QTransform t = n->localTransform() * toDevice;
    const QRectF own = n->drawnBounds();
    if (n != skip && !own.isNull() && n->drawing() != Drawing::None) {
        const QRectF r = t.mapRect(own);
        box = box.isNull() ? r : box.united(r);
        double weight = kMeshCost;
        if (const auto* sprite = dynamic_cast<const Sprite*>(n)) {
            const bool exact = sprite->texture() && std::abs(r.width() - sprite->texture()->width()) < 0.5 &&
                               std::abs(r.height() - sprite->texture()->height()) < 0.5;
            weight = n->plainDrawing_ && exact ? kCopyCost : kShadedCost;
        } else if (const auto* shape = dynamic_cast<const ShapeNode*>(n); shape && shape->blur() > 0) {
            weight = kShadedCost;
        } else if (n->drawing() == Drawing::Textured) {
            weight = n->plainDrawing_ ? kCopyCost : kShadedCost;
        }
        cost += weight * r.width() * r.height();
    }
    for (const auto& c : n->children_)
        measureRun(c.get(), t, skip, box, cost);
}

struct StageItem::LayerPlan {
    QRect window;      // in device pixels
    double budget = 0; // pixels all layers may have
    double used = 0;
    const ShapeNode* fill = nullptr; // the backdrop: the window clears to its colour
    qint64 due = std::numeric_limits<qint64>::max();
    std::unordered_set<Node*> planned; // containers whose runs were decided this sync
};

void StageItem::setStillAfter(int ms) {
    stillAfter_ = ms;
    update();
}

int StageItem::layerCount() const {
    int n = 0;
    for (const auto& [container, list] : layers_)
        n += int(list.size());
    return n;
}

int StageItem::layeredNodes() const {
    int n = 0;
    for (const auto& [container, list] : layers_)
        for (const Layer& l : list)
            n += container->childIndex(l.last) - container->childIndex(l.first) + 1;
    return n;
}

void StageItem::planLayers(SyncWork& work) {
    QQuickWindow* w = window();
    const double dpr = devicePixelRatio();
    const QSize device = w ? QSize(qRound(w->width() * dpr), qRound(w->height() * dpr)) : QSize();
    const bool allowed = stillAfter_ >= 0 && !layersBroken_ && w && place_ && isVisible() && opacity() >= 1 &&
                         LayerNode::supported(w);
    if (!allowed || device != layerWindow_) {
        while (!layers_.empty())
            dropLayers(layers_.begin()->first, &work);
        layerWindow_ = device;
    }
    layersDue_ = -1;
    if (!allowed)
        return;
    LayerPlan plan;
    plan.window = QRect(QPoint(0, 0), device);
    plan.budget = kLayerBudget * area(device);
    plan.fill = backdropCandidate();
    planLayersIn(root_.get(), 0, plan, work);
    // Containers not planned (they moved, or are now held whole in a layer of their own parent's)
    // let their layers go.
    std::vector<Node*> gone;
    for (const auto& [container, list] : layers_)
        if (!plan.planned.count(container))
            gone.push_back(container);
    for (Node* c : gone)
        dropLayers(c, &work);
    layersDue_ = plan.due == std::numeric_limits<qint64>::max() ? -1 : plan.due;
}

void StageItem::planLayersIn(Node* container, qint64 movedAt, LayerPlan& plan, SyncWork& work) {
    movedAt = std::max(movedAt, container->movedAt_);
    if (!container->visible_ || container->opacity_ < 1 || !container->sg_)
        return;
    if (now_ - movedAt <= stillAfter_) {
        plan.due = std::min(plan.due, movedAt + stillAfter_ + 1);
        return;
    }
    plan.planned.insert(container);
    std::vector<Layer> want;
    Layer run;
    auto close = [&] {
        if (run.first)
            want.push_back(run);
        run = Layer{};
    };
    for (auto& up : container->children_) {
        Node* c = up.get();
        if (!c->sg_)
            continue;
        if (now_ - c->changedAt_ > stillAfter_) {
            if (!run.first)
                run.first = c;
            run.last = c;
            continue;
        }
        close();
        plan.due = std::min(plan.due, c->changedAt_ + stillAfter_ + 1);
        planLayersIn(c, movedAt, plan, work);
    }
    close();

    // Runs as they were keep their layers; the others are made, and those no longer wanted go.
    std::vector<Layer>& have = layers_[container];
    std::vector<Layer> next;
    bool changed = false;
    for (const Layer& r : want) {
        auto kept = std::find_if(have.begin(), have.end(), [&](const Layer& l) {
            return l.sg && l.first == r.first && l.last == r.last;
        });
        if (kept != have.end()) {
            plan.used += area(kept->sg->deviceRect().size());
            next.push_back(*kept);
            kept->sg = nullptr;
        } else if (LayerNode* l = makeLayer(container, r, plan)) {
            next.push_back(Layer{r.first, r.last, l});
            changed = true;
        }
    }
    for (const Layer& l : have) {
        if (l.sg) {
            droppedLayers_.push_back(l.sg);
            changed = true;
        }
    }
    have = std::move(next);
    if (have.empty())
        layers_.erase(container);
    if (changed)
        work.relink.insert(container);
}

LayerNode* StageItem::makeLayer(Node* container, const Layer& run, LayerPlan& plan) {
    const double dpr = devicePixelRatio();
    const QTransform stageToDevice =
        QTransform::fromTranslate(place_->x(), place_->y()) * QTransform::fromScale(dpr, dpr);
    const QTransform toDevice = container->worldTransform() * stageToDevice;
    if (!isSimilarity(toDevice))
        return nullptr;
    QRectF box;
    double live = 0;
    const int from = container->childIndex(run.first), to = container->childIndex(run.last);
    for (int i = from; i <= to && i >= 0; ++i)
        measureRun(container->childAt(i), toDevice, plan.fill, box, live);
    QRect rect = box.toAlignedRect().adjusted(-kMargin, -kMargin, kMargin, kMargin) & plan.window;
    if (box.isNull() || rect.isEmpty())
        return nullptr;
    // A run that begins with an opaque drawing over all of it is opaque: drawn without blending,
    // it is a plain copy on a software rasteriser, where the window's clear under it is skipped.
    bool opaque = false;
    const Node* f = firstDrawing(run.first);
    // (The backdrop is left out: the window clears to its colour, below the layer.)
    if (f && f != plan.fill) {
        if (const std::optional<QRectF> a = f->opaqueArea()) {
            const QTransform t = f->worldTransform() * stageToDevice;
            opaque = isSimilarity(t) && t.mapRect(*a).contains(QRectF(rect));
        }
    }
    const double copy = area(rect.size()) * (opaque ? kCopyCost : kBlendCost);
    if (live < kPays * copy || plan.used + area(rect.size()) > plan.budget)
        return nullptr;
    auto* layer = new LayerNode(window());
    if (!layer->place(toDevice, rect, opaque, dpr)) {
        delete layer;
        layersBroken_ = true;
        return nullptr;
    }
    plan.used += area(rect.size());
    return layer;
}

void StageItem::dropLayers(Node* container, SyncWork* work) {
    auto it = layers_.find(container);
    if (it == layers_.end())
        return;
    for (const Layer& l : it->second)
        droppedLayers_.push_back(l.sg);
    layers_.erase(it);
    if (work)
        work->relink.insert(container);
}

// A node leaves the stage: its own layers go, and so does a run it begins or ends (its container
// relinks at the next sync, the run's other drawings back in its place).
void StageItem::layerGone(Node* n) {
    dropLayers(n, nullptr);
    if (!n->parent_)
        return;
    auto it = layers_.find(n->parent_);
    if (it == layers_.end())
        return;
    auto& list = it->second;
    for (auto l = list.begin(); l != list.end();) {
        if (l->first == n || l->last == n) {
            droppedLayers_.push_back(l->sg);
            l = list.erase(l);
        } else {
            ++l;
        }
    }
    if (list.empty())
        layers_.erase(it);
}

void StageItem::deleteDroppedLayers() {
    for (LayerNode* l : droppedLayers_) {
        // What it still holds belongs to live nodes, which their containers link again.
        QSGNode* holder = l->holder();
        while (holder->firstChild())
            holder->removeChildNode(holder->firstChild());
        delete l;
    }
    droppedLayers_.clear();
}

} // namespace panoply::stage
