// The "image" kind: one picture in a box of its own, with optional rounded corners, shadow,
// border and floating motion; a tap opens a popup or zooms the picture in place.

#include "Colour.h"
#include "Node.h"
#include "Popup.h"
#include "Registry.h"
#include "ShapeNode.h"
#include "Sprite.h"
#include "TextBox.h"

#include <cmath>
#include <numbers>

namespace panoply::scene {

namespace {

struct MotionFields : Fields {
    Choice mode{*this, "mode", {"static", "floating"}, "static"}; // "floating" turns it on
    Number amplitude{*this, "amplitude", Unit::Short, 0.005, between(0.001, 0.02)};
    Number period{*this, "period", Unit::Seconds, 6, between(2, 20)};
    Number swing{*this, "swing", Unit::Degrees, 0, between(0, 5)};
};

const MotionFields& motionFields() {
    static const MotionFields f;
    return f;
}

struct ImageFields : Fields {
    ImageFields() : Fields({&commonFields()}) {}
    MediaId media_id{*this, "media_id"};
    // 0 or less counts as absent; see the sizing rule in the factory.
    Number w{*this, "w", Unit::Short};
    Number h{*this, "h", Unit::Short};
    Number radius{*this, "radius", Unit::Short, 0}; // negative counts as 0
    Object shadow{*this, "shadow", shadowFields()};
    Object border{*this, "border", borderFields()};
    Flag popup_enabled{*this, "popup_enabled", false, Flag::Reading::Truthy};
    Object popup{*this, "popup", popupFields()};
    Object motion{*this, "motion", motionFields()};
};

const ImageFields& imageFields() {
    static const ImageFields f;
    return f;
}

// Mounts one picture with its shadow, mask and border, and runs its two motions, an endless float
// and an eased zoom. imageComponent reads the record, then builds the tree in the load callback,
// because the size may depend on the picture's proportions. A tap opens a video or popup, or
// zooms: zoomIn and zoomOut set targets and ask for frames, and update eases scale and offset
// towards them and positions the root. Once a zoom-out has arrived, update also restores the first
// texture and the place among the siblings.
constexpr int kAutoReturnMs = 8000;
constexpr double kLeastZoom = 1.12;
constexpr double kMostZoom = 1.9;
constexpr double kZoomReach = 0.42;   // of the window's width or height
constexpr double kZoomMargin = 0.012; // of the short side
// Easing only comes nearer to its target, so differences below these two limits are closed at
// once; otherwise the component would take long to settle and sleep.
constexpr double kScaleSnap = 0.002;
constexpr double kOffsetSnap = 0.3;
constexpr double kAsleep = 3600; // seconds: nothing to do until a tap or the timer

enum class TapMode { Video, Popup, Zoom };

// Order matters: a video needs both its kind and a media id. Without the id, a title, description
// or image list still makes a popup, and a spec with none of these means zoom.
TapMode tapModeOf(const PopupSpec& p) {
    if (p.kind == QLatin1String("video") && present(p.media_id))
        return TapMode::Video;
    if (!p.title.isEmpty() || !p.desc.isEmpty() || !p.image_ids.isEmpty())
        return TapMode::Popup;
    return TapMode::Zoom;
}

// Late work (the auto-return timer, the larger picture's load) comes through `life`, which ends
// with `destroy` or with the component.
struct ImageComponent {
    ContextPtr ctx;
    Metrics m;
    QJsonValue mediaId;
    PopupSpec popup;
    TapMode mode = TapMode::Zoom;
    stage::Node* root = nullptr;
    stage::Sprite* picture = nullptr;
    stage::TexturePtr own;
    stage::TexturePtr larger;
    std::optional<QString> largerSrc;
    bool largerLoading = false;
    double W = 0, H = 0;
    QPointF rest;
    bool zoomed = false;
    double scale = 1, targetScale = 1;
    QPointF offset, targetOffset;
    std::optional<int> savedIndex;
    TimerSlot autoReturn;
    Lifetime life;
    bool fresh = false; // the first update after a tap: the ticker may have slept meanwhile
    // Motion.
    bool floating = false;
    // Starting angles of the waves: 0 and 1 for x, 2 and 3 for y, 4 for the swing.
    double phase[5] = {};
    double baseRotation = 0, amplitude = 0, omega = 0, omega2 = 0, swing = 0;

