// The "carousel" kind: pictures in a rounded box, one at a time, sliding or fading to the next;
// a tap can open the image viewer on the picture showing.

#include "Node.h"
#include "Popup.h"
#include "Registry.h"
#include "Rotation.h"
#include "ShapeNode.h"
#include "Sprite.h"

namespace panoply::scene {

namespace {

// Handed to the rotation by the factory; shorter than the least interval the field allows, 2
// seconds.
constexpr double kTransitionSeconds = 0.8;

struct CarouselFields : Fields {
    CarouselFields() : Fields({&commonFields()}) {}
    MediaIdList media_ids{*this, "media_ids", MediaIdList::Nulls::Missing};
    Number w{*this, "w", Unit::Short, 0.4, atLeast(0)}; // at least 2 pixels
    Number h{*this, "h", Unit::Short, 0.25, atLeast(0)};
    Number radius{*this, "radius", Unit::Short, 0}; // negative counts as 0
    Number interval{*this, "interval", Unit::Seconds, 5, between(2, kLongestHoldSeconds)};
    Choice mode{*this, "mode", {"slide", "fade"}, "slide"};
    Flag popup_enabled{*this, "popup_enabled", false, Flag::Reading::Truthy};
    Object popup{*this, "popup", popupFields()};
};

const CarouselFields& carouselFields() {
    static const CarouselFields f;
    return f;
}

// A picture that did load: its holder node, owned by the root, and the media id its popup opens
// with. An id that fails gets no slide, so positions here can differ from those in `ids`.
struct Slide {
    stage::Node* node;
    QJsonValue id;
};

// Lives in a shared_ptr because the load callbacks, the tap handler and the mounted closures
// outlast the factory call, and each of them holds a reference. `loadNext` fills `slides`,
// `finish` hands the root over, and from then on `update` moves the slides.
struct Carousel : std::enable_shared_from_this<Carousel> {
    ContextPtr ctx;
    QJsonObject rec;
    MountDone done;
    QJsonArray ids;
    // Next entry of `ids` to try; it advances before the load starts, so a failed id is not tried
    // again.
    int index = 0;
    double W = 0, H = 0;
    bool fade = false;
    // Owned here while the pictures load. `finish` moves it into the mounted component, after
    // which only `rootNode` still points at it.
    std::unique_ptr<stage::Node> root = std::make_unique<stage::Node>();
    stage::Node* rootNode = nullptr;
    std::vector<Slide> slides;
    Rotation rotation;

    // Loads the pictures one after another, then gives the component.
    void loadNext() {
        // The loop itself only skips ids without a source; a started load leaves it, and the
        // callback comes back in. With three ids and the second missing: load the first, return,
        // skip the second, load the third, return, finish.
        while (index < ids.size()) {
            const QJsonValue id = ids[index++];
            const auto src = ctx->mediaSrc(id);
            if (!src) {
                ctx->reportError(QStringLiteral("carousel media missing: ") + describe(id));
                continue;
            }
            // One load at a time keeps `slides` in the order of `ids`, whatever time each picture
            // takes.
            ctx->loadTexture(
                *src,
                [self = shared_from_this(), id](Result<stage::TexturePtr> r) {
                    if (!r.ok()) {
                        self->ctx->reportError(QStringLiteral("carousel media load failed: ") + describe(id));
                    } else {
                        // Transitions move and fade the holder, so the cover placement of the
                        // sprite inside it stays as it was set.
                        auto* holder = self->root->addChild(std::make_unique<stage::Node>());
                        auto* sprite = holder->addChild(std::make_unique<stage::Sprite>());
                        placeCover(*sprite, r.value(), self->W, self->H);
                        // Hidden until `finish` shows the first slide or a transition brings this
                        // one in.
                        holder->setVisible(false);
                        self->slides.push_back({holder, id});
                    }
                    // Reached after a failure too, so one bad picture does not hold up the rest.
                    self->loadNext();
                },
                QSizeF(W, H));
            return;
        }
        finish();
    }

