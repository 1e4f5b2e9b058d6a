/*
 * Builds a scene from a JSON document, puts it on the stage and takes it down again. The
 * background mounts first, then pump() runs the component factories one at a time; each may
 * complete at once or later. When the list is done, finishMount() waits for the due time and for
 * parts that hold readiness, and attach() adds the root to the stage, starts the ticks and tells
 * the owner. destroy() may come during any of this, so completions check for it and late results
 * are dropped. Texture uses are counted in state shared with the build context and pending loads.
 */
#include "Scene.h"

#include "Background.h"
#include "Components.h"
#include "Fields.h"
#include "FrameTicker.h"
#include "Log.h"
#include "Node.h"
#include "Registry.h"
#include "TextureCache.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace panoply::scene {

// Held jointly by the scene, its build context and pending load callbacks, so a callback that
// outlives the scene still finds the flags it must check.
struct SceneSources {
    QPointer<stage::TextureCache> cache;
    std::set<QString> loaded;
    bool destroyed = false;
    bool mounting = true;
    // Empty until attach() sets it; a request for frames before then does nothing.
    std::function<void()> wake;
    std::unique_ptr<RealTimers> ownTimers;
    int holds = 0;                     // readiness held off by components
    bool held = false;                 // some part held it (a video box): the scene moves
    std::function<void()> holdsGone;   // the scene's wait for its holds

    // Gives back one use per source, matching the single acquire in loadTexture(). The set is
    // emptied, so a second call releases nothing.
    void releaseAll() {
        if (cache)
            for (const QString& s : loaded)
                cache->release(s);
        loaded.clear();
    }
};

namespace {

struct DocumentFields : Fields {
    Object background{*this, "background", backgroundFields()};
    ComponentList components{*this, "components"};
};

} // namespace

const Fields& documentFields() {
    static const DocumentFields fields;
    return fields;
}

// --- BuildContext ---------------------------------------------------------------------------

BuildContext::BuildContext(Metrics m, SceneDeps deps, std::shared_ptr<SceneSources> sources)
    : metrics(m), deps_(std::move(deps)), sources_(std::move(sources)) {
    // Without a generator from the caller, one is seeded afresh here and shared by all components
    // built with this context.
    if (!deps_.random)
        deps_.random = std::make_shared<RandomEngine>(std::random_device{}());
}

double BuildContext::randomIn(double a, double b) const {
    return scene::randomIn(*deps_.random, a, b);
}

void BuildContext::loadTexture(const QString& source, std::function<void(Result<stage::TexturePtr>)> done,
                               QSizeF shownAtMost) const {
    auto sources = sources_;
    if (!sources->cache) {
        done(fail(QStringLiteral("no texture loader")));
        return;
    }
    // A scene that is gone decodes nothing more: its loaders hear so on the next turn (not at
    // once, so that a list of a thousand pictures does not recurse), and say nothing of it.
    if (sources->destroyed) {
        QTimer::singleShot(0, sources->cache, [done = std::move(done)] {
            done(fail(QStringLiteral("the scene is gone")));
        });
        return;
    }
    // The floor keeps the ratio positive. Sizes round up, so 100.3 logical pixels at ratio 1.5 ask
    // for 151 device pixels, not 150. An empty bound is passed on as an invalid QSize.
    const double dpr = std::max(metrics.dpr, 1e-3);
    const QSize devicePixels = shownAtMost.isEmpty() ? QSize()
                                                     : QSize(int(std::ceil(shownAtMost.width() * dpr)),
                                                             int(std::ceil(shownAtMost.height() * dpr)));
    sources->cache->load(
        source,
        [sources, source, done = std::move(done)](Result<stage::TexturePtr> r) {
            // Only the first successful load of a source takes a use; later ones find it in the
            // set. A failed load takes none, and the caller hears the result either way.
            if (r.ok() && sources->cache && !sources->loaded.count(source)) {
                sources->cache->acquire(source, r.value());
                sources->loaded.insert(source);
                // A load that lands after the scene is gone gives its use straight back (during
                // mounting, the end of mounting does that).
                if (sources->destroyed && !sources->mounting) {
                    sources->cache->release(source);
                    sources->loaded.erase(source);
                }
            }
            done(std::move(r));
        },
        devicePixels);
}

