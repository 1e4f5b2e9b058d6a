// The "floating_images" kind: pictures drifting about a zone, wandering, drifting together or
// flying straight, bouncing off its edges or wrapping around; each opens the image viewer.

#include "Node.h"
#include "Popup.h"
#include "Registry.h"
#include "Sprite.h"

#include <cmath>
#include <map>
#include <numbers>

namespace panoply::scene {

namespace {

// The fastest a wandering heading turns, in radians per second.
constexpr double kTurnPerSecond = 0.9;

struct ItemFields : Fields {
    MediaId media_id{*this, "media_id"};
    Object popup{*this, "popup", popupFields()};
};

const ItemFields& itemFields() {
    static const ItemFields f;
    return f;
}

// Where the pictures move; it bounds them but does not clip them.
struct ZoneFields : Fields {
    Number x{*this, "x", Unit::Width, 0};
    Number y{*this, "y", Unit::Height, 0};
    Number w{*this, "w", Unit::Width, 1, atLeast(0)}; // at least 8 pixels
    Number h{*this, "h", Unit::Height, 1, atLeast(0)};
};

const ZoneFields& zoneFields() {
    static const ZoneFields f;
    return f;
}

// Of the placement fields only `opacity` is read: the zone gives the area.
struct FloatingFields : Fields {
    FloatingFields() : Fields({&commonFields()}) {}
    ObjectList items{*this, "items", itemFields()};
    Object zone{*this, "zone", zoneFields()};
    Number count{*this, "count", Unit::None, std::nullopt, atLeast(1)}; // rounded down; absent: one per item
    NumberPair scale{*this, "scale", Unit::Short, {0.08, 0.18}};
    NumberPair speed{*this, "speed", Unit::Speed, {0.01, 0.03}};
    // "random": headings wander; "drift": one shared heading; any other: each keeps its own.
    Choice motion_mode{
        *this, "motion_mode", {"random", "drift", "straight"}, "random", QStringLiteral("straight")};
    Flag bounce{*this, "bounce", true}; // only false wraps around the zone instead
};

const FloatingFields& floatingFields() {
    static const FloatingFields f;
    return f;
}

// A picture ready to float: its media id and the popup settings, read once while loading.
struct Item {
    QJsonValue id;
    PopupSpec popup;
};

// One moving sprite, owned by the root. `x` and `y` are its centre, `vx` and `vy` pixels per
// second, `heading` is in radians, and `hw` and `hh` are half its width and height.
struct Floater {
    stage::Sprite* sprite;
    double x, y, vx, vy, heading, speed, hw, hh;
};

// Shared by the load callbacks and the mounted closures, which keep it alive after the factory
// returns. `loadNext` gathers pictures, `finish` makes the floaters from them, and `update` moves
// those.
struct Floating : std::enable_shared_from_this<Floating> {
    ContextPtr ctx;
    MountDone done;
    QJsonArray items;
    int index = 0;
    // The items whose picture loaded, in list order. An id listed twice is here twice, so it gets
    // a larger share of the floaters.
    std::vector<Item> kept;
    std::map<QString, stage::TexturePtr> textures; // by media key: one load per distinct id
    std::vector<Floater> floaters;
    int count = 1;
    // Kept in the record's own units; `finish` draws a value from each range for every floater and
    // only then converts it to pixels.
    std::pair<double, double> scale{0.08, 0.18}, speed{0.01, 0.03};
    QString mode;
    bool bounce = true;
    double zx = 0, zy = 0, zw = 0, zh = 0;
    double opacity = 1;

    void loadNext() {
        while (index < items.size()) {
            const QJsonObject item = items[index++].toObject();
            const QJsonValue id = itemFields().media_id.value(item);
            Item entry{id, readPopupSpec(itemFields().popup.value(item))};
            // Only successful loads are stored, so a repeated id reuses its texture, while one
            // that failed earlier is tried again.
            if (textures.count(mediaKey(id))) {
                kept.push_back(entry);
                continue;
            }
            const auto src = ctx->mediaSrc(id);
            if (!src) {
                ctx->reportError(QStringLiteral("floating_images media missing: ") + describe(id));
                continue;
            }
            // Decoded at the widest a picture may be drawn.
            const double widest = floatingFields().scale.px(scale.second, ctx->metrics);
            // Loads run one after another: the check above can then see the textures of all
            // earlier items, and a repeated id does not load twice. The height of 1 in the size
            // asked for leaves the width to decide.
            ctx->loadTexture(
                *src,
                [self = shared_from_this(), entry](Result<stage::TexturePtr> r) {
                    if (!r.ok()) {
                        self->ctx->reportError(QStringLiteral("floating_images media load failed: ") +
                                               describe(entry.id));
                    } else {
                        // `finish` looks the texture up by the id of each kept item, so the two
                        // are always added together.
                        self->textures[mediaKey(entry.id)] = r.value();
                        self->kept.push_back(entry);
                    }
                    // Goes on after a failure too; the last callback is the one that reaches
                    // `finish`.
                    self->loadNext();
                },
                QSizeF(std::max(1.0, widest), 1));
            return;
        }
        finish();
    }

