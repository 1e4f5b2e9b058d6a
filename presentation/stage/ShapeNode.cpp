/*
 * Keeps a list of filled and stroked rounded rectangles and shows it as an antialiased triangle
 * mesh, as a blurred texture, or not at all when the shape serves as a mask. Edits go through
 * changed(), which marks the content dirty and, with a blur set, drops the texture and asks for a
 * new one. startBlur does that work off a copy of the list, and its result is accepted only while
 * blurJob_ still holds the job's number. updateContent then picks the form to show during sync.
 * Masked nodes are tracked in masking_ and told when the mask moves, changes or leaves.
 */
#include "ShapeNode.h"

#include "Async.h"
#include "ShapeGeometry.h"
#include "StageItem.h"

#include <QPainter>
#include <QPainterPath>
#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>

namespace panoply::stage {

// Runs while masking_ still exists, so that no masked node keeps a pointer to this shape.
ShapeNode::~ShapeNode() {
    leftContainer();
}

void ShapeNode::movedOrChanged(unsigned) {
    for (Node* n : masking_)
        if (n != this)
            n->markDirty(Clip);
}

// Relies on setMask(nullptr) taking the node off masking_, which is why the list is read afresh
// each round instead of being iterated.
void ShapeNode::leftContainer() {
    while (!masking_.empty())
        masking_.back()->setMask(nullptr);
}

void ShapeNode::changed() {
    markDirty(Content);
    if (blur_ > 0) {
        blurred_.reset();
        startBlur();
    }
}

void ShapeNode::clear() {
    ops_.clear();
    changed();
}

// A line width of 0 is what marks an entry as a fill for the drawing, hit test and bounds code.
// Normalising turns a rectangle given with negative width or height the right way round.
void ShapeNode::fillRoundRect(QRectF rect, double radius, QColor colour) {
    ops_.push_back({rect.normalized(), radius, colour, 0});
    changed();
}

void ShapeNode::strokeRoundRect(QRectF rect, double radius, QColor colour, double lineWidth) {
    ops_.push_back({rect.normalized(), radius, colour, std::max(0.0, lineWidth)});
    changed();
}

void ShapeNode::setBlur(double strength) {
    strength = std::max(0.0, strength);
    if (strength == blur_)
        return;
    blur_ = strength;
    blurred_.reset();
    ++blurJob_; // a running job is for the old strength
    markDirty(Content);
    // At strength 0 startBlur is not called and could not renumber the job, so the count above has
    // to move on its own.
    if (blur_ > 0)
        startBlur();
}

bool ShapeNode::contains(QPointF p) const {
    for (const Op& op : ops_) {
        if (op.lineWidth <= 0) {
            if (geometry::roundRectContains(op.rect, op.radius, p))
                return true;
            continue;
        }
        const double h = op.lineWidth / 2;
        const double r = geometry::effectiveRadius(op.rect, op.radius);
        if (geometry::roundRectContains(op.rect.adjusted(-h, -h, h, h), r + h, p) &&
            !geometry::roundRectContains(op.rect.adjusted(h, h, -h, -h), std::max(0.0, r - h), p))
            return true;
    }
    return false;
}

QRectF ShapeNode::contentBounds() const {
    QRectF box;
    for (const Op& op : ops_) {
        const double h = op.lineWidth / 2;
        const QRectF r = op.rect.adjusted(-h, -h, h, h);
        box = box.isNull() ? r : box.united(r);
    }
    return box;
}

// blurredRect_ belongs to the last finished job and may lag behind the current entries, hence the
// union with their own bounds.
QRectF ShapeNode::drawnBounds() const {
    const QRectF own = contentBounds();
    return blur_ > 0 && !blurredRect_.isEmpty() ? blurredRect_.united(own) : own;
}

// Claims an area only for a single sharp-cornered fill of full alpha; rounded corners, strokes and
// blur all leave pixels that show what is behind.
std::optional<QRectF> ShapeNode::opaqueArea() const {
    if (isMask() || blur_ > 0 || ops_.size() != 1)
        return std::nullopt;
    const Op& op = ops_.front();
    if (op.lineWidth > 0 || op.colour.alpha() != 255 || geometry::effectiveRadius(op.rect, op.radius) > 0)
        return std::nullopt;
    return op.rect;
}

Drawing ShapeNode::drawing() const {
    return isMask() || ops_.empty() ? Drawing::None : Drawing::Other;
}

QSGNode* ShapeNode::updateContent(QSGNode* old, const SyncContext& ctx) {
    if (isMask())
        return nullptr;
    if (blur_ > 0) {
        QSGTexture* t = blurred_ && ctx.window ? blurred_->sgTexture(ctx.window) : nullptr;
        // Until the first blurred picture is ready nothing is drawn, rather than the sharp form.
        if (!t || blurredRect_.isEmpty())
            return nullptr;
        return updateSpriteNode(old, t, blurredRect_, ctx.mask, 0);
    }
    // Fringes one device pixel wide at the size the shape is shown at.
    const double px = ctx.devicePixel();
    geometry::Mesh mesh;
    for (const auto& op : ops_) {
        if (op.lineWidth > 0)
            geometry::addStroke(mesh, op.rect, op.radius, op.colour, op.lineWidth, px);
        else
            geometry::addFill(mesh, op.rect, op.radius, op.colour, px);
    }
    // The mesh has no mask of its own in its material, so the triangles are cut here; the blurred
    // form above hands the mask to the sprite instead.
    if (ctx.mask && !ctx.mask->rect.isEmpty())
        geometry::clipToRoundRect(mesh, ctx.mask->rect, ctx.mask->radius, px);
    if (mesh.indices.empty())
        return nullptr;
    return updateMeshNode(old, mesh, true);
}

// Reuses `old` only if it carries the vertex colour material, as it may be a sprite node left from
// the blurred form. A replaced node is not deleted here; that is the stage's part of the content
// protocol.
QSGGeometryNode* updateMeshNode(QSGNode* old, const geometry::Mesh& mesh, bool blending) {
    auto* geo = static_cast<QSGGeometryNode*>(old);
    if (!geo || !dynamic_cast<QSGVertexColorMaterial*>(geo->material())) {
        geo = new QSGGeometryNode;
        auto* g = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0,
                                  QSGGeometry::UnsignedIntType);
        g->setDrawingMode(QSGGeometry::DrawTriangles);
        geo->setGeometry(g);
        geo->setFlag(QSGNode::OwnsGeometry);
        geo->setMaterial(new QSGVertexColorMaterial);
        geo->setFlag(QSGNode::OwnsMaterial);
    }
    QSGNode::DirtyState dirty = QSGNode::DirtyGeometry;
    if (bool(geo->material()->flags() & QSGMaterial::Blending) != blending) {
        geo->material()->setFlag(QSGMaterial::Blending, blending);
        dirty |= QSGNode::DirtyMaterial;
    }
    QSGGeometry* g = geo->geometry();
    g->allocate(int(mesh.vertices.size()), int(mesh.indices.size()));
    // Vertices are copied as raw bytes, so ColouredVertex must match Qt's point in field order as
    // well as in size, and the indices must stay 32 bits wide like the geometry's index type.
    static_assert(sizeof(geometry::ColouredVertex) == sizeof(QSGGeometry::ColoredPoint2D));
    std::memcpy(g->vertexData(), mesh.vertices.data(),
                mesh.vertices.size() * sizeof(geometry::ColouredVertex));
    std::memcpy(g->indexData(), mesh.indices.data(), mesh.indices.size() * sizeof(uint32_t));
    geo->markDirty(dirty);
    return geo;
}