std::optional<QString> BuildContext::mediaSrc(const QJsonValue& id) const {
    return deps_.srcMap.find(id);
}

void BuildContext::openPopup(const PopupSpec& popup, const QJsonValue& fallbackId) const {
    if (deps_.openPopup)
        deps_.openPopup(popup, fallbackId);
}

void BuildContext::openVideoPopup(const QString& source) const {
    if (deps_.openVideoPopup)
        deps_.openVideoPopup(source);
}

void BuildContext::reportError(const QString& text) const {
    if (deps_.reportError && !sources_->destroyed)
        deps_.reportError(text);
}

// The returned pointer is not the caller's to delete. The fallback timers are made on first need
// and live as long as the shared sources.
Timers* BuildContext::timers() const {
    if (deps_.timers)
        return deps_.timers;
    if (!sources_->ownTimers)
        sources_->ownTimers = std::make_unique<RealTimers>();
    return sources_->ownTimers.get();
}

std::unique_ptr<stage::VideoPlayer> BuildContext::makeVideoPlayer(stage::VideoNode* node) const {
    return deps_.videoPlayers ? deps_.videoPlayers(node) : stage::makeQtVideoPlayer(node);
}

void BuildContext::requestFrames() const {
    if (sources_->wake)
        sources_->wake();
}

// Returns a token that keeps the scene from being shown until its last copy is gone. The pointer
// is null, but a shared_ptr built with a deleter still runs it, and that is where the count goes
// down.
std::shared_ptr<void> BuildContext::holdReady() const {
    auto sources = sources_;
    ++sources->holds;
    sources->held = true;
    return std::shared_ptr<void>(nullptr, [sources](void*) {
        // With two holds, the first release leaves 1 and does nothing; the second reaches 0 and
        // ends the wait. The callback is taken out before it runs, so it runs once and may clear
        // the field itself. While factories are still running it is empty, and finishMount() looks
        // at the count instead.
        if (--sources->holds == 0 && sources->holdsGone)
            std::exchange(sources->holdsGone, nullptr)();
    });
}

// Empties the caller's callback before calling it, so code reached from the call already sees it
// as used. It must hold a callback on entry.
void completeOnce(MountDone& done, Result<MountedComponent> component) {
    MountDone cb = std::exchange(done, nullptr);
    cb(std::move(component));
}

// --- Scene ----------------------------------------------------------------------------------

Scene::Scene(const StageApp& app, SceneDeps deps)
    : app_(app), deps_(std::move(deps)), sources_(std::make_shared<SceneSources>()) {
    if (!deps_.components)
        deps_.components = builtinComponents();
    sources_->cache = app.textures;
}

Scene::~Scene() {
    destroy();
}

int Scene::readyBoundAfter(const Scene* shown) {
    // Looks at `held`, not at the count: a scene whose holds were all released long ago still
    // counts as moving.
    return shown && shown->live() && shown->sources_->held ? kMovingReadyBoundMs : kReadyBoundMs;
}

// Fails only when the document has the wrong shape; a missing or null component list counts as
// empty. A part that fails to mount is reported and the rest goes on. When everything completes
// synchronously, onMounted runs before this returns.
Result<std::shared_ptr<Scene>> Scene::build(const StageApp& app, const QJsonValue& data, SceneDeps deps,
                                            Mounted onMounted) {
    const QJsonObject doc = data.toObject();
    const QJsonValue components = doc.value(QLatin1String("components"));
    if (!data.isObject())
        return fail(QStringLiteral("scene data is not an object"));
    if (!components.isUndefined() && !components.isNull() && !components.isArray())
        return fail(QStringLiteral("scene components is not a list"));
    // start() calls shared_from_this(), which needs an owning shared_ptr, so it cannot run from
    // the constructor.
    auto scene = std::make_shared<Scene>(app, std::move(deps));
    scene->onMounted_ = std::move(onMounted);
    scene->start(doc);
    return scene;
}

