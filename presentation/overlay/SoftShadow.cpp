/*
 * Paints the shadow into a small picture when size or looks change, and shows it as one textured
 * node. redraw() paints and sets pictureChanged_; updatePaintNode(), called by the scene graph,
 * uploads the picture and clears the flag, so other frames reuse the texture.
 */
#include "SoftShadow.h"

#include "ShapeGeometry.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>

#include <cmath>

namespace panoply::overlay {

SoftShadow::SoftShadow(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
    // The properties have no setters: writing one only emits looksChanged, so this connection is
    // what redraws.
    connect(this, &SoftShadow::looksChanged, this, &SoftShadow::redraw);
}

void SoftShadow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        redraw();
}

void SoftShadow::redraw() {
    const double sigma = std::max(0.0, blur_ / 2);
    // Three sigma hold nearly all of a Gaussian, and one more unit the smoothed edge: blur 24
    // gives sigma 12 and pad 37.
    const double pad = std::ceil(3 * sigma) + 1;
    const QRectF box(offsetX_, offsetY_, width(), height());
    if (box.isEmpty()) {
        picture_ = QImage();
        pictureChanged_ = true;
        update();
        return;
    }
    const QRectF area = box.adjusted(-pad, -pad, pad, pad);
    // A blurred picture has no fine detail: draw it a few pixels per sigma and let the GPU scale
    // it up smoothly.
    const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Blur 24 at ratio 1: 12 / 3 = 4, so a quarter of the size, blurred with 3 pixels. Below 6
    // device pixels of sigma nothing is reduced.
    const double reduce = std::max(1.0, std::floor(sigma * dpr / 3));
    const double k = dpr / reduce;
    QImage img(std::max(1, int(std::ceil(area.width() * k))), std::max(1, int(std::ceil(area.height() * k))),
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(k, k);
        p.translate(-area.topLeft());
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        const double r = stage::geometry::effectiveRadius(box, radius_);
        p.drawRoundedRect(box, r, r);
    }
    if (sigma > 0)
        stage::geometry::gaussianBlur(img, sigma * k);
    picture_ = std::move(img);
    pictureRect_ = area;
    pictureChanged_ = true;
    update();
}

QSGNode* SoftShadow::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<QSGImageNode*>(old);
    if (picture_.isNull()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        // A new node has no texture yet, even if the picture was uploaded to an earlier one.
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        pictureChanged_ = true;
    }
    if (pictureChanged_) {
        node->setTexture(window()->createTextureFromImage(picture_));
        pictureChanged_ = false;
    }
    node->setRect(pictureRect_);
    return node;
}

} // namespace panoply::overlay
