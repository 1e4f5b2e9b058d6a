// The "marquee" kind: messages scrolling endlessly through a full-width band.

#include "Marquee.h"

#include "Colour.h"
#include "Node.h"
#include "Registry.h"
#include "ShapeNode.h"
#include "Sprite.h"
#include "TextStyle.h"
#include "TextureCache.h"

#include <QHash>

#include <cmath>

namespace panoply::scene {

namespace {

struct BarFields : Fields {
    ColourField color{*this, "color", "#000000"};
    // With no default, `given()` can tell a missing opacity from a set one, and a missing one
    // leaves the colour's own alpha in force.
    Number opacity{*this, "opacity", Unit::Fraction, std::nullopt,
                   between(0, 1)}; // replaces the colour's alpha
};

const BarFields& barFields() {
    static const BarFields f;
    return f;
}

// `x` and `rotation` are not read: the band spans the window's width.
struct MarqueeFields : Fields {
    MarqueeFields() : Fields({&commonFields(), &textStyleFields()}) {}
    TextList texts{*this, "texts"};                          // empty or blank ones are dropped
    Number gap{*this, "gap", Unit::Short, 0.06, atLeast(0)}; // at least 8 pixels
    Number speed{*this, "speed", Unit::Speed, 0.05};         // a negative one counts as its size
    Choice direction{*this, "direction", {"left", "right"}, "left"};
    Object bar{*this, "bar", barFields()};
    Number y{*this, "y", Unit::Height, 0.9};
};

const MarqueeFields& marqueeFields() {
    static const MarqueeFields f;
    return f;
}

// One message drawn once, cut into pieces no wider than the GPU takes: the runs all show the
// same pieces.
struct Message {
    std::vector<std::pair<double, stage::TexturePtr>> pieces; // x in logical pixels, texture
    double width = 0;
    double height = 0;
};

// Measures first and draws only if both limits hold, so an oversized message fails before its
// image is made. Sizes in the result are logical pixels, while the image and its textures are
// `dpr` times larger.
Result<Message> drawMessage(const stage::TextStyle& style, const QString& text, double dpr) {
    if (text.size() > Limits::kMaxTextChars)
        return fail(QStringLiteral("text too long"));
    const stage::TextLayout layout = stage::layoutText(style, text);
    if (layout.width * dpr * layout.height * dpr > Limits::kMaxPixels)
        return fail(QStringLiteral("text too large"));
    const QImage image = stage::drawText(style, layout, dpr);
    Message msg;
    msg.width = layout.width;
    msg.height = layout.height;
    // A null image still yields a message with its measured size and no pieces, so it takes up its
    // room in the run.
    if (image.isNull())
        return msg;
    // The floor of 64 keeps the loop advancing even if the reported side is 0. With a tile of
    // 2048, an image 5000 wide gives pieces at 0, 2048 and 4096, the last 904 wide; at `dpr` 2
    // their x values are 0, 1024 and 2048.
    const int tile = std::max(64, stage::TextureCache::maxSide());
    for (int x = 0; x < image.width(); x += tile) {
        const int w = std::min(tile, image.width() - x);
        auto texture = std::make_shared<stage::Texture>(image.copy(x, 0, w, image.height()));
        msg.pieces.emplace_back(x / dpr, std::move(texture));
    }
    return msg;
}

// Scroll state kept between frames. `strip` is a plain pointer into the node tree that the mounted
// component owns, so `update` may run only while that tree exists.
struct Marquee {
    stage::Node* strip = nullptr;
    double speed = 0;
    double runWidth = 1;
    bool right = false;
    double offset = 0;

