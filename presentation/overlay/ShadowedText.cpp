/*
 * Keeps one TextNode on an inner stage that matches the item's size and takes no input. A setter
 * stores its value and calls redraw(), which replaces the node with a new one in the current
 * looks. A resize only sizes the stage and leaves the node as it is.
 */
#include "ShadowedText.h"

#include "StageItem.h"
#include "TextNode.h"

#include <QGuiApplication>
#include <QQuickWindow>

#include <numbers>

namespace panoply::overlay {

ShadowedText::ShadowedText(QQuickItem* parent) : QQuickItem(parent) {
    stage_ = new stage::StageItem(this);
    stage_->setAcceptedMouseButtons(Qt::NoButton);
    stage_->setAcceptTouchEvents(false);
    stage_->setAcceptHoverEvents(false);
}

void ShadowedText::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    redraw();
    emit textChanged();
}

void ShadowedText::setPixelSize(double size) {
    pixelSize_ = size;
    redraw();
    emit looksChanged();
}

void ShadowedText::setColour(const QColor& colour) {
    colour_ = colour;
    redraw();
    emit looksChanged();
}

void ShadowedText::setShadowColour(const QColor& colour) {
    shadowColour_ = colour;
    redraw();
    emit looksChanged();
}

void ShadowedText::setShadowBlur(double blur) {
    shadowBlur_ = blur;
    redraw();
    emit looksChanged();
}

void ShadowedText::setShadowOffsetY(double y) {
    shadowOffsetY_ = y;
    redraw();
    emit looksChanged();
}

void ShadowedText::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    stage_->setSize(newGeometry.size());
}

void ShadowedText::redraw() {
    stage::TextStyle style;
    style.families = QStringList{QGuiApplication::font().family()} + stage::defaultFamilies();
    style.size = pixelSize_;
    // A size of 12 gives 15.6, raised to 16.
    style.lineHeight = std::ceil(pixelSize_ * 1.3);
    style.fill = colour_;
    // A fully transparent colour, the default, means no shadow at all.
    if (shadowColour_.alpha() > 0)
        style.shadow = stage::TextStyle::Shadow{shadowColour_, shadowBlur_, shadowOffsetY_, std::numbers::pi / 2};
    const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The root owns the node and node_ only points to it, so it is nulled in case empty text
    // brings no successor.
    if (node_) {
        stage_->root()->removeChild(node_);
        node_ = nullptr;
    }
    if (!text_.isEmpty())
        node_ = stage_->root()->addChild(std::make_unique<stage::TextNode>(style, text_, dpr));
    // Lets QML size the item by its text; empty text takes no room.
    setImplicitSize(node_ ? node_->width() : 0, node_ ? node_->height() : 0);
}

} // namespace panoply::overlay
