/*
 * Turns a background's JSON into a mounted component: a node tree plus, where needed, update, wake
 * and destroy functions. mountBackground() picks the kind by type and answers through done, at
 * once for colours and gradients, through a load callback for pictures. Gradients with two opaque
 * stops are drawn from four corner colours, others from a texture. A slideshow loads its pictures
 * in a chain, each load starting the next, and then cross-fades them as a Rotation directs. An
 * unknown type gives an empty node.
 */
#include "Background.h"

#include "GradientNode.h"
#include "Node.h"
#include "Rotation.h"
#include "ShapeNode.h"
#include "Sprite.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace panoply::scene {

namespace {

constexpr double kFadeSeconds = 1.0;

MountedComponent colourBackground(const QJsonObject& bg, const Metrics& m) {
    auto shape = std::make_unique<stage::ShapeNode>();
    const Colour c = backgroundFields().color.value(bg);
    shape->fillRoundRect(QRectF(0, 0, m.w, m.h), 0, c.toQColor());
    auto root = std::make_unique<stage::Node>();
    root->addChild(std::move(shape));
    return {std::move(root), {}, {}};
}

// One plain white texture serves every gradient that cannot have a surface of its own.
stage::TexturePtr plainWhite() {
    // Held weakly: the last holder to let go frees the texture, and the next caller makes a new
    // one.
    static std::weak_ptr<stage::Texture> shared;
    if (auto t = shared.lock())
        return t;
    QImage img(1, 1, QImage::Format_RGBA8888_Premultiplied);
    img.fill(Qt::white);
    auto t = std::make_shared<stage::Texture>(img);
    shared = t;
    return t;
}

MountedComponent gradientBackground(const QJsonObject& bg, const Metrics& m) {
    std::optional<Colour> from = Colour{0x000000, 1}, to = Colour{0x333333, 1};
    double angle = 135;
    if (backgroundFields().gradient.given(bg)) {
        const QJsonObject g = backgroundFields().gradient.value(bg);
        const GradientFields& f = gradientFields();
        from = f.from.stop(g);
        to = f.to.stop(g);
        angle = f.angle.value(g);
        // One missing stop replaces both, so a given colour is never paired with a default one;
        // the angle read above stays.
        if (!from || !to) {
            from = Colour{0x000000, 1};
            to = Colour{0x333333, 1};
        }
    }
    auto root = std::make_unique<stage::Node>();
    if (from->alpha >= 1 && to->alpha >= 1) {
        root->addChild(
            std::make_unique<stage::GradientNode>(QRectF(0, 0, m.w, m.h), gradientCorners(*from, *to, angle)));
        return MountedComponent{std::move(root), {}, [] {}};
    }
    stage::TexturePtr texture = gradientTexture(from, to, angle);
    // A width of 0 marks a texture without a picture of its own; plain white is then stretched
    // over the whole background instead.
    const bool own = texture->width() > 0;
    if (!own)
        texture = plainWhite();
    auto* sprite = root->addChild(std::make_unique<stage::Sprite>(texture));
    sprite->setSize(m.w, m.h);
    MountedComponent mc{std::move(root), {}, {}};
    // Only a texture made for this background is destroyed with it. The white one may be showing
    // elsewhere and goes by its reference count.
    if (own)
        mc.destroy = [texture] { texture->destroy(); };
    else
        mc.destroy = [] {};
    return mc;
}

void imageBackground(const QJsonObject& bg, const ContextPtr& ctx, MountDone done) {
    const QJsonObject image = backgroundFields().image.value(bg);
    const auto src = ctx->mediaSrc(imageBackgroundFields().media_id.value(image));
    // Missing media is reported and gives an empty background, while a failed load below hands the
    // error itself to done.
    if (!src) {
        ctx->reportError(QStringLiteral("background image media missing"));
        done(MountedComponent{std::make_unique<stage::Node>(), {}, {}});
        return;
    }
    const QJsonValue focus = imageBackgroundFields().focus.value(image);
    ctx->loadTexture(
        *src,
        [ctx, focus, done](Result<stage::TexturePtr> r) {
            if (!r.ok()) {
                done(Error{r.error()});
                return;
            }
            auto root = std::make_unique<stage::Node>();
            auto* sprite = root->addChild(std::make_unique<stage::Sprite>());
            placeCover(*sprite, r.value(), ctx->metrics.w, ctx->metrics.h, focus);
            done(MountedComponent{std::move(root), {}, {}});
        },
        QSizeF(ctx->metrics.w, ctx->metrics.h));
}

struct Slideshow {
    // Owned by the root node; these pointers stay valid when the root moves into the mounted
    // component, since the sprites themselves stay where they are.
    std::vector<stage::Sprite*> pictures;
    Rotation rotation;

