#pragma once
// The material every texture on the stage is drawn with: the texture times the coverage of the
// sprite's rectangle and of an optional rounded mask, both antialiased in the fragment shader.

#include <QRectF>
#include <QSGGeometry>
#include <QSGMaterial>

class QSGGeometryNode;
class QSGNode;
class QSGTexture;

namespace panoply::stage {

// A rounded rectangle in some node's local coordinates.
struct RoundMask {
    QRectF rect;
    double radius = 0;
    bool operator==(const RoundMask&) const = default;
    // Whether all of `r` lies inside: the mask then cuts nothing of it.
    bool covers(QRectF r) const;
};

class SpriteMaterial : public QSGMaterial {
public:
    // `plain`: the rectangle lies on device pixel edges and nothing masks it, so the shader
    // only samples (no coverage to work out), and an opaque texture is not blended: on a
    // software rasteriser a full-window picture then costs a fraction of its antialiased pass.
    // `copy` (plain only): the texture as it is, for an inherited opacity of 1 (the node's
    // opaque material).
    explicit SpriteMaterial(bool plain = false, bool opaque = false, bool copy = false);
    QSGMaterialType* type() const override;
    QSGMaterialShader* createShader(QSGRendererInterface::RenderMode) const override;
    int compare(const QSGMaterial* other) const override;

    QSGTexture* texture = nullptr; // not owned
    QRectF edge;
    RoundMask mask; // an empty rect: no mask
    bool exact = false; // one texel to one device pixel
    const bool plain;
    const bool opaque;
    const bool copy;
};

// The edge and mask uniforms every texture material shares (std140: the mask radius at byte 68,
// the edge at 80, the mask at 96), written into a material's uniform buffer; no mask is one far
// larger than the edge, which cuts nothing.
void writeEdgeAndMask(char* uniforms, QRectF edge, const RoundMask& mask);
// An order of materials by their edge and mask, 0 when both are the same: materials that differ
// only there may not share a batch.
int compareEdgeAndMask(QRectF edge, const RoundMask& mask, QRectF otherEdge, const RoundMask& otherMask);
// An order of textures as Qt's own materials order them, by their comparison key.
int compareTextures(const QSGTexture* a, const QSGTexture* b);

// The geometry of one textured quad: four points (top-left, bottom-left, top-right, bottom-right)
// drawn as two indexed triangles, not a strip: a software rasteriser recognises such a pair as a
// rectangle, which it fills by its fast paths (and whose opaque tiles skip their clear).
QSGGeometry* newQuadGeometry();

// Writes a quad of four textured points (see newQuadGeometry) over `rect` reaching `fringe` past
// it; texture coordinates run on linearly from `source` (normalised) so the picture is not
// stretched, and the material's edge coverage hides what lies beyond.
void setFringedQuad(QSGGeometry* geometry, QRectF rect, QRectF source, double fringe);

// Builds or updates a node drawing `texture` into `rect` (local coordinates), the whole texture
// or `source` of it (normalised), clipped to `mask` when set. `fringe` is how far, in local
// units, the geometry reaches past the rectangle so that its edge pixels are drawn (a device
// pixel or two at the node's scale); a `plain` one (on whole pixels, no mask) needs none (see
// SpriteMaterial); an `exact` one also maps one texel to one device pixel. Returns `old` when it
// could be reused.
QSGGeometryNode* updateSpriteNode(QSGNode* old, QSGTexture* texture, QRectF rect, const RoundMask* mask,
                                  double fringe, QRectF source = QRectF(0, 0, 1, 1), bool plain = false,
                                  bool exact = false);

// Keeps `quad` (nullptr at first), a child of `parent`, drawing `texture` into `rect` as a plain
// copy, one texel to one device pixel; returns the quad, replaced as a child when it was remade.
QSGGeometryNode* placeCopyQuad(QSGNode* parent, QSGGeometryNode* quad, QSGTexture* texture, QRectF rect);

} // namespace panoply::stage
