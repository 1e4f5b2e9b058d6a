/*
 * Draws textured quads in the scene graph, either cut by an antialiased edge and rounded mask or
 * simply sampled. updateSpriteNode builds or reuses a geometry node, writes its quad and copies
 * the texture, edge, mask and exactness into its materials. At render time a material's type
 * selects the shader, compare tells which materials may share a batch, and SpriteShader fills the
 * uniforms and sets the sampling. The plain, opaque and copy choices are fixed when a material is
 * made, so a node that needs others is built anew.
 */
#include "SpriteMaterial.h"

#include <QSGGeometryNode>
#include <QSGMaterialShader>
#include <QSGTexture>

#include <algorithm>
#include <array>
#include <cstring>

namespace panoply::stage {

namespace {

// Only the addresses of these matter: the renderer keeps one shader per type, so each of the three
// fragment shaders needs a type of its own.
QSGMaterialType spriteType;
QSGMaterialType plainSpriteType;
QSGMaterialType copySpriteType;

class SpriteShader : public QSGMaterialShader {
public:
    explicit SpriteShader(const SpriteMaterial& m) {
        setShaderFileName(VertexStage, QStringLiteral(":/panoply/stage/shaders/sprite.vert.qsb"));
        setShaderFileName(FragmentStage,
                          m.copy    ? QStringLiteral(":/panoply/stage/shaders/spritecopy.frag.qsb")
                          : m.plain ? QStringLiteral(":/panoply/stage/shaders/spriteplain.frag.qsb")
                                    : QStringLiteral(":/panoply/stage/shaders/sprite.frag.qsb"));
    }

    bool updateUniformData(RenderState& state, QSGMaterial* newMaterial, QSGMaterial* oldMaterial) override {
        // std140: mat4 at 0, two floats at 64 and 68, two vec4 at 80 and 96.
        QByteArray* buf = state.uniformData();
        Q_ASSERT(buf->size() >= 112);
        char* d = buf->data();
        bool changed = false;
        if (state.isMatrixDirty()) {
            const QMatrix4x4 m = state.combinedMatrix();
            std::memcpy(d, m.constData(), 64);
            changed = true;
        }
        if (state.isOpacityDirty()) {
            const float o = state.opacity();
            std::memcpy(d + 64, &o, 4);
            changed = true;
        }
        auto* mat = static_cast<SpriteMaterial*>(newMaterial);
        auto* old = static_cast<SpriteMaterial*>(oldMaterial);
        // Without an old material nothing is known of what the buffer holds, so the edge and mask
        // are written whatever they are.
        if (!old || old->edge != mat->edge || !(old->mask == mat->mask)) {
            writeEdgeAndMask(d, mat->edge, mat->mask);
            changed = true;
        }
        return changed;
    }

