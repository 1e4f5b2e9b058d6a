#include "TextNode.h"

namespace panoply::stage {

TextNode::TextNode(TextStyle style, QString text, double dpr)
    : Node(NodeKind::Text), style_(std::move(style)), text_(std::move(text)), dpr_(dpr > 0 ? dpr : 1) {
    redraw();
}

void TextNode::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    redraw();
}

void TextNode::setStyle(const TextStyle& style) {
    if (style == style_)
        return;
    style_ = style;
    redraw();
}

void TextNode::redraw() {
    layout_ = layoutText(style_, text_);
    QImage img = drawText(style_, layout_, dpr_);
    // The texture object stays; only its picture changes, which the stage uploads anew.
    if (texture_)
        texture_->setImage(std::move(img));
    else
        texture_ = std::make_shared<Texture>(std::move(img));
    ++redraws_;
    markDirty(Content);
}

} // namespace panoply::stage
