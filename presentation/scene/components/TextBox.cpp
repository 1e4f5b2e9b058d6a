/*
 * Builds a text box from a record and keeps its shapes fitted to its text. `buildTextBox` reads
 * the settings into a TextBox, loads a picture if one is wanted, and only then creates the nodes
 * and runs the first `layout()`. Later `setText` calls go through `layout()` again, which
 * recomputes the size and redraws the shapes. `mountTextBox` wraps this for the scene: it places
 * the finished view and hands its ownership to the component, while the TextBox keeps plain
 * pointers to the nodes.
 */
#include "TextBox.h"

#include "Colour.h"
#include "Node.h"
#include "ShapeNode.h"
#include "Sprite.h"
#include "TextNode.h"

#include <cmath>

namespace panoply::scene {

const PaddingFields& paddingFields() {
    static const PaddingFields fields;
    return fields;
}
const BoxBorderFields& boxBorderFields() {
    static const BoxBorderFields fields;
    return fields;
}
const BoxFields& boxFields() {
    static const BoxFields fields;
    return fields;
}
const BoxedTextFields& boxedTextFields() {
    static const BoxedTextFields fields;
    return fields;
}

bool present(const QJsonValue& v) {
    return !v.isUndefined() && !v.isNull();
}

void TextBox::setText(const QString& text) {
    if (text == text_->text())
        return;
    text_->setText(text);
    layout();
}

// Needs `text_`, `fill_` and `borderShape_` to exist, and the mask whenever there is a picture. A
// hugging box adds the padding on both sides: text of 100 by 20 with padding 10 gives 120 by 40.
void TextBox::layout() {
    const double tw = text_->width(), th = text_->height();
    w_ = fixed_ ? fw_ : tw + 2 * padX_;
    h_ = fixed_ ? fh_ : th + 2 * padY_;
    double x = padX_;
    // Alignment moves the text only in a fixed box. In a hugging one the three cases agree: with
    // width 120, text 100 and padding 10, x is 10 each time.
    switch (text_->style().align) {
    case stage::TextAlign::Center:
        x = (w_ - tw) / 2;
        break;
    case stage::TextAlign::Right:
        x = w_ - padX_ - tw;
        break;
    default:
        break;
    }
    // A fixed box centres its text vertically, but never starts it above the padding: in a height
    // of 100, text 40 tall starts at 30, and text 120 tall starts at `padY_` and runs past the
    // bottom.
    text_->setPosition(x, fixed_ ? std::max(padY_, (h_ - th) / 2) : padY_);

    // Cleared before the early return, since drawing again would otherwise add to the old shapes.
    fill_->clear();
    borderShape_->clear();
    if (!boxed_)
        return;
    // A radius beyond half the shorter side is cut down: 30 on a box of 120 by 40 becomes 20.
    const double r = std::min(radius_, std::min(w_, h_) / 2);
    const QRectF rect(0, 0, w_, h_);
    if (filled_) {
        fill_->fillRoundRect(rect, r, fillColour_);
    } else if (picture_) {
        if (stretched_) {
            picture_->setAnchor(0);
            picture_->setPosition(0, 0);
            picture_->setSize(w_, h_);
        } else {
            placeCover(*picture_, picture_->texture(), w_, h_);
        }
        // The mask was created with an empty rectangle, so it must be redrawn here at each size
        // change for the picture to keep the box's rounded shape.
        mask_->clear();
        mask_->fillRoundRect(rect, r, Qt::white);
    }
    if (border_)
        borderShape_->strokeRoundRect(rect, r, border_->first, border_->second);
}

// `done` may be called before this returns, or later once a picture has loaded or failed; callers
// must cope with both.
void buildTextBox(const QJsonObject& record, const QString& text, const ContextPtr& ctx,
                  std::function<void(Result<std::shared_ptr<TextBox>>)> done) {
    auto tb = std::make_shared<TextBox>();
    const Metrics& m = ctx->metrics;
    const BoxFields& f = boxFields();
    const QJsonObject box = boxedTextFields().box.value(record);
    const QString type = f.type.value(box);
    tb->boxed_ = type != QLatin1String("none");
    tb->filled_ = type == QLatin1String("color");
    tb->stretched_ = f.fill.is(box, QLatin1String("stretch"));
    const QJsonObject padding = f.padding.value(box);
    const double longest = Limits::maxSide(m);
    // Without a box the padding is 0, so the text sits at the view's edge. Negative padding is
    // allowed within the limit.
    tb->padX_ = tb->boxed_ ? std::clamp(paddingFields().x.px(padding, m), -longest, longest) : 0;
    tb->padY_ = tb->boxed_ ? std::clamp(paddingFields().y.px(padding, m), -longest, longest) : 0;
    // This holds even for type "none": the text still wraps and centres within the fixed size,
    // with no box drawn.
    tb->fixed_ = f.size_mode.is(box, QLatin1String("fixed"));
    tb->fw_ = std::min(f.w.px(box, m), longest);
    tb->fh_ = std::min(f.h.px(box, m), longest);
    tb->radius_ = std::clamp(f.radius.px(box, m), 0.0, longest);
    tb->fillColour_ = f.color.value(box).toQColor();
    const QJsonObject border = f.border.value(box);
    const BoxBorderFields& bf = boxBorderFields();
    // A width of 0 means no border, while any width above 0 is drawn at least 1 pixel thick.
    // Opacity 0.5 on a colour of alpha 0.8 gives 0.4.
    if (bf.width.value(border) > 0) {
        const Colour c = bf.color.value(border);
        QColor q = c.toQColor();
        q.setAlphaF(float(bf.opacity.value(border) * c.alpha));
        tb->border_ = std::pair(q, std::max(1.0, bf.width.px(border, m)));
    }

    auto style = buildTextStyle(record, m);
    if (!style.ok()) {
        done(Error{style.error()});
        return;
    }
    if (tb->fixed_) {
        style.value().wrap = true;
        // Wraps inside the padding: a box 300 wide with padding 10 wraps at 280. The floor of 8
        // covers padding that uses up the whole width.
        style.value().wrapWidth = std::max(8.0, tb->fw_ - 2 * tb->padX_);
        style.value().breakWords = true;
    }

    // Captures by value because it may run after this function has returned. A null picture means
    // a box without one.
    auto finish = [tb, style = style.value(), text, m, done](stage::TexturePtr picture) {
        stage::TextBudget budget;
        budget.maxChars = Limits::kMaxTextChars;
        // The side limit is scaled by `dpr`, from logical to device pixels.
        budget.maxSide = Limits::maxSide(m) * std::max(m.dpr, 1e-3);
        budget.maxPixels = Limits::kMaxPixels;
        auto node = stage::TextNode::create(style, text, m.dpr, budget);
        if (!node.ok()) {
            done(Error{node.error()});
            return;
        }
        tb->view = std::make_unique<stage::Node>();
        tb->fill_ = tb->view->addChild(std::make_unique<stage::ShapeNode>());
        if (picture) {
            tb->pictureHolder_ = tb->view->addChild(std::make_unique<stage::Node>());
            tb->picture_ = tb->pictureHolder_->addChild(std::make_unique<stage::Sprite>(picture));
            tb->mask_ = stage::addRoundMask(tb->view.get(), QRectF(), 0, tb->pictureHolder_); // sized by layout()
        }
        tb->borderShape_ = tb->view->addChild(std::make_unique<stage::ShapeNode>());
        tb->text_ = tb->view->addChild(std::move(node).value());
        // Runs after all the nodes exist and before `done`, so the receiver can already read the
        // width and height.
        tb->layout();
        done(tb);
    };

    const QJsonValue mediaId = f.media_id.value(box);
    // A missing id or one with no source falls through to the plain finish below, giving the box
    // without a picture.
    if (type == QLatin1String("image") && present(mediaId)) {
        if (const auto src = ctx->mediaSrc(mediaId)) {
            ctx->loadTexture(
                *src,
                [ctx, mediaId, finish](Result<stage::TexturePtr> r) {
                    if (!r.ok()) {
                        ctx->reportError(QStringLiteral("text box image load failed: ") + describe(mediaId));
                        // A failed picture is reported but does not fail the component; the text
                        // is still shown.
                        finish(nullptr);
                        return;
                    }
                    finish(r.value());
                },
                QSizeF(ctx->metrics.w, ctx->metrics.h));
            return;
        }
    }
    finish(nullptr);
}

namespace {

// Called only while the scene (which owns the box's nodes) is alive.
std::function<QJsonObject()> inspectBox(const std::shared_ptr<TextBox>& t) {
    return [t] {
        return QJsonObject{{QStringLiteral("width"), t->width()},
                           {QStringLiteral("height"), t->height()},
                           {QStringLiteral("text_width"), t->textNode()->width()},
                           {QStringLiteral("text_height"), t->textNode()->height()}};
    };
}

} // namespace

void mountTextBox(const QJsonObject& rec, const QString& text, const ContextPtr& ctx, MountDone done,
                  std::function<void(MountedComponent&, const std::shared_ptr<TextBox>&)> extend) {
    buildTextBox(rec, text, ctx, [rec, ctx, done, extend](Result<std::shared_ptr<TextBox>> r) {
        if (!r.ok()) {
            done(Error{r.error()});
            return;
        }
        auto tb = r.value();
        // Has to come before the move below, which leaves `tb->view` empty.
        applyPlacement(*tb->view, rec, ctx->metrics);
        MountedComponent mc{std::move(tb->view), {}, {}};
        // The closure shares ownership of the TextBox, keeping it alive after this callback ends.
        mc.inspect = inspectBox(tb);
        if (extend)
            extend(mc, tb);
        done(std::move(mc));
    });
}

} // namespace panoply::scene
