#pragma once
// The stage's display tree. Nodes are plain C++ objects owned by their parent; the StageItem
// mirrors the attached tree into the Qt Quick scene graph, touching only what changed.

#include "SpriteMaterial.h"
#include "Texture.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QQuickWindow;
class QSGNode;

namespace panoply::stage {

class StageItem;
class ShapeNode;
struct SgNodes;

struct TapEvent {
    QPointF stagePos;
    class Node* target = nullptr;
    bool stopped = false;
    void stopPropagation() { stopped = true; }
};

// What a node's own drawing is made of: nothing (a container), textures drawn with the sprite
// material (which can take a rounded mask over to itself), or anything else.
enum class Drawing { None, Textured, Other };

// What a node's content sync knows of the node's place on screen.
struct SyncContext {
    QQuickWindow* window = nullptr;
    double dpr = 1;                  // device pixels per logical pixel
    double worldScale = 1;           // logical pixels per local unit
    const RoundMask* mask = nullptr; // a mask the drawing applies itself, in local units
    // Local units to the window's device pixels, when the stage's own place in the window
    // keeps that still (it is not moved, scaled or turned as an item); else nullopt.
    std::optional<QTransform> device;
    // One device pixel in local units.
    double devicePixel() const { return 1.0 / (dpr * worldScale); }
    // `rect` in the window's device pixels, when nothing turns or mirrors it on its way there.
    std::optional<QRectF> onDevice(QRectF rect) const;
    // Whether `rect` falls on whole device pixels, with no turn or mirror on its way there.
    bool pixelAligned(QRectF rect) const;
    // `rect` moved to the nearest whole device pixels, when nothing turns or mirrors it there.
    std::optional<QRectF> snapped(QRectF rect) const;
    // The mask a drawing over `rect` applies, unless it cuts nothing of it.
    const RoundMask* maskOver(QRectF rect) const {
        return mask && !mask->rect.isEmpty() && !mask->covers(rect) ? mask : nullptr;
    }
    // Whether a drawing over `rect` can be drawn plainly: on whole pixels and not cut by a mask.
    bool drawsPlainly(QRectF rect) const { return !maskOver(rect) && pixelAligned(rect); }
    // Set by a drawing that was drawn plainly for where it is now: a move must look again.
    mutable bool drewPlainly = false;
};

// The drawing of a node that shows one texture in `rect` (local units), with the mask its place
// asks it to apply; nothing while the texture has no GPU side.
QSGNode* updateTextureContent(QSGNode* old, const TexturePtr& texture, QRectF rect, const SyncContext& ctx);

class Node {
public:
    enum Dirty : unsigned {
        Transform = 1u << 0,
        Opacity = 1u << 1,
        Content = 1u << 2,
        Children = 1u << 3,
        Clip = 1u << 4,
        Scale = 1u << 5,    // the node's own scale: content below that follows scale syncs again
        MaskPlan = 1u << 6, // something below a masked node changed: how to mask it is decided again
        All = 0xffu,
    };

