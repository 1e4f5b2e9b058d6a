#pragma once
// A node that draws a string with a text style. It measures and draws again only when its
// string or style changes; the drawing is made at the given device pixel ratio so that it is
// sharp on hi-DPI screens.

#include "Node.h"
#include "Result.h"
#include "TextLayout.h"

#include <memory>

namespace panoply::stage {

// How large a text may be drawn: its length, its image's longest side and its area, in device
// pixels.
struct TextBudget {
    qsizetype maxChars = 100000;
    double maxSide = 16384;
    double maxPixels = 64e6;
};

class TextNode : public Node {
public:
    TextNode(TextStyle style, QString text, double dpr);
    // Measures first, and draws only within the budget: "text too long" or "text too large".
    static Result<std::unique_ptr<TextNode>> create(TextStyle style, QString text, double dpr,
                                                    const TextBudget& budget);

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

    Drawing drawing() const override { return Drawing::Textured; }
    QSGNode* updateContent(QSGNode* old, const SyncContext& ctx) override;
    bool contentFollowsScale() const override { return true; }

private:
    TextNode(TextStyle style, QString text, double dpr, TextLayout layout);
    void redraw();
    void draw();

    TextStyle style_;
    QString text_;
    double dpr_;
    TextLayout layout_;
    TexturePtr texture_;
    int redraws_ = 0;
};

} // namespace panoply::stage
