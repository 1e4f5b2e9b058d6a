/*
 * Turns a record into a styled text, optionally with a padded box, picture and border, and
 * delivers it through a callback. mountTextBox() calls buildTextBox(), which reads the box fields,
 * gets the style from buildTextStyle(), waits for a picture if there is one, then creates the
 * nodes and runs layout(). The TextBox keeps raw pointers to these nodes while ownership of the
 * tree passes to the mounted component, so later setText() calls are valid only as long as that
 * tree lives. An invalid text or stroke colour or an over-budget text fails the build, but a
 * picture that fails to load only leaves the box without it.
 */
#include "TextBox.h"

#include "Colour.h"
#include "Node.h"
#include "TextNode.h"

#include <QJsonDocument>

#include <cmath>

namespace panoply::scene {

namespace {

// Quotes strings for error messages, so that the text "12" can be told from the number 12.
QString jsonText(const QJsonValue& v) {
    if (v.isString())
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    return describe(v);
}

// Text colours are read by the colour rule, but a rejected one fails the component.
Result<QColor> strictColour(const QJsonValue& value, const char* fallback, const char* field) {
    // Only a missing or null value takes the fallback; an empty string goes on to readColour() and
    // is judged there.
    const QJsonValue v =
        (value.isUndefined() || value.isNull()) ? QJsonValue(QLatin1String(fallback)) : value;
    const auto c = readColour(v);
    if (!c)
        return fail(QStringLiteral("invalid %1: %2").arg(QLatin1String(field), jsonText(value)));
    return c->toQColor();
}

// Numbers are truncated and held to the range, so 1200 gives 900. Text is stricter: "bold" gives
// 700 and "650" gives 650, but "1200", like a missing or unreadable value, gives 400.
int readWeight(const QJsonValue& v) {
    if (v.isDouble())
        return std::clamp(int(v.toDouble()), 100, 900);
    const QString s = v.toString().trimmed().toLower();
    if (s == QLatin1String("bold"))
        return 700;
    bool ok = false;
    const double n = s.toDouble(&ok);
    if (ok && n >= 100 && n <= 900)
        return int(n);
    return 400;
}

// The match is exact, with no trimming or change of case as in readWeight(), so "Center" falls
// through to left.
stage::TextAlign readAlign(const QJsonValue& v) {
    const QString a = v.toString();
    if (a == QLatin1String("center"))
        return stage::TextAlign::Center;
    if (a == QLatin1String("right"))
        return stage::TextAlign::Right;
    if (a == QLatin1String("justify"))
        return stage::TextAlign::Justify;
    return stage::TextAlign::Left;
}

} // namespace

// False, 0 and the empty string all count as present.
bool present(const QJsonValue& v) {
    return !v.isUndefined() && !v.isNull();
}

// Sizes are converted through the metrics and clamped. The shadow colour goes through
// parseColour() with a fallback, so unlike the text and stroke colours it does not fail the style.
Result<stage::TextStyle> buildTextStyle(const QJsonObject& r, const Metrics& m) {
    stage::TextStyle s;
    // Sizes beyond any screen are held to the limits; what is still too large to draw is
    // reported when the text is measured.
    const double longest = Limits::maxSide(m);
    // At least 1, so the upper bounds derived from it never fall below the lower bounds of their
    // clamps, even for an empty screen.
    const double shortSide = std::max(m.s, 1.0);
    s.size = std::clamp(unitS(m, r.value(QLatin1String("font_size")), 0.03), 8.0, longest);
    const QJsonValue family = r.value(QLatin1String("font_family"));
    s.families = family.isString() && !family.toString().trimmed().isEmpty()
                     ? stage::splitFamilies(family.toString())
                     : stage::defaultFamilies();
    // A non-blank list can still split into no names.
    if (s.families.isEmpty())
        s.families = stage::defaultFamilies();
    auto fill = strictColour(r.value(QLatin1String("color")), "#ffffff", "color");
    if (!fill.ok())
        return Error{fill.error()};
    s.fill = fill.value();
    s.weight = readWeight(r.value(QLatin1String("weight")));
    s.align = readAlign(r.value(QLatin1String("align")));
    // The field is a multiple of the font size: size 40 with the default 1.25 gives 50. Negative
    // values pass, limited only in magnitude.
    s.lineHeight = std::clamp(s.size * numOr(r.value(QLatin1String("line_height")), 1.25), -longest, longest);

    const QJsonValue strokeValue = r.value(QLatin1String("stroke"));
    if (strokeValue.isObject()) {
        const QJsonObject stroke = strokeValue.toObject();
        // The raw number is tested before conversion because the clamp below would raise a zero
        // width to 1 and draw an outline nobody asked for.
        if (numOr(stroke.value(QLatin1String("width")), 0) > 0) {
            auto c = strictColour(stroke.value(QLatin1String("color")), "#000000", "stroke color");
            if (!c.ok())
                return Error{c.error()};
            // No wider than the letters are tall, nor a tenth of the screen: stroking costs in
            // proportion to the width, and a wider outline only covers the text.
            const double widest = std::max(1.0, std::min(s.size, shortSide / 10));
            // With a short side of 1080, size 40 allows a stroke up to 40, while size 200 is
            // capped at 108.
            s.outline = stage::TextStyle::Outline{
                c.value(), std::clamp(unitS(m, stroke.value(QLatin1String("width"))), 1.0, widest)};
        }
    }
    const QJsonValue shadowValue = r.value(QLatin1String("shadow"));
    if (shadowValue.isObject()) {
        const QJsonObject sh = shadowValue.toObject();
        const Colour c = parseColour(sh.value(QLatin1String("color")), QStringLiteral("#000000"));
        const double dx = unitS(m, sh.value(QLatin1String("x"))), dy = unitS(m, sh.value(QLatin1String("y")));
        // The offset is stored as distance and angle: x 3 and y 4 become 5 and about 0.93 radians.
        // Capping the distance alone shortens a huge offset without turning it.
        s.shadow = stage::TextStyle::Shadow{
            c.toQColor(), std::clamp(unitS(m, sh.value(QLatin1String("blur")), 0.004), 0.0, shortSide),
            std::min(std::sqrt(dx * dx + dy * dy), shortSide), std::atan2(dy, dx)};
    }
    return s;
}

// --- TextBox -----------------------------------------------------------------------------------

void TextBox::setText(const QString& text) {
    // Unchanged text skips both the new text and the redrawing of the box, so frequent calls with
    // the same string stay cheap.
    if (text == text_->text())
        return;
    text_->setText(text);
    layout();
}

// Computes the box size from the current text, then places the text and redraws everything behind
// it. It runs once at the end of the build and again after each text change, so it must replace
// earlier shapes rather than add to them.
void TextBox::layout() {
    const double tw = text_->width(), th = text_->height();
    // An automatic box hugs its text: width 200 with padding 10 gives 220. A fixed box keeps its
    // given size whatever the text measures.
    w_ = fixed_ ? fw_ : tw + 2 * padX_;
    h_ = fixed_ ? fh_ : th + 2 * padY_;
    double x = padX_;
    // The cases differ only in a fixed box. In an automatic one all give padX_: for the 220 box
    // above, (220 - 200) / 2 and 220 - 10 - 200 are both 10.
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
    // Text taller than a fixed box starts at the padding instead of being centred, which keeps its
    // first line in view: height 100 and text 140 would otherwise give -20.
    text_->setPosition(x, fixed_ ? std::max(padY_, (h_ - th) / 2) : padY_);

    fill_->clear();
    border_->clear();
    if (!boxed_)
        return;
    // Corners can take at most half the shorter side: a 300 by 80 box turns radius 60 into 40.
    const double r = std::min(radius_, std::min(w_, h_) / 2);
    const QRectF rect(0, 0, w_, h_);
    if (type_ == QLatin1String("color")) {
        // An empty string or the number 0 is treated like a missing colour, so the translucent
        // default applies.
        QJsonValue colour = box_.value(QLatin1String("color"));
        if ((colour.isString() && colour.toString().isEmpty()) ||
            (colour.isDouble() && colour.toDouble() == 0))
            colour = QJsonValue();
        const Colour c = parseColour(colour, QStringLiteral("#00000066"));
        fill_->fillRoundRect(rect, r, c.toQColor());
    } else if (picture_) {
        // A missing or non-string fill means stretch; any other string means cover. Without a
        // loaded picture this branch is skipped, yet the border below is still drawn.
        if (box_.value(QLatin1String("fill")).toString(QStringLiteral("stretch")) ==
            QLatin1String("stretch")) {
            picture_->setAnchor(0);
            picture_->setPosition(0, 0);
            picture_->setSize(w_, h_);
        } else {
            placeCover(*picture_, picture_->texture(), w_, h_);
        }
        // The mask follows the new size, or the picture would stay cut to the old outline.
        mask_->clear();
        mask_->fillRoundRect(rect, r, Qt::white);
    }
    const QJsonValue borderValue = box_.value(QLatin1String("border"));
    if (borderValue.isObject()) {
        const QJsonObject b = borderValue.toObject();
        if (numOr(b.value(QLatin1String("width")), 0) > 0) {
            const Colour c = parseColour(b.value(QLatin1String("color")), QStringLiteral("#ffffff"));
            QColor q = c.toQColor();
            // Here the opacity multiplies the colour's own alpha: 0.5 on an alpha of 0.4 gives
            // 0.2.
            q.setAlphaF(float(std::clamp(numOr(b.value(QLatin1String("opacity")), 1) * c.alpha, 0.0, 1.0)));
            border_->strokeRoundRect(rect, r, q,
                                     std::max(1.0, unitS(metrics_, b.value(QLatin1String("width")))));
        }
    }
}

// Calls done at once when the style fails or no picture is to be loaded, otherwise from the
// texture callback. The record's box and the metrics are copied into the TextBox because layout()
// needs them long after this call.
void buildTextBox(const QJsonObject& record, const QString& text, const ContextPtr& ctx,
                  std::function<void(Result<std::shared_ptr<TextBox>>)> done) {
    auto tb = std::make_shared<TextBox>();
    const Metrics& m = ctx->metrics;
    tb->metrics_ = m;
    tb->box_ = record.value(QLatin1String("box")).toObject();
    const QJsonObject& box = tb->box_;
    tb->type_ = box.value(QLatin1String("type")).toString(QStringLiteral("none"));
    if (!box.value(QLatin1String("type")).isString())
        tb->type_ = QStringLiteral("none");
    tb->boxed_ = tb->type_ != QLatin1String("none");
    const QJsonObject padding = box.value(QLatin1String("padding")).toObject();
    // Without a box there is no padding, so bare text starts at the view's own edge.
    tb->padX_ = tb->boxed_ ? unitS(m, padding.value(QLatin1String("x")), 0.01) : 0;
    tb->padY_ = tb->boxed_ ? unitS(m, padding.value(QLatin1String("y")), 0.01) : 0;
    // Independent of the type: a fixed size wraps and centres the text even when no box is drawn.
    tb->fixed_ = box.value(QLatin1String("size_mode")).toString() == QLatin1String("fixed");
    const double longest = Limits::maxSide(m);
    tb->padX_ = std::clamp(tb->padX_, -longest, longest);
    tb->padY_ = std::clamp(tb->padY_, -longest, longest);
    tb->fw_ = std::clamp(unitS(m, box.value(QLatin1String("w")), 0.3), -longest, longest);
    tb->fh_ = std::clamp(unitS(m, box.value(QLatin1String("h")), 0.12), -longest, longest);
    tb->radius_ = std::clamp(unitS(m, box.value(QLatin1String("radius"))), 0.0, longest);

    auto style = buildTextStyle(record, m);
    if (!style.ok()) {
        done(Error{style.error()});
        return;
    }
    if (tb->fixed_) {
        style.value().wrap = true;
        // A width of 300 with padding 10 leaves 280 for the text. The floor keeps the wrap width
        // positive when the padding eats up the box.
        style.value().wrapWidth = std::max(8.0, tb->fw_ - 2 * tb->padX_);
        style.value().breakWords = true;
    }

    // Captures by value, since it may run after this function has returned. The copy of tb is what
    // keeps the half-built box alive during the load.
    auto finish = [tb, style = style.value(), text, m, done](stage::TexturePtr picture) {
        stage::TextBudget budget;
        budget.maxChars = Limits::kMaxTextChars;
        // Scaled to device pixels, with a floor so that a zero dpr does not make the budget zero.
        budget.maxSide = Limits::maxSide(m) * std::max(m.dpr, 1e-3);
        budget.maxPixels = Limits::kMaxPixels;
        // Created before the view, so a text over budget fails without leaving a partly filled
        // tree.
        auto node = stage::TextNode::create(style, text, m.dpr, budget);
        if (!node.ok()) {
            done(Error{node.error()});
            return;
        }
        tb->view = std::make_unique<stage::Node>();
        tb->fill_ = tb->view->addChild(std::make_unique<stage::ShapeNode>());
        // picture_ and mask_ are set together or both stay null; layout() relies on this when it
        // tests picture_ alone.
        if (picture) {
            tb->pictureHolder_ = tb->view->addChild(std::make_unique<stage::Node>());
            tb->picture_ = tb->pictureHolder_->addChild(std::make_unique<stage::Sprite>(picture));
            tb->mask_ = tb->view->addChild(std::make_unique<stage::ShapeNode>());
            tb->pictureHolder_->setMask(tb->mask_);
        }
        tb->border_ = tb->view->addChild(std::make_unique<stage::ShapeNode>());
        tb->text_ = tb->view->addChild(std::move(node).value());
        // Only now are fill_, border_ and text_ all set, and layout() uses them unchecked.
        tb->layout();
        done(tb);
    };

    const QJsonValue mediaId = box.value(QLatin1String("media_id"));
    if (tb->type_ == QLatin1String("image") && present(mediaId)) {
        if (const auto src = ctx->mediaSrc(mediaId)) {
            ctx->loadTexture(
                *src,
                [ctx, mediaId, finish](Result<stage::TexturePtr> r) {
                    if (!r.ok()) {
                        ctx->reportError(QStringLiteral("text box image load failed: ") + describe(mediaId));
                        // The failure is reported but the box is still delivered, just without its
                        // picture.
                        finish(nullptr);
                        return;
                    }
                    finish(r.value());
                },
                QSizeF(ctx->metrics.w, ctx->metrics.h));
            return;
        }
    }
    // Also reached when the media id has no source; the text then appears without a picture.
    finish(nullptr);
}

// --- datetime ----------------------------------------------------------------------------------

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
    // The record is captured by value because a picture may delay this callback beyond the
    // caller's reference.
    buildTextBox(rec, text, ctx, [rec, ctx, done, extend](Result<std::shared_ptr<TextBox>> r) {
        if (!r.ok()) {
            done(Error{r.error()});
            return;
        }
        auto tb = r.value();
        // Has to come before the move below, which leaves tb->view null. The nodes themselves stay
        // where they are, so the box's other pointers remain good.
        applyPlacement(*tb->view, rec, ctx->metrics);
        MountedComponent mc{std::move(tb->view), {}, {}};
        mc.inspect = inspectBox(tb);
        // Runs after inspect is set and before delivery, so a kind can add callbacks or replace
        // that one.
        if (extend)
            extend(mc, tb);
        done(std::move(mc));
    });
}

} // namespace panoply::scene