std::set<QString> Scene::loadedSrcs() const {
    return sources_->loaded;
}

void Scene::start(const QJsonObject& data) {
    const Metrics m = app_.metrics ? app_.metrics() : Metrics::of(0, 0, 1);
    ctx_ = std::make_shared<BuildContext>(m, deps_, sources_);
    ownedRoot_ = std::make_unique<stage::Node>();
    rootNode_ = ownedRoot_.get();

    // Stacking order: ascending z, document order among equals.
    const QJsonArray list = data.value(QLatin1String("components")).toArray();
    std::vector<std::pair<double, int>> keys;
    for (int i = 0; i < list.size(); ++i)
        keys.emplace_back(commonFields().z.value(list[i].toObject()), i);
    // Must be stable to keep document order among equals: z values 2, 0, 2 mount as records 1, 0,
    // 2.
    std::stable_sort(keys.begin(), keys.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& k : keys)
        order_.push_back(list[k.second].toObject());

    // Captured by the callback below, so the scene stays alive until the background has completed.
    auto self = shared_from_this();
    const QJsonValue bg = data.value(QLatin1String("background"));
    if (bg.isUndefined() || bg.isNull()) {
        pump();
        return;
    }
    // Set before the call, because the background may complete inside it and clear the flag again.
    waiting_ = true;
    mountBackground(bg, ctx_, [self](Result<MountedComponent> r) {
        if (!r.ok())
            self->ctx_->reportError(QStringLiteral("background mount failed: ") + r.error());
        else if (self->destroyed_)
            self->dropLate(r.value());
        else
            self->accept(QStringLiteral("background"), QJsonValue(), std::move(r).value());
        self->waiting_ = false;
        if (!self->pumping_)
            self->pump();
    });
}

void Scene::accept(const QString& type, const QJsonValue& id, MountedComponent c) {
    // Accepted only while mounting, so the root is still ours to add to.
    stage::Node* node = c.root.get();
    if (c.root && ownedRoot_)
        ownedRoot_->addChild(std::move(c.root));
    mounted_.push_back(Entry{type, id, std::move(c), node});
}

// For a component that arrives after destroy(): it never entered mounted_, so its own teardown has
// to run here, before its nodes go.
void Scene::dropLate(MountedComponent& c) {
    if (c.destroy) {
        try {
            c.destroy();
        } catch (const std::exception& e) {
            log::warn(log::Area::Scene,
                      QStringLiteral("component destroy failed: ") + QString::fromUtf8(e.what()));
        }
    }
    c.root.reset();
}

