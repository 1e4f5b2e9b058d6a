#pragma once
// Taps on the stage's node tree: a press of each pointer (the mouse, each finger) is hit-tested
// against the drawn parts of interactive nodes and their descendants, and its release delivers
// the tap to the pressed node, or its nearest ancestor under which the release lands, from where
// it bubbles up. Also tells whether the pointer is over something that takes taps (the hand).

#include "Node.h"

#include <QPointF>

#include <unordered_map>
#include <unordered_set>

namespace panoply::stage {

class TapRouter {
public:
    explicit TapRouter(Node* root) : root_(root) {}

    // The deepest drawn node under a point (stage coordinates) that is interactive or lies
    // below an interactive node, or nullptr.
    Node* hitTest(QPointF stagePoint) const;
    // Delivers a tap pressed on `pressed` and released at `releasePos`.
    void deliverTap(Node* pressed, QPointF releasePos);
    // Whether something under the point takes taps.
    bool overInteractive(QPointF stagePoint) const;

    // A pointer went down; false when nothing under it takes taps.
    bool press(int pointer, QPointF stagePoint);
    // A pointer came up; false when it had pressed nothing.
    bool release(int pointer, QPointF stagePoint);
    bool pressing(int pointer) const { return presses_.count(pointer) != 0; }
    // The pointer was taken away: its press ends without a tap.
    void cancel(int pointer) { presses_.erase(pointer); }
    void cancelTouches();
    // A node is going: its presses end, and a tap being delivered skips it.
    void nodeGone(Node* n);

    static constexpr int kMouse = -1; // touch points have ids of 0 and above

private:
    Node* root_;
    std::unordered_map<int, Node*> presses_;            // pointer id -> pressed node
    std::unordered_set<Node*>* dispatchGone_ = nullptr; // nodes that die during a tap
};

} // namespace panoply::stage