    void updateSampledImage(RenderState& state, int binding, QSGTexture** texture, QSGMaterial* newMaterial,
                            QSGMaterial*) override {
        if (binding != 1)
            return;
        auto* mat = static_cast<SpriteMaterial*>(newMaterial);
        if (mat->texture) {
            // One texel to one pixel: every pixel centre is a texel centre, so the nearest texel
            // is what any filter gives, and the base level what any mipmap filter does; so
            // sampled, the copy is one a software rasteriser makes as memory. As in Qt's own
            // materials, the sampling is set on the texture for this draw.
            mat->texture->setFiltering(mat->exact ? QSGTexture::Nearest : QSGTexture::Linear);
            if (mat->texture->hasMipmaps())
                mat->texture->setMipmapFiltering(mat->exact ? QSGTexture::None : QSGTexture::Linear);
            // Pending uploads have to be recorded in this frame's resource batch before the draw
            // that samples the texture.
            mat->texture->commitTextureOperations(state.rhi(), state.resourceUpdateBatch());
        }
        *texture = mat->texture;
    }
};

} // namespace

// `opaque` and `copy` count only together with `plain`; asked for without it they become false, so
// a material that cuts edges is blended even when its texture has no alpha.
SpriteMaterial::SpriteMaterial(bool plain, bool opaque, bool copy)
    : plain(plain), opaque(plain && opaque), copy(plain && copy) {
    // The shader cuts edges and masks in the node's own coordinates: its vertices must reach it
    // untransformed, which a batch that bakes transforms into them (a stage not at the window's
    // origin, as in a popup) would not do. A plain one cuts nothing and may be batched.
    setFlag(Blending, !this->opaque);
    setFlag(RequiresFullMatrix, !plain);
}

QSGMaterialType* SpriteMaterial::type() const {
    return copy ? &copySpriteType : plain ? &plainSpriteType : &spriteType;
}

QSGMaterialShader* SpriteMaterial::createShader(QSGRendererInterface::RenderMode) const {
    return new SpriteShader(*this);
}

// The renderer compares materials of one type only, so the cast holds and `plain` is equal on both
// sides. `exact` has to separate them because the filtering is set on the shared texture for a
// whole draw. Plain materials ignore edge and mask, so quads that differ only there can still be
// batched.
int SpriteMaterial::compare(const QSGMaterial* other) const {
    auto* o = static_cast<const SpriteMaterial*>(other);
    if (const int byTexture = compareTextures(texture, o->texture))
        return byTexture;
    if (exact != o->exact)
        return exact ? 1 : -1;
    return plain ? 0 : compareEdgeAndMask(edge, mask, o->edge, o->mask);
}

bool RoundMask::covers(QRectF r) const {
    if (rect.isEmpty() || !rect.contains(r))
        return false;
    // The radius is limited to half the shorter side: 80 on a 200 x 100 mask becomes 50. A larger
    // one would make the bounds of the clamps below cross.
    const double k = std::min({radius, rect.width() / 2, rect.height() / 2});
    if (k <= 0)
        return true;
    // The shape is convex: all of `r` is inside when its corners are.
    for (const QPointF p : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
        // (cx, cy) is the point nearest to the corner in the mask's rectangle shrunk by k. With a
        // 100 x 100 mask at the origin and k = 20, the corner (5, 5) clamps to (20, 20): 225 + 225
        // is more than 400, so it is cut off, while (10, 10) gives 200 and lies inside.
        const double cx = std::clamp(p.x(), rect.left() + k, rect.right() - k);
        const double cy = std::clamp(p.y(), rect.top() + k, rect.bottom() - k);
        if ((p.x() - cx) * (p.x() - cx) + (p.y() - cy) * (p.y() - cy) > k * k)
            return false;
    }
    return true;
}

void writeEdgeAndMask(char* uniforms, QRectF edge, const RoundMask& mask) {
    QRectF m = mask.rect;
    float radius = float(mask.radius);
    if (m.isEmpty()) {
        m = edge.adjusted(-1e6, -1e6, 1e6, 1e6);
        // A mask with an empty rect may still carry a radius, which must not count.
        radius = 0;
    }
    // Both go as left, top, right, bottom, not as position and size; the 32 bytes copied to 80
    // fill the edge's vec4 and then the mask's at 96.
    const float rects[8] = {float(edge.left()), float(edge.top()), float(edge.right()), float(edge.bottom()),
                            float(m.left()),    float(m.top()),    float(m.right()),    float(m.bottom())};
    std::memcpy(uniforms + 68, &radius, 4);
    std::memcpy(uniforms + 80, rects, sizeof rects);
}

int compareEdgeAndMask(QRectF edge, const RoundMask& mask, QRectF otherEdge, const RoundMask& otherMask) {
    const std::array<double, 9> a = {edge.x(),      edge.y(),      edge.width(),      edge.height(), mask.rect.x(),
                                     mask.rect.y(), mask.rect.width(), mask.rect.height(), mask.radius};
    const std::array<double, 9> b = {otherEdge.x(),      otherEdge.y(),          otherEdge.width(),
                                     otherEdge.height(), otherMask.rect.x(),     otherMask.rect.y(),
                                     otherMask.rect.width(), otherMask.rect.height(), otherMask.radius};
    // Arrays compare element by element and the first difference decides, which gives the
    // consistent order that sorting needs.
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareTextures(const QSGTexture* a, const QSGTexture* b) {
    // No texture counts as key 0, so two materials without one are equal here.
    const qint64 ka = a ? a->comparisonKey() : 0, kb = b ? b->comparisonKey() : 0;
    return ka < kb ? -1 : (kb < ka ? 1 : 0);
}

QSGGeometry* newQuadGeometry() {
    auto* g = new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 4, 6);
    g->setDrawingMode(QSGGeometry::DrawTriangles);
    // The two triangles share the diagonal from bottom-left (1) to top-right (2).
    const quint16 order[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(g->indexDataAsUShort(), order, sizeof order);
    return g;
}

void setFringedQuad(QSGGeometry* geometry, QRectF rect, QRectF source, double fringe) {
    const QRectF outer = rect.adjusted(-fringe, -fringe, fringe, fringe);
    // A side without length gets a scale of 0 instead of a division by zero; its coordinates then
    // all stay at the start of `source`.
    const double su = rect.width() > 0 ? source.width() / rect.width() : 0;
    const double sv = rect.height() > 0 ? source.height() / rect.height() : 0;
    // For a rect from 0 to 100, the whole texture and a fringe of 2, u runs from -0.02 at x = -2
    // to 1.02 at x = 102, so 0 and 1 still fall on the rect's own sides.
    auto u = [&](double x) { return float(source.left() + (x - rect.left()) * su); };
    auto v = [&](double y) { return float(source.top() + (y - rect.top()) * sv); };
    QSGGeometry::TexturedPoint2D* p = geometry->vertexDataAsTexturedPoint2D();
    p[0].set(float(outer.left()), float(outer.top()), u(outer.left()), v(outer.top()));
    p[1].set(float(outer.left()), float(outer.bottom()), u(outer.left()), v(outer.bottom()));
    p[2].set(float(outer.right()), float(outer.top()), u(outer.right()), v(outer.top()));
    p[3].set(float(outer.right()), float(outer.bottom()), u(outer.right()), v(outer.bottom()));
}

QSGGeometryNode* updateSpriteNode(QSGNode* old, QSGTexture* texture, QRectF rect, const RoundMask* mask,
                                  double fringe, QRectF source, bool plainAsked, bool exact) {
    // A mask that cuts overrides the wish for a plain quad, since the plain shader has no coverage
    // to apply.
    const bool plain = plainAsked && (!mask || mask->rect.isEmpty());
    const bool opaque = plain && texture && !texture->hasAlphaChannel();
    auto* node = static_cast<QSGGeometryNode*>(old);
    if (node) {
        const QSGMaterial* m = node->material();
        // The type is checked first, as the casts after it are valid only for a SpriteMaterial. A
        // node that does not fit is merely not reused: it is not deleted here, so the caller has
        // to remove it when another node comes back.
        if ((m->type() != &spriteType && m->type() != &plainSpriteType) ||
            static_cast<const SpriteMaterial*>(m)->plain != plain ||
            static_cast<const SpriteMaterial*>(m)->opaque != opaque)
            node = nullptr;
    }
    if (!node) {
        node = new QSGGeometryNode;
        QSGGeometry* g = newQuadGeometry();
        node->setGeometry(g);
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new SpriteMaterial(plain, opaque));
        node->setFlag(QSGNode::OwnsMaterial);
        // At an inherited opacity of 1 the renderer takes this one: the texture, not times 1.
        if (plain) {
            node->setOpaqueMaterial(new SpriteMaterial(plain, opaque, true));
            node->setFlag(QSGNode::OwnsOpaqueMaterial);
        }
    }
    setFringedQuad(node->geometry(), rect, source, plain ? 0 : fringe);
    node->markDirty(QSGNode::DirtyGeometry);

    const RoundMask want = mask ? *mask : RoundMask{};
    bool changed = false;
    // Both materials are kept the same, or the picture would change as the inherited opacity
    // reaches 1. A node that is not plain has no opaque material, hence the null check.
    for (QSGMaterial* m : {node->material(), node->opaqueMaterial()}) {
        auto* mat = static_cast<SpriteMaterial*>(m);
        if (!mat ||
            (mat->texture == texture && mat->edge == rect && mat->mask == want && mat->exact == exact))
            continue;
        mat->texture = texture;
        mat->edge = rect;
        mat->mask = want;
        mat->exact = exact;
        changed = true;
    }
    if (changed)
        node->markDirty(QSGNode::DirtyMaterial);
    return node;
}

QSGGeometryNode* placeCopyQuad(QSGNode* parent, QSGGeometryNode* quad, QSGTexture* texture, QRectF rect) {
    QSGGeometryNode* next = updateSpriteNode(quad, texture, rect, nullptr, 0, QRectF(0, 0, 1, 1), true, true);
    // The old quad is unhooked and deleted here, so the caller must go on with the returned
    // pointer. A new quad becomes the last child of `parent`.
    if (next != quad) {
        if (quad) {
            parent->removeChildNode(quad);
            delete quad;
        }
        parent->appendChildNode(next);
    }
    return next;
}

} // namespace panoply::stage
