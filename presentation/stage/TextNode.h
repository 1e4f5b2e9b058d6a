#pragma once
// A node that draws a string with a text style. It measures and draws again only when its
// string or style changes; the drawing is made at the given device pixel ratio so that it is
// sharp on hi-DPI screens.

#include "Node.h"
#include "TextLayout.h"

namespace panoply::stage {

class TextNode : public Node {
public:
    TextNode(TextStyle style, QString text, double dpr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    const TextStyle& style() const { return style_; }
    void setStyle(const TextStyle& style);

    // Measured size in logical pixels.
    double width() const { return layout_.width; }
    double height() const { return layout_.height; }
    const TextLayout& layout() const { return layout_; }
    const TexturePtr& texture() const { return texture_; }
    // How often the text was drawn, for tests and benchmarks.
    int redraws() const { return redraws_; }

    QRectF contentBounds() const override { return {0, 0, layout_.width, layout_.height}; }
    bool hitContent(QPointF p) const override { return contentBounds().contains(p); }

private:
    void redraw();

    TextStyle style_;
    QString text_;
    double dpr_;
    TextLayout layout_;
    TexturePtr texture_;
    int redraws_ = 0;
};

} // namespace panoply::stage
