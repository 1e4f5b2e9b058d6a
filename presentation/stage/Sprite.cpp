/*
 * Shows a texture as a node's content. Setters that change what is seen mark the content dirty; at
 * the next sync updateContent hands the texture and the rectangle from contentBounds to
 * updateTextureContent. The node observes the texture it holds, so a change in that texture
 * dirties the content too, and it must stop observing before it lets go.
 */
#include "Sprite.h"

#include "ShapeGeometry.h"
#include "StageItem.h"

#include <algorithm>

namespace panoply::stage {

Sprite::Sprite(TexturePtr texture) {
    setTexture(std::move(texture));
}

Sprite::~Sprite() {
    if (texture_)
        texture_->removeObserver(this);
}

void Sprite::setTexture(TexturePtr texture) {
    if (texture == texture_)
        return;
    if (texture_)
        texture_->removeObserver(this);
    texture_ = std::move(texture);
    if (texture_)
        texture_->addObserver(this);
    markDirty(Content);
}

void Sprite::setAnchor(QPointF a) {
    if (a == anchor_)
        return;
    anchor_ = a;
    markDirty(Content);
}

QSizeF Sprite::size() const {
    if (explicitSize_)
        return size_;
    return texture_ ? QSizeF(texture_->pixelSize()) : QSizeF(0, 0);
}

void Sprite::setSize(QSizeF size) {
    if (explicitSize_ && size == size_)
        return;
    size_ = size;
    explicitSize_ = true;
    markDirty(Content);
}

QRectF Sprite::contentBounds() const {
    const QSizeF s = size();
    // An anchor of (0.5, 0.5) with a size of 200 x 100 gives (-100, -50, 200, 100): the origin
    // falls on the centre.
    return {-anchor_.x() * s.width(), -anchor_.y() * s.height(), s.width(), s.height()};
}

std::optional<QRectF> Sprite::opaqueArea() const {
    if (!texture_ || !texture_->opaque())
        return std::nullopt;
    return contentBounds();
}

QSGNode* Sprite::updateContent(QSGNode* old, const SyncContext& ctx) {
    return updateTextureContent(old, texture_, contentBounds(), ctx);
}

} // namespace panoply::stage
