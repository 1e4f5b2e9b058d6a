// The "video" kind: a playlist from the media cache in a box, in order or at random, muted
// unless asked otherwise, skipping what cannot play (an error, a refusal, or no new picture for
// 10 s) and resting 30 s after a whole round of failures.

#include "Node.h"
#include "Registry.h"
#include "ShapeNode.h"
#include "VideoNode.h"
#include "VideoPlayer.h"

namespace panoply::scene {

namespace {

struct VideoFields : Fields {
    VideoFields() : Fields({&commonFields()}) {}
    MediaIdList media_ids{*this, "media_ids", MediaIdList::Nulls::Missing};
    Number w{*this, "w", Unit::Short, 0.4, atLeast(0)}; // at least 2 pixels
    Number h{*this, "h", Unit::Short, 0.25, atLeast(0)};
    Number radius{*this, "radius", Unit::Short, 0}; // negative counts as 0
    Choice fit{*this, "fit", {"cover", "contain"}, "cover"};
    Choice mode{*this, "mode", {"loop", "random"}, "loop"};
    Flag muted{*this, "muted", true}; // only false asks for sound
};

const VideoFields& videoFields() {
    static const VideoFields f;
    return f;
}

constexpr int kRetryMs = 30000;
// An attempt that shows no new picture for this long has failed, whatever the backend said or
// did not say: a clip's first frame comes within a second or two even from a cold disk on a slow
// PC, signage videos show many frames a second, and a box may stay dark or frozen no longer.
constexpr int kStallMs = 10000;

struct Entry {
    QJsonValue id;
    QString source;
};

// Late work (timers, the player's answers and notices) comes through `life`, which ends with
// `destroy` or with the component.
struct VideoComponent {
    ContextPtr ctx;
    std::vector<Entry> playlist;
    double W = 0, H = 0;
    bool contain = false;
    bool random = false;
    stage::VideoNode* video = nullptr;
    std::unique_ptr<stage::VideoPlayer> player;
    int current = -1;
    int failures = 0;
    TimerSlot retry;
    TimerSlot stall;        // the current attempt's limit without a new picture
    quint64 framesSeen = 0; // at the last look
    quint64 generation = 0;
    std::optional<quint64> reported;
    std::shared_ptr<void> ready; // the new scene waits for the box's first picture (or its failure)
    Lifetime life;

    int next() const {
        const int n = int(playlist.size());
        if (n <= 1)
            return 0;
        if (random) {
            int k = current;
            while (k == current)
                k = std::min(n - 1, int(ctx->randomIn(0, n)));
            return k;
        }
        return (current + 1) % n;
    }

    void play(int k) {
        if (!life.alive())
            return;
        current = k;
        const quint64 g = ++generation;
        const QJsonValue id = playlist[size_t(k)].id;
        framesSeen = 0;
        watch(g, id);
        player->load(playlist[size_t(k)].source);
        // A backend that failed inside load() has moved on to the next entry already.
        if (g != generation)
            return;
        if (!player->hasSource())
            ready.reset(); // a player that took no source shows nothing to wait for
        start(g, id);
    }

    // Looks every 10 s whether attempt `g` has shown a new picture since the last look.
    void watch(quint64 g, const QJsonValue& id) {
        stall.start(kStallMs, life.wrap([this, g, id] {
            if (g != generation)
                return;
            const quint64 shown = player->framesShown();
            if (shown == framesSeen) {
                fail(shown == 0 ? QStringLiteral("video did not start: %1: no picture within %2 s")
                                      .arg(describe(id))
                                      .arg(kStallMs / 1000)
                                : QStringLiteral("video stopped: %1: no new picture for %2 s")
                                      .arg(describe(id))
                                      .arg(kStallMs / 1000));
                return;
            }
            framesSeen = shown;
            watch(g, id);
        }));
    }

    // Asks the player to play attempt `g`; refused with sound on, it tries once more muted.
    void start(quint64 g, const QJsonValue& id, std::optional<QString> firstRefusal = std::nullopt) {
        player->play(life.wrap([this, g, id, firstRefusal](std::optional<QString> refusal) {
            if (!refusal) {
                if (g == generation)
                    failures = 0;
                return;
            }
            if (g != generation)
                return;
            const QString first = firstRefusal.value_or(*refusal);
            if (!firstRefusal && !player->muted()) {
                // Sound may be refused without a visitor's gesture: muted it may play.
                player->setMuted(true);
                start(g, id, first);
                return;
            }
            fail(QStringLiteral("video play rejected: %1: %2").arg(describe(id), first));
        }));
    }