    void update(double dt) {
        // The remainder keeps the offset below one run width, however long the scene runs or
        // however large `dt` is. It relies on `runWidth` being at least 1, since a remainder by 0
        // is not a number.
        offset = std::fmod(offset + speed * dt, runWidth);
        // Leftward the strip goes from 0 towards -runWidth, rightward from -runWidth towards 0.
        // The runs are identical, so the jump at the wrap shows the same picture.
        strip->setPosition(right ? offset - runWidth : -offset, 0);
    }
};

} // namespace

MarqueeLayout marqueeLayout(const std::vector<QSizeF>& messages, const QJsonObject& rec, const Metrics& m) {
    const MarqueeFields& f = marqueeFields();
    MarqueeLayout lay;
    lay.gap = std::max(f.gap.px(rec, m), 8.0);
    for (const QSizeF& s : messages) {
        // The gap follows the last message too, so the join between two runs is spaced like any
        // other.
        lay.runWidth += s.width() + lay.gap;
        lay.tallest = std::max(lay.tallest, s.height());
    }
    // Keeps the division below and the remainder in `Marquee::update` away from 0 when the list is
    // empty.
    lay.runWidth = std::max(lay.runWidth, 1.0);
    // The strip can be shifted by up to one run and must still cover the window. For a window of
    // 1920 and runs of 500, ceil(2420 / 500) + 1 gives 6 runs, 3000 wide, which leaves 2500 after
    // the largest shift.
    lay.runs = std::max(2, int(std::ceil((m.w + lay.runWidth) / lay.runWidth)) + 1);
    lay.band = std::ceil(1.5 * lay.tallest);
    // A negative speed is taken as its size: the direction field alone says which way, so the
    // band never runs half empty.
    lay.speed = std::abs(f.speed.px(rec, m));
    return lay;
}

namespace {

// Works synchronously and calls `done` once on each path: with an empty node, an error or the
// finished band.
void marqueeComponent(const QJsonObject& rec, const ContextPtr& ctx, MountDone done) {
    const Metrics& m = ctx->metrics;
    const MarqueeFields& fields = marqueeFields();
    QStringList messages;
    for (const QString& text : fields.texts.value(rec))
        if (!text.trimmed().isEmpty())
            messages << text;
    auto root = std::make_unique<stage::Node>();
    MountedComponent mc;
    // Nothing to show counts as success, and this comes before the style is read, so a bad colour
    // is not reported for an empty marquee.
    if (messages.isEmpty()) {
        mc.root = std::move(root);
        done(std::move(mc));
        return;
    }
    auto style = buildTextStyle(rec, m);
    if (!style.ok()) {
        done(Error{style.error()});
        return;
    }
    style.value().wrap = false;
    std::vector<Message> drawn;
    QHash<QString, size_t> seen; // a message repeated in the list is drawn once
    for (const QString& text : messages) {
        if (auto it = seen.constFind(text); it != seen.constEnd()) {
            // The copied message shares its textures with the first one through the shared
            // pointers.
            drawn.push_back(drawn[*it]);
        } else {
            // The floor on `dpr` matters because piece positions are divided by it; the sprite
            // widths below use the same floor so that pieces meet edge to edge.
            auto msg = drawMessage(style.value(), text, std::max(m.dpr, 1e-3));
            if (!msg.ok()) {
                done(Error{msg.error()});
                return;
            }
            // The size before the push is the index the new message is about to get.
            seen.insert(text, drawn.size());
            drawn.push_back(std::move(msg).value());
        }
    }
    std::vector<QSizeF> sizes;
    for (const Message& msg : drawn)
        sizes.emplace_back(msg.width, msg.height);
    const MarqueeLayout lay = marqueeLayout(sizes, rec, m);
    const double u = lay.runWidth, f = lay.tallest, gap = lay.gap, band = lay.band;
    const int runs = lay.runs;

    if (fields.bar.given(rec)) {
        const QJsonObject bar = fields.bar.value(rec);
        const Colour c = barFields().color.value(bar);
        QColor colour = c.toQColor();
        // The bar's opacity replaces the colour's alpha.
        colour.setAlphaF(float(barFields().opacity.given(bar).value_or(c.alpha)));
        root->addChild(std::make_unique<stage::ShapeNode>())
            ->fillRoundRect(QRectF(0, 0, m.w, band), 0, colour);
    }
    auto* strip = root->addChild(std::make_unique<stage::Node>());
    for (int k = 0; k < runs; ++k) {
        auto* run = strip->addChild(std::make_unique<stage::Node>());
        // Runs sit exactly one run width apart, the same distance at which the offset wraps. The
        // tallest message is centred in the band: 40 in a band of 60 starts at y 10, and shorter
        // ones share that top edge.
        run->setPosition(k * u, (band - f) / 2);
        double x = 0;
        for (const Message& msg : drawn) {
            for (const auto& [at, texture] : msg.pieces) {
                auto* piece = run->addChild(std::make_unique<stage::Sprite>(texture));
                piece->setAnchor(0);
                piece->setPosition(x + at, 0);
                // Texture pixels go back to logical ones: a piece 904 wide at `dpr` 2 is shown 452
                // wide.
                piece->setSize(texture->width() / std::max(m.dpr, 1e-3), msg.height);
            }
            x += msg.width + gap;
        }
    }
    stage::addRoundMask(root.get(), QRectF(0, 0, m.w, band), 0, strip);
    root->setPosition(0, fields.y.px(rec, m));
    root->setOpacity(commonFields().opacity.value(rec));

    auto state = std::make_shared<Marquee>();
    state->strip = strip;
    state->speed = lay.speed;
    state->runWidth = u;
    state->right = fields.direction.is(rec, QLatin1String("right"));
    // Places the strip before the first frame; a rightward one has to start a full run to the
    // left.
    state->update(0);
    // Moving the pointer leaves the nodes where they are, so `state->strip` stays valid.
    mc.root = std::move(root);
    mc.update = [state](double dt, double) { state->update(dt); };
    mc.inspect = [state, gap, band, runs, f] {
        return QJsonObject{{QStringLiteral("gap"), gap},   {QStringLiteral("run_width"), state->runWidth},
                           {QStringLiteral("runs"), runs}, {QStringLiteral("band"), band},
                           {QStringLiteral("tallest"), f}, {QStringLiteral("speed"), state->speed}};
    };
    done(std::move(mc));
}

} // namespace

const ComponentKind& marqueeKind() {
    static const ComponentKind kind{QStringLiteral("marquee"), marqueeComponent, &marqueeFields()};
    return kind;
}

} // namespace panoply::scene