    void update(double dt) {
        rotation.count = int(pictures.size());
        const Rotation::Step step = rotation.advance(dt);
        if (step != Rotation::Step::Move && step != Rotation::Step::End)
            return;
        // At p = 0.25 the next picture has opacity 0.25 and the current one 0.75.
        const double p = rotation.progress();
        pictures[size_t(rotation.next)]->setOpacity(p);
        pictures[size_t(rotation.current)]->setOpacity(1 - p);
        // The end values are set exactly, and before finish(), while current and next still name
        // the two that faded.
        if (step == Rotation::Step::End) {
            pictures[size_t(rotation.current)]->setOpacity(0);
            pictures[size_t(rotation.next)]->setOpacity(1);
            rotation.finish();
        }
    }
};

// Loads the slideshow's pictures one after another, then gives the background.
struct SlideshowLoader : std::enable_shared_from_this<SlideshowLoader> {
    ContextPtr ctx;
    MountDone done;
    QJsonArray ids;
    int index = 0;
    std::unique_ptr<stage::Node> root = std::make_unique<stage::Node>();
    std::shared_ptr<Slideshow> show = std::make_shared<Slideshow>();

    // Starts at most one load per call; that load's callback calls it again. With ids a, b, c and
    // no source for b, it loads a, then skips b and loads c, and the last call finds the list at
    // its end and hands over the component, so done runs once.
    void next() {
        while (index < ids.size()) {
            const QJsonValue id = ids[index++];
            const auto src = ctx->mediaSrc(id);
            if (!src)
                continue;
            // The callback's copy keeps the loader alive while a load is under way, as
            // mountBackground() drops its own on return.
            auto self = shared_from_this();
            ctx->loadTexture(
                *src,
                [self, id](Result<stage::TexturePtr> r) {
                    // A picture that fails is reported and left out; the show goes on with the
                    // rest, even if none remain.
                    if (!r.ok()) {
                        self->ctx->reportError(QStringLiteral("background slideshow load failed: ") +
                                               describe(id));
                    } else {
                        auto* sprite = self->root->addChild(std::make_unique<stage::Sprite>());
                        placeCover(*sprite, r.value(), self->ctx->metrics.w, self->ctx->metrics.h);
                        sprite->setOpacity(0);
                        self->show->pictures.push_back(sprite);
                    }
                    self->next();
                },
                QSizeF(ctx->metrics.w, ctx->metrics.h));
            return;
        }
        MountedComponent mc{std::move(root), {}, {}};
        // The pictures were added with opacity 0, and a single one gets no update, so the first is
        // shown by hand.
        if (!show->pictures.empty())
            show->pictures.front()->setOpacity(1);
        // A fade needs two pictures; with fewer, the component asks for no updates and no waking.
        if (show->pictures.size() >= 2) {
            auto s = show;
            mc.update = [s](double dt, double) { s->update(dt); };
            mc.wakeIn = [s] { return s->rotation.wakeIn(); };
        }
        done(std::move(mc));
    }
};

} // namespace

const GradientFields& gradientFields() {
    static const GradientFields fields;
    return fields;
}
const ImageBackgroundFields& imageBackgroundFields() {
    static const ImageBackgroundFields fields;
    return fields;
}
const SlideshowFields& slideshowFields() {
    static const SlideshowFields fields;
    return fields;
}
const BackgroundFields& backgroundFields() {
    static const BackgroundFields fields;
    return fields;
}