    void fail(const QString& message) {
        if (!life.alive() || reported == generation)
            return; // one attempt's refusal and error notice count once
        reported = generation;
        ready.reset();
        stall.cancel();
        ctx->reportError(message);
        ++failures;
        if (failures >= int(playlist.size())) {
            failures = 0;
            retry.start(kRetryMs, life.wrap([this] { play(next()); }));
            return;
        }
        play(next());
    }

    void frameSize(QSize s) {
        if (!life.alive() || s.width() <= 0 || s.height() <= 0)
            return;
        const double vw = s.width(), vh = s.height();
        const double k = contain ? std::min(W / vw, H / vh) : std::max(W / vw, H / vh);
        video->setSize(QSizeF(vw * k, vh * k));
        video->setPosition((W - vw * k) / 2, (H - vh * k) / 2);
        video->setVisible(true);
    }

    void ended() {
        if (life.alive() && playlist.size() >= 2)
            play(next());
    }

    void error() {
        if (!life.alive() || !player->hasSource())
            return;
        const QString text = player->errorString();
        fail(QStringLiteral("video playback error: %1: %2")
                 .arg(describe(playlist[size_t(current)].id),
                      text.isEmpty() ? QStringLiteral("unknown") : text));
    }

    void destroy() {
        life.end();
        ready.reset();
        retry.cancel();
        stall.cancel();
        if (player) {
            player->onFrameSize = nullptr;
            player->onEnded = nullptr;
            player->onError = nullptr;
            player->onFirstPicture = nullptr;
            player->pause();
            player->unload();
            player.reset(); // before the node whose frames it fed
        }
        if (video)
            video->clear();
    }
};

void videoComponent(const QJsonObject& rec, const ContextPtr& ctx, MountDone done) {
    const Metrics& m = ctx->metrics;
    const VideoFields& f = videoFields();
    auto c = std::make_shared<VideoComponent>();
    c->ctx = ctx;
    const double longest = Limits::maxSide(m);
    c->W = std::clamp(f.w.px(rec, m), 2.0, longest);
    c->H = std::clamp(f.h.px(rec, m), 2.0, longest);
    const double r = std::min(std::max(0.0, f.radius.px(rec, m)), std::min(c->W, c->H) / 2);
    c->contain = f.fit.is(rec, QLatin1String("contain"));
    c->random = f.mode.is(rec, QLatin1String("random"));
    for (const QJsonValue& id : f.media_ids.value(rec)) {
        if (const auto src = ctx->mediaSrc(id))
            c->playlist.push_back({id, *src});
        else
            ctx->reportError(QStringLiteral("video media missing: ") + describe(id));
    }

    auto root = std::make_unique<stage::Node>();
    auto* holder = root->addChild(std::make_unique<stage::Node>());
    stage::addRoundMask(root.get(), QRectF(0, 0, c->W, c->H), r, holder);
    applyPlacement(*root, rec, m);
    MountedComponent mc;
    if (c->playlist.empty()) {
        mc.root = std::move(root);
        done(std::move(mc));
        return;
    }
    c->video = holder->addChild(std::make_unique<stage::VideoNode>());
    c->video->setVisible(false); // until the frame size is known
    c->player = ctx->makeVideoPlayer(c->video);
    c->player->setMuted(f.muted.value(rec));
    c->player->setLoop(c->playlist.size() == 1);
    c->retry.setTimers(ctx->timers());
    c->stall.setTimers(ctx->timers());
    // The player belongs to the component: its notices point at it without holding it.
    VideoComponent* self = c.get();
    c->player->onFrameSize = c->life.wrap([self](QSize s) { self->frameSize(s); });
    c->player->onEnded = c->life.wrap([self] { self->ended(); });
    c->player->onError = c->life.wrap([self] { self->error(); });
    // The scene goes on the stage with this box showing its first picture (or without, after
    // the scene's bound, when the clip is slow to start or fails).
    c->ready = ctx->holdReady();
    c->player->onFirstPicture = c->life.wrap([self] { self->ready.reset(); });
    mc.root = std::move(root);
    mc.destroy = [c] { c->destroy(); };
    mc.inspect = [c] {
        return QJsonObject{
            {QStringLiteral("playing"), c->current >= 0 ? c->playlist[size_t(c->current)].id : QJsonValue()},
            {QStringLiteral("attempts"), double(c->generation)},
            {QStringLiteral("muted"), c->player ? c->player->muted() : true},
            {QStringLiteral("retry_pending"), c->retry.active()}};
    };
    c->play(c->next());
    done(std::move(mc));
}

} // namespace

const ComponentKind& videoKind() {
    static const ComponentKind kind{QStringLiteral("video"), videoComponent, &videoFields()};
    return kind;
}

} // namespace panoply::scene