// Factories run one at a time; a factory that completes synchronously does not deepen the stack.
void Scene::pump() {
    // A factory is still out; its completion calls back in here.
    if (waiting_)
        return;
    auto self = shared_from_this();
    pumping_ = true;
    QElapsedTimer slice;
    slice.start();
    while (next_ < order_.size()) {
        if (destroyed_) { // dropped while mounting: the rest is never made
            // Skipping to the end still leads through finishMount() to attach(), which returns the
            // textures and tells the owner.
            next_ = order_.size();
            break;
        }
        // Checked between components only, so one slow factory can overrun the slice. The clock
        // restarts with each call.
        if (deps_.slicedMount && slice.elapsed() >= kMountSliceMs) {
            // A huge scene mounts over several turns of the event loop: the screen keeps
            // drawing and the watchdog keeps hearing from us meanwhile.
            pumping_ = false;
            // The turn holds the scene: while it mounts, nobody else may (its owner keeps only
            // a weak reference until it is attached).
            QTimer::singleShot(0, [self] {
                if (!self->pumping_)
                    self->pump();
            });
            return;
        }
        const QJsonObject rec = order_[next_++];
        const CommonFields& common = commonFields();
        if (!common.visible.value(rec))
            continue;
        const QJsonValue typeValue = rec.value(common.type.name());
        const QString type = describe(typeValue);
        // A type that is not text is treated like an unknown name: logged and skipped, while the
        // rest mounts.
        const ComponentKind* kind =
            typeValue.isString() ? deps_.components->find(typeValue.toString()) : nullptr;
        if (!kind) {
            log::warn(log::Area::Scene, QStringLiteral("unknown component type: ") + type);
            continue;
        }
        const Factory* factory = &kind->factory;
        const QJsonValue id = common.id.value(rec);
        // Raised before the factory runs; whether it is still up afterwards tells a pending
        // completion from a finished one.
        waiting_ = true;
        auto done = [self, type, id](Result<MountedComponent> r) {
            if (!r.ok())
                self->ctx_->reportError(
                    QStringLiteral("component mount failed: %1/%2: %3").arg(type, describe(id), r.error()));
            else if (self->destroyed_)
                self->dropLate(r.value());
            else
                self->accept(type, id, std::move(r).value());
            // When the factory completes inside its call, pumping_ is still true and the loop
            // simply goes on. When it completes later, the loop has returned and must be started
            // again from here.
            self->waiting_ = false;
            if (!self->pumping_)
                self->pump();
        };
        try {
            (*factory)(rec, ctx_, done);
        } catch (const std::exception& e) {
            // A factory that throws after completing has already delivered its result, which
            // stands; completing twice would mount or report it twice.
            if (waiting_)
                done(fail(QString::fromUtf8(e.what())));
        }
        if (waiting_) {
            pumping_ = false;
            return; // resumed by the factory's completion
        }
    }
    pumping_ = false;
    finishMount();
}

void Scene::finishMount() {
    // Returns while a wait is running, so only the end of that wait moves the scene on.
    if (!mounting_ || waitingReady_)
        return;
    if (!destroyed_ && !heldUntilDue_ && deps_.showAtMs >= 0 && ctx_->timers()) {
        // Marks the due time as dealt with, so the call made when the timer fires goes on to the
        // holds. Due at 5000 with the clock at 4200 waits 800 ms; at 5100 there is no wait.
        heldUntilDue_ = true;
        const qint64 wait = deps_.showAtMs - ctx_->timers()->now();
        if (wait > 0) {
            // Ready ahead of its instant: off the stage until then, the scene shown stays.
            waitingReady_ = true;
            // A deliberate reference to itself, broken when the wait ends; without it the scene
            // could vanish before it is shown.
            waitHolder_ = shared_from_this();
            showAt_.setTimers(ctx_->timers());
            showAt_.start(int(wait), [this] {
                // Moved to a local so the scene lives through finishMount(), which may release or
                // replace the holder. The waiting flag must drop first, or that call would return
                // at once.
                const auto self = std::move(waitHolder_);
                waitingReady_ = false;
                finishMount();
            });
            return;
        }
    }
    if (!destroyed_ && sources_->holds > 0) {
        // Mounted, but a part of it is not ready to be seen: the scene shown meanwhile stays.
        waitingReady_ = true;
        waitHolder_ = shared_from_this(); // its owner keeps only a weak reference until it is on
        // The shared sources can outlive the scene, so the token is tested before the scene is
        // touched.
        sources_->holdsGone = [this, alive = lifetime_.token()] {
            if (!alive.expired())
                attach();
        };
        readyBound_.setTimers(ctx_->timers());
        // The scene is shown when the holds end or this time runs out, whichever comes first;
        // attach() ignores the second.
        readyBound_.start(deps_.readyBoundMs > 0 ? deps_.readyBoundMs : kReadyBoundMs, [this] { attach(); });
        return;
    }
    attach();
}