void mountBackground(const QJsonValue& background, const ContextPtr& ctx, MountDone done) {
    const QJsonObject bg = background.toObject();
    const QString type = backgroundFields().type.value(bg);
    const Metrics& m = ctx->metrics;
    if (type == QLatin1String("color")) {
        done(colourBackground(bg, m));
    } else if (type == QLatin1String("gradient")) {
        done(gradientBackground(bg, m));
    } else if (type == QLatin1String("image")) {
        imageBackground(bg, ctx, std::move(done));
    } else if (type == QLatin1String("slideshow")) {
        const QJsonObject ss = backgroundFields().slideshow.value(bg);
        auto loader = std::make_shared<SlideshowLoader>();
        loader->ctx = ctx;
        loader->done = std::move(done);
        loader->ids = slideshowFields().media_ids.value(ss);
        if (loader->ids.size() > Limits::kMaxSlideshowPictures) {
            ctx->reportError(QStringLiteral("background slideshow: only the first %1 pictures are shown")
                                 .arg(Limits::kMaxSlideshowPictures));
            // Cut from the end before loading begins, so the surplus is never fetched.
            while (loader->ids.size() > Limits::kMaxSlideshowPictures)
                loader->ids.removeLast();
        }
        loader->show->rotation.interval = slideshowFields().interval.value(ss);
        loader->show->rotation.transition = kFadeSeconds;
        loader->next();
    } else {
        done(MountedComponent{std::make_unique<stage::Node>(), {}, {}});
    }
}

QImage gradientImage(const Colour& from, const Colour& to, double angleDegrees) {
    // Two opaque stops make an opaque picture, which the stage draws without blending.
    const bool opaque = from.alpha >= 1 && to.alpha >= 1;
    QImage img(512, 512, opaque ? QImage::Format_RGBX8888 : QImage::Format_RGBA8888_Premultiplied);
    if (img.isNull())
        return img;
    img.fill(Qt::transparent);
    // Angles count clockwise from straight up, while cos and sin start at the x axis; hence the
    // 90. With y pointing down, 90 degrees runs left to right and 180 top to bottom.
    const double theta = (angleDegrees - 90) * std::numbers::pi / 180;
    const double c = 256;
    // Half the length of the gradient line. At 90 degrees L is 256 and the line runs from x = 0 to
    // x = 512; at 135 it is about 362 and the line runs from corner (0, 0) to corner (512, 512).
    const double L = c * (std::abs(std::cos(theta)) + std::abs(std::sin(theta)));
    QLinearGradient g(QPointF(c - L * std::cos(theta), c - L * std::sin(theta)),
                      QPointF(c + L * std::cos(theta), c + L * std::sin(theta)));
    g.setColorAt(0, from.toQColor());
    g.setColorAt(1, to.toQColor());
    // Colour and alpha are mixed independently, the same way gradientCorners() mixes them.
    g.setInterpolationMode(QGradient::ComponentInterpolation);
    QPainter p(&img);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(img.rect(), g);
    return img;
}

std::array<QColor, 4> gradientCorners(const Colour& from, const Colour& to, double angleDegrees) {
    // As gradientImage draws it on its square: the stops at the ends of the line through the
    // centre at the angle that just reaches the far corners, the square then stretched.
    const double theta = (angleDegrees - 90) * std::numbers::pi / 180;
    const double c = std::cos(theta), s = std::sin(theta);
    // Lies between 1 and about 1.41, so the division below is never by zero.
    const double reach = std::abs(c) + std::abs(s);
    const QColor a = from.toQColor(), b = to.toQColor();
    std::array<QColor, 4> out;
    const QPointF corners[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        // The corner's offset from the centre is projected on the line and scaled to 0..1. At 135
        // degrees the four corners get 0, 0.5, 0.5 and 1; the clamp takes off rounding errors.
        const double t = std::clamp(0.5 + ((corners[i].x() - 0.5) * c + (corners[i].y() - 0.5) * s) / reach, 0.0, 1.0);
        out[size_t(i)] = QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                                          float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                          float(a.blueF() + (b.blueF() - a.blueF()) * t),
                                          float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
    }
    return out;
}

stage::TexturePtr gradientTexture(const std::optional<Colour>& from, const std::optional<Colour>& to,
                                  double angleDegrees) {
    // Both stops fall back together, as in gradientBackground(). The inner call has both, so it
    // goes only one level deep.
    if (!from || !to)
        return gradientTexture(Colour{0x000000, 1}, Colour{0x333333, 1}, angleDegrees);
    return std::make_shared<stage::Texture>(gradientImage(*from, *to, angleDegrees));
}

stage::TexturePtr gradientTexture(const QJsonValue& from, const QJsonValue& to, double angleDegrees) {
    return gradientTexture(readColourStrict(from), readColourStrict(to), angleDegrees);
}

} // namespace panoply::scene
