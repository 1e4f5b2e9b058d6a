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
};

class SpriteMaterial : public QSGMaterial {
public:
    SpriteMaterial();
    QSGMaterialType* type() const override;
    QSGMaterialShader* createShader(QSGRendererInterface::RenderMode) const override;
    int compare(const QSGMaterial* other) const override;

    QSGTexture* texture = nullptr; // not owned
    QRectF edge;
    RoundMask mask; // an empty rect: no mask
};

// Writes a quad of four textured points (a triangle strip) over `rect` reaching `fringe` past
// it; texture coordinates run on linearly from `source` (normalised) so the picture is not
// stretched, and the material's edge coverage hides what lies beyond.
void setFringedQuad(QSGGeometry* geometry, QRectF rect, QRectF source, double fringe);

// Builds or updates a node drawing `texture` into `rect` (local coordinates), the whole texture
// or `source` of it (normalised), clipped to `mask` when set. `fringe` is how far, in local
// units, the geometry reaches past the rectangle so that its edge pixels are drawn (a device
// pixel or two at the node's scale). Returns `old` when it could be reused.
QSGGeometryNode* updateSpriteNode(QSGNode* old, QSGTexture* texture, QRectF rect, const RoundMask* mask,
                                  double fringe, QRectF source = QRectF(0, 0, 1, 1));

} // namespace panoply::stage
