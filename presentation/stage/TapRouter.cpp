/*
 * Finds the node under a point by a depth-first walk of the tree, and turns a press and its
 * release into a tap that bubbles towards the root. A press stores the node it hit under its
 * pointer id; the release takes that entry out and hit-tests again at its own point. The stored
 * nodes are raw pointers, so nodeGone must be told of each dying node, or a later release would
 * use a dangling one.
 */
#include "TapRouter.h"

#include "ShapeNode.h"

#include <vector>

namespace panoply::stage {

namespace {

Node* hitRec(Node* n, QPointF parentPt, bool eligible) {
    if (!n->visible())
        return nullptr;
    if (n->isMaskShape())
        return nullptr;
    if (ShapeNode* m = n->mask()) {
        bool ok = false;
        // The mask is placed in the parent's space, so it is tested with the point not yet mapped
        // into n.
        const QPointF inMask = m->localTransform().inverted(&ok).map(parentPt);
        if (!ok || !m->contains(inMask))
            return nullptr;
    }
    bool invertible = false;
    const QPointF local = n->localTransform().inverted(&invertible).map(parentPt);
    if (!invertible)
        return nullptr;
    eligible = eligible || n->interactive();
    // Last child first, and children before n's own content: the first hit wins.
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

Node* TapRouter::hitTest(QPointF stagePoint) const {
    return hitRec(root_, stagePoint, false);
}

bool TapRouter::overInteractive(QPointF stagePoint) const {
    for (Node* n = hitTest(stagePoint); n; n = n->parent())
        if (n->interactive())
            return true;
    return false;
}

void TapRouter::deliverTap(Node* pressed, QPointF releasePos) {
    Node* released = hitTest(releasePos);
    if (!pressed || !released)
        return;
    // Pressed on one child and released on its sibling, the tap goes to their parent.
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

bool TapRouter::press(int pointer, QPointF stagePoint) {
    Node* hit = hitTest(stagePoint);
    if (!hit)
        return false;
    presses_[pointer] = hit;
    return true;
}

bool TapRouter::release(int pointer, QPointF stagePoint) {
    auto it = presses_.find(pointer);
    if (it == presses_.end())
        return false;
    Node* pressed = it->second;
    // Erased before delivery, since a handler that destroys nodes can change presses_ through
    // nodeGone and invalidate the iterator.
    presses_.erase(it);
    deliverTap(pressed, stagePoint);
    return true;
}

void TapRouter::cancelTouches() {
    for (auto it = presses_.begin(); it != presses_.end();)
        it = it->first != kMouse ? presses_.erase(it) : std::next(it);
}

void TapRouter::nodeGone(Node* n) {
    // Several pointers may hold the same node, so the scan goes on after a match.
    for (auto it = presses_.begin(); it != presses_.end();)
        it = it->second == n ? presses_.erase(it) : std::next(it);
    if (dispatchGone_)
        dispatchGone_->insert(n);
}

} // namespace panoply::stage
