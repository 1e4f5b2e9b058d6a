#pragma once
// The stage item's own part of the scene graph, shared by the files that build it (the sync, the
// mask plan, the backdrop).

#include <QSGClipNode>
#include <QSGNode>
#include <QSGOpacityNode>
#include <QSGTransformNode>
#include <QTransform>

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

inline void detach(QSGNode* n) {
    if (n && n->parent())
        n->parent()->removeChildNode(n);
}

// Whether a transform is a uniform scale and a translation, with no turn or mirror.
inline bool isSimilarity(const QTransform& t) {
    return t.type() <= QTransform::TxScale && t.m11() > 0 && t.m22() > 0 &&
           std::abs(t.m11() - t.m22()) <= 1e-6 * t.m11();
}

} // namespace panoply::stage
