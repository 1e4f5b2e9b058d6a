/*
 * Keeps a text's layout and its drawn texture in step with its string and style. Construction and
 * the setters measure, then draw; create measures first and hands that layout on, so drawing
 * follows only if it fits.
 */
#include "TextNode.h"

namespace panoply::stage {

TextNode::TextNode(TextStyle style, QString text, double dpr)
    : style_(std::move(style)), text_(std::move(text)), dpr_(dpr > 0 ? dpr : 1) {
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

TextNode::TextNode(TextStyle style, QString text, double dpr, TextLayout layout)
    : style_(std::move(style)), text_(std::move(text)), dpr_(dpr > 0 ? dpr : 1), layout_(std::move(layout)) {
    draw();
}

Result<std::unique_ptr<TextNode>> TextNode::create(TextStyle style, QString text, double dpr,
                                                   const TextBudget& budget) {
    if (text.size() > budget.maxChars)
        return fail(QStringLiteral("text too long"));
    // Same fallback as the constructors: zero, negative or NaN becomes 1, so the size checked is
    // the size drawn.
    const double d = dpr > 0 ? dpr : 1;
    TextLayout layout = layoutText(style, text);
    const double w = layout.width * d, h = layout.height * d;
    // Negated so that a NaN size is refused too. At ratio 2, 5000 x 5000 logical pixels pass the
    // default side limit but fail on area: 100 million against 64 million.
    if (!(w <= budget.maxSide && h <= budget.maxSide && w * h <= budget.maxPixels))
        return fail(QStringLiteral("text too large"));
    return std::unique_ptr<TextNode>(new TextNode(std::move(style), std::move(text), d, std::move(layout)));
}

void TextNode::redraw() {
    layout_ = layoutText(style_, text_);
    draw();
}

void TextNode::draw() {
    QImage img = drawText(style_, layout_, dpr_);
    // The texture object stays; only its picture changes, which the stage uploads anew.
    if (texture_)
        texture_->setImage(std::move(img));
    else
        texture_ = std::make_shared<Texture>(std::move(img));
    // Already 1 once construction ends.
    ++redraws_;
    markDirty(Content);
}

QSGNode* TextNode::updateContent(QSGNode* old, const SyncContext& ctx) {
    return updateTextureContent(old, texture_, contentBounds(), ctx);
}

} // namespace panoply::stage