void Scene::attach() {
    // Several paths can lead here; only the first one attaches and notifies.
    if (!mounting_)
        return;
    const auto self = std::move(waitHolder_); // to the end of this call, when the owner has it
    waitingReady_ = false;
    readyBound_.cancel();
    showAt_.cancel();
    sources_->holdsGone = nullptr;
    mounting_ = false;
    sources_->mounting = false;
    if (destroyed_) {
        // Nothing goes on the stage, but the textures taken while mounting go back and the owner
        // is still called below.
        releaseSources();
    } else {
        // Without a stage root the tree stays in ownedRoot_, and destroy() frees it from there.
        rootNode_ = app_.root ? app_.root->addChild(std::move(ownedRoot_)) : rootNode_;
        if (app_.ticker) {
            const bool animates = std::any_of(mounted_.begin(), mounted_.end(),
                                              [](const Entry& e) { return bool(e.component.update); });
            sources_->wake = [ticker = QPointer<stage::FrameTicker>(app_.ticker)] {
                if (ticker)
                    ticker->wake();
            };
            tickId_ = app_.ticker->add(
                [this, alive = lifetime_.token()](double deltaMs) {
                    // The ticker works in milliseconds, the scene in seconds: 16 becomes 0.016,
                    // and a wait of 0.5 goes back as 500. A negative answer is passed as -1,
                    // unscaled.
                    const double need = alive.expired() ? -1 : tick(deltaMs / 1000.0);
                    return need < 0 ? -1.0 : need * 1000.0;
                },
                animates);
        }
    }
    // Comes last, so the owner sees a scene that is fully attached, or one that has fully let go.
    if (auto cb = std::move(onMounted_))
        cb(shared_from_this());
}

// Returns the shortest wait any updating component asks for: 3 and 1.2 give 1.2. One without
// wakeIn counts as 0, and -1 means that nothing updates.
double Scene::tick(double dt) {
    if (destroyed_ || mounting_)
        return -1;
    elapsed_ += dt;
    double need = -1;
    for (auto& e : mounted_) {
        if (!e.component.update)
            continue;
        e.component.update(dt, elapsed_);
        const double n = e.component.wakeIn ? std::max(0.0, e.component.wakeIn()) : 0.0;
        if (need < 0 || n < need)
            need = n;
    }
    return need;
}

// Safe to repeat, as the destructor calls it too. The flags go up before any teardown, so
// completions and loads that arrive meanwhile see the scene as gone.
void Scene::destroy() {
    if (destroyed_)
        return;
    destroyed_ = true;
    sources_->destroyed = true;
    sources_->holdsGone = nullptr; // the components let go of their holds below
    if (tickId_ && app_.ticker)
        app_.ticker->remove(tickId_);
    tickId_ = 0;
    for (auto& e : mounted_) {
        if (!e.component.destroy)
            continue;
        try {
            e.component.destroy();
        } catch (const std::exception& ex) {
            log::warn(log::Area::Scene,
                      QStringLiteral("component destroy failed: ") + QString::fromUtf8(ex.what()));
        }
    }
    // The entries go before the node tree, so whatever their callbacks hold is dropped while the
    // nodes still exist.
    mounted_.clear();
    // A root still owned here was never handed to the stage; otherwise its parent owns it and has
    // to remove it.
    if (ownedRoot_)
        ownedRoot_.reset();
    else if (rootNode_ && rootNode_->parent())
        rootNode_->parent()->removeChild(rootNode_);
    rootNode_ = nullptr;
    if (waitingReady_) {
        attach(); // ends the wait as destroyed: the sources go back and the owner hears
        return;
    }
    // If factories are still running, loads may yet take textures; attach() releases them all once
    // mounting ends.
    if (!mounting_)
        releaseSources();
}

void Scene::releaseSources() {
    sources_->releaseAll();
}

} // namespace panoply::scene
