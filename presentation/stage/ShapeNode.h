#pragma once
// A node of rounded rectangles, filled or stroked, optionally blurred; also what masks nodes.

#include "Lifetime.h"
#include "Node.h"
#include "Texture.h"

#include <QColor>

class QSGGeometryNode;
class QSGNode;

#include <vector>

namespace panoply::stage {

// Rectangles and rounded rectangles, filled or stroked, with antialiased edges. A stroke is
// centred on the outline. With a blur strength the drawing is blurred like a Gaussian of
// standard deviation 1.29 x strength.
class ShapeNode : public Node {
public:
    struct Op {
        QRectF rect;
        double radius = 0;
        QColor colour;        // alpha included
        double lineWidth = 0; // 0: fill
    };

    ShapeNode() = default;
    ~ShapeNode() override;
    void clear();
    void fillRoundRect(QRectF rect, double radius, QColor colour);
    void strokeRoundRect(QRectF rect, double radius, QColor colour, double lineWidth);
    const std::vector<Op>& ops() const { return ops_; }

    double blur() const { return blur_; }
    void setBlur(double strength);
    // Whether the blurred drawing is ready (always true without blur).
    bool blurReady() const { return blur_ <= 0 || blurred_ != nullptr; }
    const TexturePtr& blurredTexture() const { return blurred_; }
    QRectF blurredRect() const { return blurredRect_; }

    bool isMask() const { return !masking_.empty(); }
    bool isMaskShape() const override { return isMask(); }
    bool contains(QPointF localPoint) const; // fill and stroke areas, ignoring blur
    QRectF contentBounds() const override;
    bool hitContent(QPointF p) const override { return !isMask() && contains(p); }

    Drawing drawing() const override;
    QSGNode* updateContent(QSGNode* old, const SyncContext& ctx) override;
    bool contentFollowsScale() const override { return blur_ <= 0; }
    std::optional<QRectF> opaqueArea() const override;
    QRectF drawnBounds() const override;

protected:
    void attachedToStage() override;
    // A mask shape that moves or changes moves the clip of the nodes it masks; taken out of its
    // container it masks nothing any more.
    void movedOrChanged(unsigned flags) override;
    void leftContainer() override;

private:
    friend class Node;
    void changed();
    void startBlur();

    std::vector<Op> ops_;
    double blur_ = 0;
    TexturePtr blurred_;
    QRectF blurredRect_;
    quint64 blurJob_ = 0;        // the blur job whose result is wanted
    Lifetime lifetime_;          // the running job's result is dropped once the shape is gone
    std::vector<Node*> masking_; // nodes this shape clips
};

// A rounded rectangle added to `parent` as a mask, masking `masked` (a child of `parent` too)
// when given; more of its siblings may take it with setMask.
ShapeNode* addRoundMask(Node* parent, QRectF rect, double radius, Node* masked = nullptr);

namespace geometry {
struct Mesh;
}

// Builds or updates a node drawing `mesh` (premultiplied vertex colours), blended or not;
// `old` is reused when it is one. Shapes and gradients draw through it.
QSGGeometryNode* updateMeshNode(QSGNode* old, const geometry::Mesh& mesh, bool blending);

} // namespace panoply::stage