    Node() = default;
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Placement: the pivot (in local coordinates) is placed at the position; rotation (radians,
    // clockwise on screen) and uniform scale turn about the pivot.
    QPointF position() const { return pos_; }
    void setPosition(QPointF p);
    void setPosition(double x, double y) { setPosition(QPointF(x, y)); }
    double rotation() const { return rotation_; }
    void setRotation(double radians);
    double scale() const { return scale_; }
    void setScale(double s);
    QPointF pivot() const { return pivot_; }
    void setPivot(QPointF p);
    double opacity() const { return opacity_; }
    void setOpacity(double o);
    bool visible() const { return visible_; }
    void setVisible(bool v);

    // Children: later children draw above earlier ones.
    Node* parent() const { return parent_; }
    template <typename T> T* addChild(std::unique_ptr<T> child) {
        T* raw = child.get();
        adopt(std::move(child), -1);
        return raw;
    }
    std::unique_ptr<Node> removeChild(Node* child);
    int childIndex(const Node* child) const;
    void setChildIndex(Node* child, int index);
    int childCount() const { return int(children_.size()); }
    Node* childAt(int i) const { return children_[size_t(i)].get(); }

    // Clips this node by a shape that is a child of the same parent; the shape itself is not
    // drawn and taps outside it do not reach this node. nullptr removes the mask.
    void setMask(ShapeNode* mask);
    ShapeNode* mask() const { return mask_; }

    // Taps: an interactive node shows a pointing hand and receives taps on its drawn parts and
    // those of its descendants; taps bubble to interactive ancestors.
    void setInteractive(bool on) { interactive_ = on; }
    bool interactive() const { return interactive_; }
    void setTapHandler(std::function<void(TapEvent&)> handler) { onTap_ = std::move(handler); }
    const std::function<void(TapEvent&)>& tapHandler() const { return onTap_; }

    QTransform localTransform() const;
    QTransform worldTransform() const;
    // The node's own drawing in local coordinates (empty for a container).
    virtual QRectF contentBounds() const { return {}; }
    // Whether a local point lies on the node's own drawing (or its hit area).
    virtual bool hitContent(QPointF p) const;
    // A rectangle (local units), its corners rounded by `radius`, that takes taps even where
    // nothing below it draws.
    void setHitArea(QRectF r, double radius = 0) {
        hitArea_ = r;
        hitRadius_ = radius;
    }
    // Bounding box of the visible subtree mapped through `toTarget` (which maps this node's
    // parent space). Mask shapes do not count.
    QRectF subtreeBounds(const QTransform& toTarget) const;

    StageItem* stage() const { return stage_; }
    // A mask shape draws nothing and takes no taps; it only clips its siblings.
    virtual bool isMaskShape() const { return false; }

    // The content protocol: each kind builds and updates its own scene graph drawing.
    virtual Drawing drawing() const { return Drawing::None; }
    // Builds or updates the drawing; `old` is what the last call returned (nullptr at first and
    // after the scene graph was rebuilt). Returns the node to show, `old` when reused; the stage
    // deletes `old` when something else is returned. Runs on the scene graph side during sync.
    virtual QSGNode* updateContent(QSGNode* old, const SyncContext& ctx);
    // Whether the drawing depends on the node's size on screen (antialiasing fringes).
    virtual bool contentFollowsScale() const { return false; }
    // Where the node's own drawing reaches (local units): its content and what spills past it.
    virtual QRectF drawnBounds() const { return contentBounds(); }
    // A rectangle (local units) the node's own drawing covers with opaque pixels, if any.
    virtual std::optional<QRectF> opaqueArea() const { return std::nullopt; }

protected:
    void markDirty(unsigned flags);
    virtual void attachedToStage() {}
    // Hooks for a kind whose changes reach other nodes (a mask shape, the nodes it masks): it
    // moved or its drawing changed (`flags`: Transform, Content), or it is taken out of its
    // container.
    virtual void movedOrChanged(unsigned /*flags*/) {}
    virtual void leftContainer() {}

private:
    friend class StageItem;
    friend class ShapeNode;
    void adopt(std::unique_ptr<Node> child, int index);
    void setStage(StageItem* stage);
    void detachFromStage();

    QPointF pos_;
    double rotation_ = 0;
    double scale_ = 1;
    QPointF pivot_;
    double opacity_ = 1;
    bool visible_ = true;
    bool interactive_ = false;
    QRectF hitArea_;
    double hitRadius_ = 0;
    std::function<void(TapEvent&)> onTap_;
    Node* parent_ = nullptr;
    std::vector<std::unique_ptr<Node>> children_;
    ShapeNode* mask_ = nullptr;

    StageItem* stage_ = nullptr;
    SgNodes* sg_ = nullptr;
    unsigned dirty_ = 0;
    bool queued_ = false;
    bool plainDrawing_ = false; // drawn plainly for where it is now: a move looks again
    // When this node or one below it last changed, and when its own place, scale or opacity did
    // (the stage's clock, in ms; the sync's serial for a change in the current one): what has
    // not changed for a while is kept as drawn.
    qint64 changedAt_ = 0;
    qint64 movedAt_ = 0;
    quint64 changedIn_ = 0;
    std::optional<RoundMask> takenMask_; // a masked ancestor's mask, applied by this drawing
};

} // namespace panoply::stage