    void finish() {
        const Metrics& m = ctx->metrics;
        const CarouselFields& f = carouselFields();
        // At most half the shorter side: a 300 by 200 box limits the radius to 100.
        const double r = std::min(std::max(0.0, f.radius.px(rec, m)), std::min(W, H) / 2);
        stage::ShapeNode* mask = stage::addRoundMask(root.get(), QRectF(0, 0, W, H), r);
        // The mask clips the slides; they are the root's children, so they take it one by one.
        for (const Slide& s : slides)
            s.node->setMask(mask);
        applyPlacement(*root, rec, m);
        // Taken before the move below empties `root`; the tap setup still needs the node.
        rootNode = root.get();
        MountedComponent mc;
        mc.root = std::move(root);
        // With nothing loaded the empty root is still delivered, so the caller gets its answer,
        // and `front()` below is never reached on an empty list.
        if (slides.empty()) {
            completeOnce(done, std::move(mc));
            return;
        }
        slides.front().node->setVisible(true);
        if (f.popup_enabled.value(rec)) {
            rootNode->setInteractive(true);
            rootNode->setHitArea(QRectF(0, 0, W, H), r); // nothing outside the rounded mask is hit
            rootNode->setTapHandler([self = shared_from_this()](stage::TapEvent&) {
                // During a transition the picture leaving is still the current one.
                self->ctx->openPopup(readPopupSpec(carouselFields().popup.value(self->rec)),
                                     self->slides[size_t(self->rotation.current)].id);
            });
        }
        // A single picture has nothing to change to, so it gets no update and no wake time.
        if (slides.size() >= 2) {
            // Counted from the loaded slides, not from `ids`, because `current` and `next` are
            // used as indexes into `slides`.
            rotation.count = int(slides.size());
            auto self = shared_from_this();
            mc.update = [self](double dt, double) { self->update(dt); };
            mc.wakeIn = [self] { return self->rotation.wakeIn(); };
            mc.inspect = [self] {
                return QJsonObject{{QStringLiteral("current"), self->rotation.current},
                                   {QStringLiteral("moving"), self->rotation.moving()}};
            };
        }
        completeOnce(done, std::move(mc));
    }

    // Begin only puts the incoming slide at its starting point; later steps move both slides, and
    // End also puts the outgoing one away.
    void update(double dt) {
        const Rotation::Step step = rotation.advance(dt);
        if (step == Rotation::Step::Hold)
            return;
        stage::Node* in = slides[size_t(rotation.next)].node;
        if (step == Rotation::Step::Begin) {
            in->setVisible(true);
            in->setOpacity(fade ? 0 : 1);
            in->setPosition(fade ? 0 : W, 0); // just right of the box
            return;
        }
        stage::Node* out = slides[size_t(rotation.current)].node;
        // Both slides use the same eased value, so they stay edge to edge. In a box 400 wide with
        // e at 0.25, the incoming slide is at 300 and the outgoing one at -100, its right edge
        // also at 300.
        const double e = easeInOut(rotation.progress());
        if (fade) {
            in->setOpacity(e);
            out->setOpacity(1 - e);
        } else {
            in->setPosition(W * (1 - e), 0);
            out->setPosition(-W * e, 0);
        }
        // Comes after the move above, so the last step still places the incoming slide before the
        // outgoing one is hidden and reset.
        if (step == Rotation::Step::End) {
            out->setVisible(false);
            out->setOpacity(1);
            out->setPosition(0, 0);
            rotation.finish();
        }
    }
};

void carouselComponent(const QJsonObject& rec, const ContextPtr& ctx, MountDone done) {
    const Metrics& m = ctx->metrics;
    const CarouselFields& f = carouselFields();
    // Must be a shared_ptr: `loadNext` and `finish` call `shared_from_this`, which needs an
    // existing owner.
    auto c = std::make_shared<Carousel>();
    c->ctx = ctx;
    c->rec = rec;
    c->done = std::move(done);
    const double longest = Limits::maxSide(m);
    c->W = std::clamp(f.w.px(rec, m), 2.0, longest);
    c->H = std::clamp(f.h.px(rec, m), 2.0, longest);
    c->fade = f.mode.is(rec, QLatin1String("fade"));
    c->rotation.interval = f.interval.value(rec);
    c->rotation.transition = kTransitionSeconds;
    c->ids = f.media_ids.value(rec);
    // Cut before any load starts, so the dropped ids are never fetched.
    if (c->ids.size() > Limits::kMaxSlideshowPictures) {
        ctx->reportError(QStringLiteral("carousel: only the first %1 pictures are shown")
                             .arg(Limits::kMaxSlideshowPictures));
        while (c->ids.size() > Limits::kMaxSlideshowPictures)
            c->ids.removeLast();
    }
    // Comes last because loading reads the box and the ids, and runs straight into `finish` when
    // no id has a source.
    c->loadNext();
}

} // namespace

const ComponentKind& carouselKind() {
    static const ComponentKind kind{QStringLiteral("carousel"), carouselComponent, &carouselFields()};
    return kind;
}

} // namespace panoply::scene
