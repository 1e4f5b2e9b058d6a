#pragma once
// A node that shows a texture.

#include "Node.h"
#include "Texture.h"

namespace panoply::stage {

// Shows a texture. The anchor is the point of the texture placed at the node's origin
// (0 = top-left, 0.5 = centre); a set size scales the texture to that size.
class Sprite : public Node, private TextureObserver {
public:
    explicit Sprite(TexturePtr texture = {});
    ~Sprite() override;
    const TexturePtr& texture() const { return texture_; }
    void setTexture(TexturePtr texture);
    QPointF anchor() const { return anchor_; }
    void setAnchor(QPointF a);
    void setAnchor(double a) { setAnchor(QPointF(a, a)); }
    QSizeF size() const;
    void setSize(QSizeF size);
    void setSize(double w, double h) { setSize(QSizeF(w, h)); }

    QRectF contentBounds() const override;
    bool hitContent(QPointF p) const override { return texture_ && contentBounds().contains(p); }

    Drawing drawing() const override { return Drawing::Textured; }
    QSGNode* updateContent(QSGNode* old, const SyncContext& ctx) override;
    bool contentFollowsScale() const override { return true; }
    std::optional<QRectF> opaqueArea() const override;

private:
    void textureChanged() override { markDirty(Content); }

    TexturePtr texture_;
    QPointF anchor_;
    QSizeF size_;
    bool explicitSize_ = false;
};

} // namespace panoply::stage