    void finish() {
        const Metrics& m = ctx->metrics;
        auto root = std::make_unique<stage::Node>();
        MountedComponent mc;
        // The factory also comes here directly when the record has no items, before the zone and
        // the count are set; the empty root needs neither.
        if (kept.empty()) {
            mc.root = std::move(root);
            completeOnce(done, std::move(mc));
            return;
        }
        // Drawn once, outside the loop, so that in "drift" mode all the floaters head the same
        // way.
        const double shared = ctx->randomIn(0, 2 * std::numbers::pi);
        const double longest = Limits::maxSide(m);
        // Goes round the kept items until there are enough floaters: 3 items and a count of 5 give
        // items 0, 1, 2, 0, 1. With a count below the number of items, the later ones are not
        // shown.
        for (int k = 0; k < count; ++k) {
            const Item& item = kept[size_t(k) % kept.size()];
            const stage::TexturePtr& tex = textures[mediaKey(item.id)];
            auto* sprite = root->addChild(std::make_unique<stage::Sprite>(tex));
            // Makes the sprite's position its centre, which the half sizes in the bounds and edge
            // checks rely on.
            sprite->setAnchor(0.5);
            const QSize ts = tex->sourceSize();
            const double width =
                std::clamp(floatingFields().scale.px(ctx->randomIn(scale.first, scale.second), m), 1.0, longest);
            // Follows the picture's aspect: an 800 by 600 picture drawn 120 wide is 90 high. A
            // source without a width is drawn square, which avoids dividing by zero.
            const double height =
                ts.width() > 0 ? std::min(width * ts.height() / ts.width(), longest) : width;
            sprite->setSize(width, height);
            Floater f{sprite, 0, 0, 0, 0, 0, 0, width / 2, height / 2};
            // Anywhere with the whole picture inside; at the zone's left or top bound when the
            // picture is larger than the zone.
            f.x = ctx->randomIn(zx + f.hw, std::max(zx + f.hw, zx + zw - f.hw));
            // In a zone from 0 to 600, a picture 90 high gets a centre between 45 and 555.
            f.y = ctx->randomIn(zy + f.hh, std::max(zy + f.hh, zy + zh - f.hh));
            // Limited on both sides, since a negative speed moves the picture against its heading.
            f.speed = std::clamp(floatingFields().speed.px(ctx->randomIn(speed.first, speed.second), m), -longest,
                                 longest);
            f.heading = mode == QLatin1String("drift") ? shared : ctx->randomIn(0, 2 * std::numbers::pi);
            f.vx = std::cos(f.heading) * f.speed;
            f.vy = std::sin(f.heading) * f.speed;
            sprite->setPosition(f.x, f.y);
            sprite->setInteractive(true);
            // Takes copies of the context and the item, so a tap does not depend on the loop's
            // references.
            sprite->setTapHandler(
                [ctx = ctx, item](stage::TapEvent&) { ctx->openPopup(item.popup, item.id); });
            floaters.push_back(f);
        }
        root->setOpacity(opacity);
        mc.root = std::move(root);
        auto self = shared_from_this();
        mc.update = [self](double dt, double) { self->update(dt); };
        mc.inspect = [self] {
            QJsonArray list;
            for (const Floater& f : self->floaters)
                list.append(QJsonObject{{QStringLiteral("x"), f.x},
                                        {QStringLiteral("y"), f.y},
                                        {QStringLiteral("w"), 2 * f.hw},
                                        {QStringLiteral("h"), 2 * f.hh},
                                        {QStringLiteral("vx"), f.vx},
                                        {QStringLiteral("vy"), f.vy},
                                        {QStringLiteral("speed"), f.speed}});
            // "loaded" counts distinct textures, so it can differ from the number of floaters.
            return QJsonObject{{QStringLiteral("floaters"), list},
                               {QStringLiteral("loaded"), int(self->textures.size())}};
        };
        completeOnce(done, std::move(mc));
    }