    void tap() {
        if (!life.alive())
            return;
        switch (mode) {
        case TapMode::Video:
            if (const auto src = ctx->mediaSrc(popup.media_id))
                ctx->openVideoPopup(*src);
            else
                ctx->reportError(QStringLiteral("popup video missing: ") + describe(popup.media_id));
            break;
        case TapMode::Popup:
            ctx->openPopup(popup, mediaId);
            break;
        case TapMode::Zoom:
            if (zoomed)
                zoomOut();
            else
                zoomIn();
            break;
        }
    }

    void zoomIn() {
        const double n =
            std::max(kLeastZoom, std::min({kMostZoom, kZoomReach * m.w / W, kZoomReach * m.h / H}));
        const double hw = n * W / 2, hh = n * H / 2, margin = kZoomMargin * m.s;
        const double cx = clamp(rest.x() + W / 2, hw + margin, m.w - hw - margin);
        const double cy = clamp(rest.y() + H / 2, hh + margin, m.h - hh - margin);
        zoomed = true;
        targetScale = n;
        targetOffset = QPointF(cx - hw - rest.x(), cy - hh - rest.y());
        if (stage::Node* parent = root->parent(); parent && !savedIndex) {
            savedIndex = parent->childIndex(root);
            parent->setChildIndex(root, parent->childCount() - 1);
        }
        autoReturn.start(kAutoReturnMs, life.wrap([this] { zoomOut(); }));
        if (larger) {
            swapIn();
        } else if (largerSrc && !largerLoading) {
            largerLoading = true;
            ctx->loadTexture(*largerSrc, life.wrap([this](Result<stage::TexturePtr> r) {
                largerLoading = false;
                if (!r.ok()) {
                    ctx->reportError(QStringLiteral("popup image load failed: ") + describe(popup.media_id));
                    return;
                }
                larger = r.value();
                if (zoomed) {
                    swapIn();
                    ctx->requestFrames();
                }
            }),
                             QSizeF(W * kMostZoom, H * kMostZoom));
        }
        wake();
    }

    // Sets targets only; the texture and sibling order stay until update has shrunk the picture to
    // 1, so it remains on top on the way back.
    void zoomOut() {
        zoomed = false;
        targetScale = 1;
        targetOffset = QPointF();
        autoReturn.cancel();
        wake();
    }

    void wake() {
        fresh = true;
        ctx->requestFrames();
    }

    void swapIn() {
        if (!larger || picture->texture() == larger)
            return;
        const QSize ts = larger->sourceSize();
        const double tw = ts.width() > 0 ? ts.width() : 1, th = ts.height() > 0 ? ts.height() : 1;
        // Fits the whole larger picture into the box and centres it: 1600 by 900 in a 400 by 300
        // box gives k 0.25, so 400 by 225 placed at (0, 37.5).
        const double k = std::min(W / tw, H / th);
        picture->setTexture(larger);
        picture->setSize(tw * k, th * k);
        picture->setPosition((W - tw * k) / 2, (H - th * k) / 2);
    }

    void showOwn() {
        if (picture->texture() == own)
            return;
        picture->setTexture(own);
        picture->setSize(W, H);
        picture->setPosition(0, 0);
    }

    // Comparing for equality works because update assigns the targets themselves once the values
    // are close.
    bool settled() const { return scale == targetScale && offset == targetOffset; }

    void update(double dt, double elapsed) {
        if (!life.alive())
            return;
        if (!settled()) {
            if (fresh)
                dt = std::min(dt, 1.0 / 60);
            const double e = 1 - std::exp(-10 * dt);
            scale += (targetScale - scale) * e;
            offset += (targetOffset - offset) * e;
            if (std::abs(scale - targetScale) < kScaleSnap)
                scale = targetScale;
            if (std::abs(offset.x() - targetOffset.x()) < kOffsetSnap)
                offset.setX(targetOffset.x());
            if (std::abs(offset.y() - targetOffset.y()) < kOffsetSnap)
                offset.setY(targetOffset.y());
            root->setScale(scale);
        }
        // Also when a zoom-out came before the first step of the zoom-in.
        if (restorePending()) {
            showOwn();
            if (stage::Node* parent = root->parent(); savedIndex && parent)
                parent->setChildIndex(root, std::min(*savedIndex, parent->childCount() - 1));
            savedIndex.reset();
        }
        fresh = false;
        QPointF at = rest + offset;
        if (floating) {
            const double t = elapsed;
            at += QPointF(
                amplitude * (0.62 * std::sin(omega * t + phase[0]) + 0.38 * std::sin(omega2 * t + phase[1])),
                amplitude * (0.62 * std::sin(omega * t + phase[2]) + 0.38 * std::sin(omega2 * t + phase[3])));
            if (swing > 0)
                root->setRotation(baseRotation + swing * std::sin(0.8 * omega * t + phase[4]));
        }
        root->setPosition(at);
    }