// startBlur does nothing without a stage, so a blur set before the node was attached begins here.
void ShapeNode::attachedToStage() {
    if (blur_ > 0 && !blurred_)
        startBlur();
}

// The blurred form is drawn on a worker thread: the shape is rasterised at a resolution just
// fine enough for the blur (a blurred picture has no fine detail, and the GPU scales it up
// smoothly), blurred, and shown as a texture once ready.
void ShapeNode::startBlur() {
    if (!stage() || ops_.empty())
        return;
    const double dpr = stage()->devicePixelRatio();
    const double sigma = 1.29 * blur_;
    // Three sigmas of room on each side let the blur fade out before the picture's border.
    const double pad = std::ceil(3 * sigma) + 1;
    const QRectF area = contentBounds().adjusted(-pad, -pad, pad, pad);
    const double sigmaDevice = sigma * dpr;
    // Keeps the sigma in picture pixels from 3 to under 6 for large blurs. Blur 8 at dpr 2 gives
    // sigma 10.32, or 20.64 on the device; reduce is 6, k is 1/3 and the picture is blurred by
    // 3.44. A fill 100 wide, with 32 of padding on each side, takes 55 pixels.
    const double reduce = std::max(1.0, std::floor(sigmaDevice / 3));
    const double k = dpr / reduce;
    const QSize pixels(std::max(1, int(std::ceil(area.width() * k))),
                       std::max(1, int(std::ceil(area.height() * k))));
    const quint64 job = ++blurJob_;
    StageItem* owner = stage();
    auto ops = ops_;
    owner->jobStarted();
    // Captures copies and not the node, which may change or be destroyed while the worker runs.
    auto work = [ops, area, pixels, k, sigmaDevice, reduce]() {
        QImage img(pixels, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(k, k);
            p.translate(-area.topLeft());
            for (const Op& op : ops) {
                const double r = geometry::effectiveRadius(op.rect, op.radius);
                if (op.lineWidth <= 0) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(op.colour);
                } else {
                    QPen pen(op.colour, op.lineWidth);
                    pen.setJoinStyle(Qt::MiterJoin);
                    p.setPen(pen);
                    p.setBrush(Qt::NoBrush);
                }
                p.drawRoundedRect(op.rect, r, r);
            }
        }
        geometry::gaussianBlur(img, sigmaDevice / reduce);
        return img;
    };
    // The job ends in the stage's context, so the stage is there to count it; the shape may be
    // gone by then, or want another blur.
    runThen(owner, std::move(work), [this, owner, alive = lifetime_.token(), job, area](QImage img) {
        // Comes before the early return so that each started job is counted off, even one whose
        // result is dropped.
        owner->jobFinished();
        // The token has to be tested first, since reading blurJob_ touches the node.
        if (alive.expired() || job != blurJob_)
            return;
        blurred_ = std::make_shared<Texture>(std::move(img));
        blurredRect_ = area;
        markDirty(Content);
    });
}

// `parent` owns the new shape and the returned pointer is only a reference to it. `masked` may be
// null, for a caller that sets the mask later; otherwise it should be a child of the same parent,
// as setMask asks.
ShapeNode* addRoundMask(Node* parent, QRectF rect, double radius, Node* masked) {
    auto* mask = parent->addChild(std::make_unique<ShapeNode>());
    mask->fillRoundRect(rect, radius, Qt::white);
    if (masked)
        masked->setMask(mask);
    return mask;
}

} // namespace panoply::stage