    // Keeps a centre within [lo, hi] (lo first when the picture is larger than the zone: it then
    // stays at the lower bound instead of jumping between the two every frame).
    static bool bounceAxis(double& at, double& v, double lo, double hi) {
        // For a picture wider than the zone, say lo 60 and hi 40, this gives 60, leaving one
        // allowed position and a valid range for the clamp below.
        const double top = std::max(lo, hi);
        // A centre exactly on a bound counts as inside, so the clamp below does not by itself
        // cause a second bounce.
        if (at >= lo && at <= top)
            return false;
        // The overshoot is dropped, not reflected: 947 against a bound of 940 becomes 940, and the
        // picture turns back from there.
        at = std::clamp(at, lo, top);
        v = -v;
        return true;
    }

    // For each floater the heading changes first, then the position, then the edges are checked;
    // the sprite moves last, so it is never shown at a position not yet corrected.
    void update(double dt) {
        for (Floater& f : floaters) {
            if (mode == QLatin1String("random")) {
                // Scaled by the time step: in a frame of 1/60 s the heading turns by at most 0.015
                // radians.
                f.heading += ctx->randomIn(-1, 1) * kTurnPerSecond * dt;
                f.vx = std::cos(f.heading) * f.speed;
                f.vy = std::sin(f.heading) * f.speed;
            }
            f.x += f.vx * dt;
            f.y += f.vy * dt;
            if (bounce) {
                // Random mode rebuilds the velocity from the heading on every update, so the new
                // direction is written back; otherwise the next step would undo the bounce.
                if (bounceAxis(f.x, f.vx, zx + f.hw, zx + zw - f.hw))
                    f.heading = std::atan2(f.vy, f.vx);
                if (bounceAxis(f.y, f.vy, zy + f.hh, zy + zh - f.hh))
                    f.heading = std::atan2(f.vy, f.vx);
            } else {
                // A picture leaves the zone completely before it comes back on the other side.
                // With a zone from 0 to 1000 and a half width of 60, passing -60 puts it at 1060;
                // being exactly there does not count as past the far edge, so it is not sent back
                // at once.
                if (f.x < zx - f.hw)
                    f.x = zx + zw + f.hw;
                else if (f.x > zx + zw + f.hw)
                    f.x = zx - f.hw;
                if (f.y < zy - f.hh)
                    f.y = zy + zh + f.hh;
                else if (f.y > zy + zh + f.hh)
                    f.y = zy - f.hh;
            }
            f.sprite->setPosition(f.x, f.y);
        }
    }
};

void floatingImagesComponent(const QJsonObject& rec, const ContextPtr& ctx, MountDone done) {
    const Metrics& m = ctx->metrics;
    const FloatingFields& fields = floatingFields();
    auto f = std::make_shared<Floating>();
    f->ctx = ctx;
    f->done = std::move(done);
    f->items = fields.items.value(rec);
    if (f->items.isEmpty()) {
        f->finish();
        return;
    }
    const QJsonObject zone = fields.zone.value(rec);
    const ZoneFields& z = zoneFields();
    const double longest = Limits::maxSide(m);
    // The limits keep extreme values in the record from putting the zone arbitrarily far away.
    f->zx = std::clamp(z.x.px(zone, m), -longest, longest);
    f->zy = std::clamp(z.y.px(zone, m), -longest, longest);
    f->zw = std::clamp(z.w.px(zone, m), 8.0, longest);
    f->zh = std::clamp(z.h.px(zone, m), 8.0, longest);
    // Without a count there is one floater per listed item, loaded or not: 4 items with one failed
    // picture still give 4 floaters, the first loaded picture appearing twice. A count of 3.7
    // gives 3.
    const double wanted = std::floor(fields.count.given(rec).value_or(double(f->items.size())));
    // Clamped while still a double, because converting one outside the range of int is undefined.
    f->count = int(std::clamp(std::isfinite(wanted) ? wanted : 1.0, 1.0, double(Limits::kMaxFloaters)));
    // Compares the value before clamping, so the message can name the number asked for.
    if (wanted > Limits::kMaxFloaters)
        ctx->reportError(QStringLiteral("floating_images: only %1 pictures float, not %2")
                             .arg(Limits::kMaxFloaters)
                             .arg(std::isfinite(wanted) ? QString::number(wanted, 'g', 15) : QStringLiteral("infinitely many")));
    f->scale = fields.scale.value(rec);
    f->speed = fields.speed.value(rec);
    f->mode = fields.motion_mode.value(rec);
    f->bounce = fields.bounce.value(rec);
    f->opacity = commonFields().opacity.value(rec);
    // Comes last: if no item has a source, this runs straight into `finish`, which reads the
    // values set above.
    f->loadNext();
}

} // namespace

const ComponentKind& floatingImagesKind() {
    static const ComponentKind kind{QStringLiteral("floating_images"), floatingImagesComponent,
                                    &floatingFields()};
    return kind;
}

} // namespace panoply::scene