    // Something remains to be put back: the sibling order, the first texture or both.
    bool restorePending() const { return !zoomed && scale == 1 && (savedIndex || picture->texture() != own); }
    // 0 asks for frames without a pause. A pending restore counts as well, because a zoom
    // cancelled before its first step is already settled and would otherwise sleep while still
    // raised.
    double wakeIn() const { return floating || !settled() || restorePending() ? 0 : kAsleep; }
};

// A positive length from a field, or 0 when it is absent or not above 0.
double sideOf(const Number& field, const QJsonObject& rec, const Metrics& m) {
    return field.given(rec) ? std::max(0.0, field.px(rec, m)) : 0;
}

// Without "w" and "h" an image is this much of the short side wide.
constexpr double kDefaultWidth = 0.2;

// The sizing rule: the sides given (0: not given), a missing one from the picture's aspect
// (height over width), `kDefaultWidth` of the short side wide when neither is; within the limits.
QSizeF boxOf(double wantW, double wantH, double aspect, const Metrics& m) {
    double W = wantW, H = wantH;
    if (W <= 0 && H <= 0)
        W = kDefaultWidth * m.s;
    if (W <= 0)
        W = H / aspect;
    if (H <= 0)
        H = W * aspect;
    const double longest = Limits::maxSide(m);
    return {std::clamp(W, 1e-3, longest), std::clamp(H, 1e-3, longest)};
}

// What the decoder is asked for before the picture's aspect is known: the box's sides given (a
// side not given, 1, lets the other decide), grown by `grow` for a picture that zooms.
QSizeF decodeBound(double wantW, double wantH, double grow, const Metrics& m) {
    if (wantW <= 0 && wantH <= 0)
        return {kDefaultWidth * m.s * grow, 1};
    return {wantW > 0 ? wantW * grow : 1, wantH > 0 ? wantH * grow : 1};
}

// The shadow under the box, drawn only when it is offset or blurred (an absent blur counting as
// none here), and the border over it.
void addShadow(stage::Node* root, const QJsonObject& rec, QRectF box, double radius, const Metrics& m) {
    const ImageFields& f = imageFields();
    if (!f.shadow.given(rec))
        return;
    const QJsonObject sh = f.shadow.value(rec);
    const ShadowFields& sf = shadowFields();
    const double longest = Limits::maxSide(m);
    const double sx = sf.x.px(sh, m), sy = sf.y.px(sh, m);
    const Colour colour = sf.color.value(sh);
    if ((sf.blur.given(sh).value_or(0) <= 0 && sx == 0 && sy == 0) || colour.alpha <= 0)
        return;
    auto* shadow = root->addChild(std::make_unique<stage::ShapeNode>());
    shadow->fillRoundRect(box, radius, colour.toQColor());
    shadow->setPosition(std::clamp(sx, -longest, longest), std::clamp(sy, -longest, longest));
    const double b = std::min(sf.blur.px(sh, m), longest);
    if (b > 0.5)
        shadow->setBlur(b);
}

void addBorder(stage::Node* root, const QJsonObject& rec, QRectF box, double radius, const Metrics& m) {
    const QJsonObject border = imageFields().border.value(rec);
    const BorderFields& bf = borderFields();
    if (bf.width.value(border) <= 0)
        return;
    auto* line = root->addChild(std::make_unique<stage::ShapeNode>());
    line->strokeRoundRect(box, radius, bf.color.value(border).toQColor(),
                          std::min(std::max(1.0, bf.width.px(border, m)), Limits::maxSide(m)));
}

void imageComponent(const QJsonObject& rec, const ContextPtr& ctx, MountDone done) {
    const Metrics& m = ctx->metrics;
    const ImageFields& f = imageFields();
    auto c = std::make_shared<ImageComponent>();
    c->ctx = ctx;
    c->m = m;
    c->mediaId = f.media_id.value(rec);
    const auto source = ctx->mediaSrc(c->mediaId);
    if (!source) {
        ctx->reportError(QStringLiteral("image media missing: ") + describe(commonFields().id.value(rec)));
        MountedComponent mc;
        mc.root = std::make_unique<stage::Node>();
        done(std::move(mc));
        return;
    }
    const bool tappable = f.popup_enabled.value(rec);
    c->popup = readPopupSpec(f.popup.value(rec));
    c->mode = tapModeOf(c->popup);
    const bool zooms = tappable && c->mode == TapMode::Zoom;
    const QJsonObject motion = f.motion.value(rec);
    const MotionFields& mf = motionFields();
    c->floating = mf.mode.is(motion, QLatin1String("floating"));
    if (zooms)
        c->largerSrc = ctx->mediaSrc(c->popup.media_id);
    c->autoReturn.setTimers(ctx->timers());
    for (double& p : c->phase)
        p = ctx->randomIn(0, 2 * std::numbers::pi);
    c->baseRotation = toRadians(commonFields().rotation.value(rec));
    c->amplitude = mf.amplitude.px(motion, m);
    const double period = mf.period.value(motion);
    c->swing = toRadians(mf.swing.value(motion));
    c->omega = 2 * std::numbers::pi / period;
    c->omega2 = 1.618 * c->omega;

    // Decoded at the largest size the picture is shown at: its box, zoomed when it zooms.
    const double longest = Limits::maxSide(m);
    const double wantW = std::min(sideOf(f.w, rec, m), longest);
    const double wantH = std::min(sideOf(f.h, rec, m), longest);
    const QSizeF shown = decodeBound(wantW, wantH, zooms ? kMostZoom : 1, m);

    ctx->loadTexture(
        *source,
        [c, rec, tappable, zooms, wantW, wantH, done](Result<stage::TexturePtr> r) {
            if (!r.ok()) {
                done(Error{r.error()});
                return;
            }
            const Metrics& m = c->m;
            c->own = r.value();
            const QSize ts = c->own->sourceSize();
            const double a = ts.height() == 0 || ts.width() <= 0 ? 1.0 : double(ts.height()) / ts.width();
            const QSizeF size = boxOf(wantW, wantH, a, m);
            c->W = size.width();
            c->H = size.height();
            const double radius =
                std::min(std::max(0.0, imageFields().radius.px(rec, m)), std::min(c->W, c->H) / 2);
            const QRectF box(QPointF(0, 0), size);

            auto root = std::make_unique<stage::Node>();
            addShadow(root.get(), rec, box, radius, m);
            c->picture = root->addChild(std::make_unique<stage::Sprite>(c->own));
            c->picture->setAnchor(0);
            c->picture->setSize(size);
            if (radius > 0)
                stage::addRoundMask(root.get(), box, radius, c->picture);
            addBorder(root.get(), rec, box, radius, m);
            applyPlacement(*root, rec, m);
            c->rest = root->position();
            c->root = root.get();
            if (tappable) {
                root->setInteractive(true);
                // The box, as its mask rounds it: a fitted larger picture leaves part of it
                // bare, and nothing outside the rounded corners is hit.
                root->setHitArea(box, radius);
                // The root owns its handler, and the component only points at the root.
                root->setTapHandler([c](stage::TapEvent&) { c->tap(); });
            }
            MountedComponent mc;
            mc.root = std::move(root);
            mc.inspect = [self = c, radius] {
                return QJsonObject{{QStringLiteral("width"), self->W},
                                   {QStringLiteral("height"), self->H},
                                   {QStringLiteral("radius"), radius},
                                   {QStringLiteral("zoomed"), self->zoomed},
                                   {QStringLiteral("scale"), self->scale},
                                   {QStringLiteral("target_scale"), self->targetScale},
                                   {QStringLiteral("larger_shown"),
                                    self->larger && self->picture->texture() == self->larger}};
            };
            if (c->floating || zooms) {
                mc.update = [c](double dt, double elapsed) { c->update(dt, elapsed); };
                mc.wakeIn = [c] { return c->wakeIn(); };
                mc.destroy = [c] {
                    c->life.end();
                    c->autoReturn.cancel();
                };
            }
            done(std::move(mc));
        },
        shown);
}

} // namespace

const ComponentKind& imageKind() {
    static const ComponentKind kind{QStringLiteral("image"), imageComponent, &imageFields()};
    return kind;
}

} // namespace panoply::scene
