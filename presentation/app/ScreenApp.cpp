/*
 * Brings a screen from its stored settings to a drawn scene and keeps it current. After the
 * settings load, a build from the last stored content and the server session start side by side. A
 * configuration from the session is checked, its media downloaded, the content stored, the source
 * map built and the scene rebuilt; unused media files are pruned last. configSeq_ numbers the
 * builds, so one that finishes under an outdated number is destroyed, and updateAbort_ plays the
 * same part for downloads. Late answers pass through guarded, which drops them once lifetime_ has
 * ended. The settings store exists only after boot, so setters called earlier change memory alone.
 */
#include "ScreenApp.h"

#include "NetworkAccess.h"

#include "Log.h"
#include "Overlays.h"
#include "Scene.h"
#include "StartupGuard.h"

#include <QJsonDocument>

#include <exception>

namespace panoply {

namespace {

const QString kSettingsFile = QStringLiteral("settings.json");
const QString kConfigKey = QStringLiteral("config");
// Holds the version, data and media of the last content that was fully downloaded; storeContent
// writes it and boot reads it back.
const QString kLastConfigKey = QStringLiteral("last_config");
const QString kBadgeKey = QStringLiteral("show_offline_badge");
const QString kProxyKey = QStringLiteral("use_system_proxy");

// Without an overlay layer (headless use) nothing can be shown: the request is only logged.
class PanelPlaceholder : public PanelView {
public:
    bool isOpen() const override { return false; }
    void open(const std::optional<ScreenConfig>& config, bool) override {
        log::warn(config ? QStringLiteral("[app] configuration panel asked for; no overlays to show it on")
                         : QStringLiteral("[app] no connection settings stored and no overlays to show the "
                                          "configuration panel on: nothing to show"));
    }
    void refreshInfo() override {}
    // The verify callback is dropped uncalled, so no login is attempted.
    void openPasswordPrompt(std::function<void(const QString&, Verdict)>) override {
        log::warn(QStringLiteral("[app] password prompt asked for; no overlays to show it on"));
    }
};

// The overlay layer's panel and prompts.
class OverlayPanel : public PanelView {
public:
    explicit OverlayPanel(overlay::OverlayLayer* layer) : layer_(layer) {}
    bool isOpen() const override { return layer_->panel().isOpen(); }
    void open(const std::optional<ScreenConfig>& config, bool closable) override {
        layer_->panel().open(config, closable);
    }
    void refreshInfo() override { layer_->panel().refreshInfo(); }
    void openPasswordPrompt(std::function<void(const QString&, Verdict)> verify) override {
        layer_->openPasswordPrompt(std::move(verify));
    }

private:
    // Not owned. The layer must outlive this panel, which holds because Presentation resets the
    // controller before the overlays.
    overlay::OverlayLayer* layer_;
};

scene::SrcMap toSrcMap(const std::vector<std::pair<QJsonValue, QString>>& pairs) {
    scene::SrcMap map;
    for (const auto& [id, src] : pairs)
        map.insert(id, src);
    return map;
}

// How deep a JSON value nests, counted up to `stop`.
int depthOf(const QJsonValue& v, int stop) {
    // A scalar counts 0 and an empty array or object 1, so {"a":[1]} gives 2. The result never
    // exceeds `stop`, which also bounds the recursion: a caller that must tell "at the limit" from
    // "over it" passes the limit plus one.
    if (stop <= 0 || !(v.isArray() || v.isObject()))
        return 0;
    int deepest = 0;
    if (v.isArray()) {
        // Once a child reaches stop - 1 the result is already `stop`, and the remaining siblings
        // cannot raise it.
        for (const QJsonValue& e : v.toArray())
            if ((deepest = std::max(deepest, depthOf(e, stop - 1))) >= stop - 1)
                break;
    } else {
        // Kept in a variable because begin() and end() must belong to the same object; two calls
        // of toObject() would give iterators of two temporaries.
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            if ((deepest = std::max(deepest, depthOf(it.value(), stop - 1))) >= stop - 1)
                break;
    }
    return 1 + deepest;
}

// About the size of a value in the settings file's layout (a line and its indent per member
// and element), counted until it passes `limit`.
qint64 storedSize(const QJsonValue& v, int indent, qint64 limit) {
    // A result above `limit` means only "too large", since counting stopped early; at or below it
    // the count is complete. Each child gets what is left of the limit, so one huge nested value
    // ends the count at every level above it as well.
    qint64 size = 0;
    auto add = [&](qint64 n) { size += n; };
    if (v.isArray()) {
        for (const QJsonValue& e : v.toArray()) {
            // Two spaces per indent level, then two bytes for comma and line end. [true] at indent
            // 1 counts 4 + 2 + 24 for the element and 5 for the closing line, 35 in all.
            add(2 * (indent + 1) + 2 + storedSize(e, indent + 1, limit - size));
            if (size > limit)
                break;
        }
        add(2 * indent + 3);
    } else if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            // The 6 covers the key's quotes, the colon and its space, the comma and the line end.
            // {"ab":"x"} at indent 1 counts 4 + 6 + 6 for the key, 5 for the string and 5 for the
            // closing line, 26 in all.
            add(2 * (indent + 1) + 6 + it.key().size() * 3 +
                storedSize(it.value(), indent + 1, limit - size));
            if (size > limit)
                break;
        }
        add(2 * indent + 3);
    } else if (v.isString()) {
        // UTF-8 needs at most three bytes for one UTF-16 unit; a surrogate pair counts 6 here and
        // takes 4.
        add(2 + v.toString().size() * 3);
    } else {
        // A flat charge for numbers, booleans and null, so `true` costs as much as a long double.
        add(24);
    }
    return size;
}

} // namespace

// Returns the reason for a refusal, or nullopt when the message is accepted. The whole message is
// measured, including members that ContentConfig does not keep.
std::optional<QString> refusedContent(const QJsonObject& message) {
    // Depth comes first because storedSize recurses without a depth limit of its own. The extra
    // level in `stop` lets a message of exactly kMaxContentDepth pass and one level more be
    // noticed.
    if (depthOf(message, ScreenApp::kMaxContentDepth + 1) > ScreenApp::kMaxContentDepth)
        return QStringLiteral("nested deeper than %1 levels").arg(ScreenApp::kMaxContentDepth);
    // Counting starts at indent 1 because the content is stored as a member of the settings
    // object, not as its root.
    if (storedSize(message, 1, ScreenApp::kMaxStoredBytes) > ScreenApp::kMaxStoredBytes)
        return QStringLiteral("larger than %1 MiB when stored").arg(ScreenApp::kMaxStoredBytes >> 20);
    return std::nullopt;
}

// --- ContentConfig ----------------------------------------------------------------------------

std::optional<ContentConfig> ContentConfig::fromJson(const QJsonValue& v) {
    // Anything but an object, such as an absent entry, gives nullopt. That keeps "no content
    // stored" apart from content that is merely empty.
    if (!v.isObject())
        return std::nullopt;
    return fromMessage(v.toObject());
}

// Cannot fail: a missing member or one of the wrong type becomes 0, an empty object or an empty
// array. A version sent as the string "3" therefore reads as 0.
ContentConfig ContentConfig::fromMessage(const QJsonObject& message) {
    ContentConfig c;
    c.version = message.value(QLatin1String("version")).toDouble(0);
    c.data = message.value(QLatin1String("data")).toObject();
    c.media = message.value(QLatin1String("media")).toArray();
    return c;
}

// Writes the same three members that fromMessage reads, so a stored content reads back equal;
// other members of the server's message are not kept.
QJsonObject ContentConfig::toJson() const {
    return QJsonObject{{QStringLiteral("version"), version},
                       {QStringLiteral("data"), data},
                       {QStringLiteral("media"), media}};
}

// --- ScreenApp --------------------------------------------------------------------------------

template <typename F> auto ScreenApp::guarded(F f) {
    // Wraps a callback that may run late. The token is tested before `this` is touched, so a call
    // after the destructor has begun does nothing. The wrapper returns nothing, so callbacks that
    // must answer with a value test the token themselves.
    return [this, alive = lifetime_.token(), f = std::move(f)](auto&&... args) {
        if (alive.expired())
            return;
        try {
            // An exception ends here and becomes a report, so it does not travel into the event
            // loop or the service that made the call.
            f(std::forward<decltype(args)>(args)...);
        } catch (const std::exception& e) {
            reportUncaught(QString::fromUtf8(e.what()));
        } catch (...) {
            reportUncaught(QStringLiteral("unknown exception"));
        }
    };
}

// The timers are built from parts_.timers, not from the moved-from argument, so parts_ has to stay
// declared ahead of them in the class.
ScreenApp::ScreenApp(Parts parts)
    : parts_(std::move(parts)), offlineTimer_(parts_.timers), resizeTimer_(parts_.timers) {
    const HostServices& s = parts_.services;
    // The cache keeps working through the raw mediaFiles_ pointer, so the files object is made
    // first. The store and the socket wait for boot.
    api_ = std::make_unique<ServerApi>(s.http, parts_.timers);
    mediaFiles_ = std::make_unique<MediaFiles>(s.files, s.paths, s.mediaUrls);
    mediaCache_ = std::make_unique<MediaCache>(mediaFiles_.get(), s.http, parts_.timers);
    // The overlays themselves were created by the overlay layer in their stacking order.
    if (parts_.panel)
        panel_ = std::move(parts_.panel);
    else if (parts_.overlays)
        panel_ = std::make_unique<OverlayPanel>(parts_.overlays);
    else
        panel_ = std::make_unique<PanelPlaceholder>();
    if (parts_.overlays)
        wirePanel(*parts_.overlays);
}

void ScreenApp::wirePanel(overlay::OverlayLayer& overlays) {
    overlay::ConfigPanel::Deps d;
    // The plain lambdas in this method capture `this` without a token; the destructor takes them
    // away again with setDeps({}). A new one kept anywhere else would need guarded.
    d.login = [this](const ServerAddress& server, const QString& code, const QString& password,
                     Callback<QString> done) { login(server, code, password, std::move(done)); };
    d.onSaved = guarded([this](const ScreenConfig& c) { applyConfig(c); });
    d.getState = [this] { return overlay::ConfigPanel::State{connState(), contentVersion()}; };
    d.getCacheUsage = [this](Callback<CacheUsage> done) { cacheUsage(std::move(done)); };
    d.clearCache = [this](Callback<Done> done) { clearCache(std::move(done)); };
    d.exitApp = [this] { exitApp(); };
    d.getShowOfflineBadge = [this] { return showOfflineBadge(); };
    d.setShowOfflineBadge = [this](bool on) { setShowOfflineBadge(on); };
    // The host commands answer at once; the panel takes them as the later answers they may be.
    d.getAutostart = [this](std::function<void(bool)> done) {
        QMetaObject::invokeMethod(this, guarded([this, done] { done(getAutostart()); }),
                                  Qt::QueuedConnection);
    };
    d.setAutostart = [this](bool on, Callback<Done> done) {
        // Queued, so the answer arrives after the panel's call has returned. `done` may be empty;
        // the setting is changed all the same.
        QMetaObject::invokeMethod(this, guarded([this, on, done] {
                                      auto r = setAutostart(on);
                                      if (done)
                                          done(std::move(r));
                                  }),
                                  Qt::QueuedConnection);
    };
    d.updateApp = [this](overlay::ConfigPanel::Progress progress,
                         std::function<void(overlay::UpdateOutcome)> done) {
        updateApp(std::move(progress), std::move(done));
    };
    overlays.panel().setDeps(std::move(d));
    overlays.hotzone().setCallback(guarded([this] { onHotzone(); }));
}

// Ends in one of three outcomes: Failed, NoUpdate or Installed. Progress reports come in between,
// and each step starts from the answer of the one before.
void ScreenApp::updateApp(overlay::ConfigPanel::Progress progress,
                          std::function<void(overlay::UpdateOutcome)> done) {
    // Shared by all failing steps. The error goes to the local log and the panel, not to the
    // server.
    auto failed = guarded([done](const QString& error) {
        log::error(QStringLiteral("[updater] ") + error);
        done(overlay::UpdateOutcome::Failed);
    });
    AppUpdater* updater = parts_.services.updater;
    if (!updater) {
        // Queued so that the caller sees the same order as with a real check: the call returns
        // first, the outcome follows.
        QMetaObject::invokeMethod(
            this, guarded([failed] { failed(QStringLiteral("updates are not configured in this build")); }),
            Qt::QueuedConnection);
        return;
    }
    updater->check(guarded([this, updater, progress, done, failed](Result<std::optional<QString>> found) {
        if (!found.ok())
            return failed(found.error());
        // An ok result without a value means there is nothing newer; a value names the release to
        // fetch.
        if (!found.value()) {
            log::info(QStringLiteral("[updater] no newer release"));
            return done(overlay::UpdateOutcome::NoUpdate);
        }
        log::info(QStringLiteral("[updater] downloading release ") + *found.value());
        // Only the first report carries the total; later ones the running sum.
        auto received = std::make_shared<qint64>(0);
        // The sum lives behind a shared pointer because the wrapped lambda is const and may be
        // copied. With a total of 1000 and chunks of 300 and 200, the panel gets (0, 1000), then
        // 300 and 500 without a total.
        auto events = guarded([progress, received](const AppUpdater::Event& e) {
            if (e.kind == AppUpdater::Event::Kind::Started) {
                progress(0, e.total);
            } else if (e.kind == AppUpdater::Event::Kind::Progress) {
                *received += e.length;
                progress(*received, std::nullopt);
            }
        });
        // The host restarts the program once the install is over, even when this presentation
        // has been reloaded meanwhile.
        updater->downloadAndInstall(events, guarded([done, failed](Result<Done> installed) {
                                        if (!installed.ok())
                                            return failed(installed.error());
                                        log::info(QStringLiteral("[updater] installed; restarting"));
                                        done(overlay::UpdateOutcome::Installed);
                                    }));
    }));
}

ScreenApp::~ScreenApp() {
    lifetime_.end(); // nothing below may call back into this controller
    if (parts_.overlays) {
        // The overlays outlive this controller by a moment.
        parts_.overlays->panel().setDeps({});
        parts_.overlays->hotzone().setCallback({});
    }
    // Tells a download under way to stop; its completion callback is already cut off by the ended
    // lifetime.
    if (updateAbort_)
        updateAbort_->abort();
    offlineTimer_.cancel();
    resizeTimer_.cancel();
    if (socket_)
        socket_->stop();
    socket_.reset();
    // Scenes still mounting are not in scene_ yet and would otherwise go on mounting. The list
    // holds weak pointers, so a scene that is already gone is skipped.
    for (auto& weak : building_)
        if (auto s = weak.lock())
            s->destroy();
    if (scene_)
        scene_->destroy();
    scene_.reset();
}

// Hands out a copy. The shared record stays inside, because its identity tells a running login
// whether the settings have been replaced.
std::optional<ScreenConfig> ScreenApp::config() const {
    if (!config_)
        return std::nullopt;
    return *config_;
}

// `done` gets an error when the store is missing or the settings cannot be opened. Success means
// the settings were read; neither the scene nor the session need be up by then.
void ScreenApp::boot(Callback<Done> done) {
    if (!parts_.services.store) {
        done(fail(QStringLiteral("no settings store")));
        return;
    }
    auto file = parts_.services.store->open(kSettingsFile);
    if (!file.ok()) {
        done(fail(QStringLiteral("cannot open the settings: ") + file.error()));
        return;
    }
    store_ = std::make_unique<SettingsStore>(file.value(), parts_.services.secrets, parts_.timers);
    store_->load(guarded([this, done] {
        // Before anything goes on the network: through the PC's proxy unless the settings say not.
        const QJsonValue proxy = store_->get(kProxyKey);
        // Only a stored `false` turns the proxy off. A missing entry or one of another type, such
        // as "no", leaves it on.
        net::setUseSystemProxy(!proxy.isBool() || proxy.toBool());
        if (!net::usesSystemProxy())
            log::info(QStringLiteral("[app] network: the system's proxy settings are not used"));
        const QJsonValue badge = store_->get(kBadgeKey);
        // Same rule as for the proxy: anything that is not a boolean counts as on.
        showOfflineBadge_ = badge.isBool() ? badge.toBool() : true;
        if (parts_.overlays)
            parts_.overlays->badge().setEnabled(showOfflineBadge_);
        if (auto c = ScreenConfig::fromJson(store_->get(kConfigKey)))
            config_ = std::make_shared<ScreenConfig>(*c);
        lastConfig_ = ContentConfig::fromJson(store_->get(kLastConfigKey));

        // Opened as not closable, since there is nothing behind the panel to return to.
        if (!config_) {
            // No session and no scene, even when content is stored: the screen is not set up.
            panel_->open(std::nullopt, false);
            done(Done{});
            return;
        }
        // The cached build takes its generation first, so the session's first configuration
        // always supersedes it.
        if (lastConfig_) {
            const quint64 number = ++configSeq_;
            // The record of starts is opened apart from the settings file. It counts earlier
            // starts from the cache that never went live, so that content which keeps failing is
            // not built at every start.
            auto record = parts_.services.store->open(StartupGuard::kFileName);
            if (record.ok()) {
                startup_ = std::make_unique<StartupGuard>(record.value());
                startup_->begin(guarded([this, number](int unfinished, bool build) {
                    // The two answers are independent: after an unfinished start the notice can be
                    // set and the build still go ahead.
                    if (unfinished > 0)
                        noteUnfinishedStarts(unfinished, build);
                    if (build)
                        renderFromCache(number);
                }));
            } else {
                // Without a record the cached scene is built anyway; startup_ then stays null,
                // which rebuildScene allows for.
                renderFromCache(number);
            }
        }
        // Does not wait for the cached build, so a fresh configuration can overtake it.
        startSocket();
        done(Done{});
    }));
}

// Replaces any running session with a new one for the current config_. The old socket is stopped
// first, so two sessions never run side by side from here.
void ScreenApp::startSocket() {
    if (!config_)
        return;
    if (socket_) {
        socket_->stop();
        socket_.reset();
    }
    auto alive = lifetime_.token();
    ScreenSocketOptions o;
    o.code = config_->code;
    // Needs a return value, which guarded cannot give, so the token is tested here. The version is
    // read at each call, not fixed when the session starts.
    o.getLocalVersion = [this, alive] { return alive.expired() ? 0.0 : contentVersion(); };
    // A login that ends after the settings changed must not store the old record over them.
    o.getUrl = makeSessionUrlProvider(
        config_, store_.get(), api_.get(), [this, alive, record = std::weak_ptr<ScreenConfig>(config_)] {
            // Compares identity, not content: saving the same settings again makes a new record
            // and also ends the old login's right to store. The test for an expired record keeps a
            // null lock() from matching a null config_.
            return !alive.expired() && !record.expired() && record.lock() == config_;
        });
    o.onConfig = guarded([this](const QJsonObject& message) { handleConfig(message); });
    o.onReload = guarded([this] {
        log::info(QStringLiteral("[app] reload requested by the server"));
        // The host discards this presentation in answer to this call, so nothing after it may use
        // the controller.
        if (parts_.reload)
            parts_.reload();
    });
    o.onKick = guarded([this](const QString& reason) {
        if (!parts_.overlays)
            return;
        // The notice gets an action that hides it and starts the same socket again. socket_ is
        // tested when the action runs, as it may have changed since.
        parts_.overlays->notice().showKick(reason, guarded([this] {
                                               parts_.overlays->notice().hide();
                                               if (socket_)
                                                   socket_->start();
                                           }));
    });
    o.onStateChange = guarded([this](ConnState s) { onConnState(s); });
    o.windowInfo = parts_.windowInfo;
    o.timers = parts_.timers;
    // Assigned before start(), so that a state reported from within start() finds the new socket
    // through connState().
    socket_ = std::make_unique<ScreenSocket>(std::move(o));
    socket_->start();
}

ConnState ScreenApp::connState() const {
    return socket_ ? socket_->state() : ConnState::Stopped;
}

void ScreenApp::onConnState(ConnState state) {
    panel_->refreshInfo();
    emit connectionStateChanged();
    if (state == ConnState::Online) {
        offlineTimer_.cancel();
        if (!startupNotice_.isEmpty()) // after the hello, which follows this report
            parts_.timers->start(0, guarded([this] {
                                     // Tested again because the session may have dropped before
                                     // the timer ran. The notice is then kept for the next time
                                     // online; once sent it is cleared, so it goes out once.
                                     if (!startupNotice_.isEmpty() && connState() == ConnState::Online) {
                                         sendError(startupNotice_);
                                         startupNotice_.clear();
                                     }
                                 }));
        if (parts_.overlays)
            parts_.overlays->badge().setOffline(false);
        return;
    }
    if (offlineTimer_.active())
        return; // a state change while pending does not re-arm it
    auto fire = guarded([this] {
        // The state is read when the timer fires, not when it was set. A session that is back
        // online or was stopped on purpose shows no badge.
        const ConnState now = connState();
        if (now != ConnState::Online && now != ConnState::Stopped && parts_.overlays)
            parts_.overlays->badge().setOffline(true);
    });
    offlineTimer_.start(kOfflineDelayMs, fire);
}

void ScreenApp::handleConfig(const QJsonObject& message) {
    // Whatever is applied is stored, and read again at every start: a document whose stored
    // form would be huge is refused before anything happens, and the content shown stays.
    if (const auto why = refusedContent(message)) {
        log::warn(QStringLiteral("[app] configuration refused: ") + *why);
        sendError(QStringLiteral("configuration refused: ") + *why);
        return;
    }
    const ContentConfig content = ContentConfig::fromMessage(message);
    // The newest configuration wins. A refused message has returned above, so it does not disturb
    // a download under way.
    if (updateAbort_)
        updateAbort_->abort();
    AbortPtr token = AbortToken::make();
    updateAbort_ = token;
    const std::vector<MediaItem> items = MediaItem::listFrom(content.media);
    ProgressView* progress = parts_.overlays ? &parts_.overlays->progress() : nullptr;

    downloadingItems_ = items; // their files may arrive before the content is stored
    // Works without overlays, as `progress` is then null. If the download fails, nothing is stored
    // and the scene on the stage stays.
    downloadMedia(mediaCache_.get(), items, token, progress, parts_.timers,
                  guarded([this](const QString& text) { sendError(text); }),
                  guarded([this, token, content, items](bool ok) {
                      // Aborted means superseded: nothing of it is stored or shown.
                      if (ok && !token->aborted())
                          storeContent(token, content, items);
                  }));
}

void ScreenApp::storeContent(const AbortPtr& token, const ContentConfig& content,
                             const std::vector<MediaItem>& items) {
    // Clears the download state only if it still belongs to this update, so that a later one keeps
    // its token and its list of files.
    if (updateAbort_ == token) {
        updateAbort_.reset();
        downloadingItems_.clear();
    }
    if (parts_.overlays) {
        parts_.overlays->notice().hide();
        parts_.overlays->video().close(); // an open image viewer stays
    }
    // Content is stored first and shown second: lastConfig_ changes only after the write
    // succeeded. When the write fails, the old scene stays and the server is told.
    auto stored = guarded([this, content, items](Result<Done> r) {
        if (!r.ok()) {
            reportUnhandled(QStringLiteral("cannot store the content: ") + r.error());
            return;
        }
        lastConfig_ = content;
        mediaCache_->buildSrcMap(items, guarded([this, content](auto pairs) {
                                     srcMap_ = toSrcMap(pairs);
                                     showContent(content);
                                 }));
    });
    store_->set(kLastConfigKey, content.toJson(), stored);
}

// Raising the number before the build makes every earlier build outdated, the cached one included.
// Pruning waits until this build has finished.
void ScreenApp::showContent(const ContentConfig& content) {
    const quint64 number = ++configSeq_;
    rebuildScene(content.data, number, guarded([this, number] { pruneFor(number); }));
}

void ScreenApp::pruneFor(quint64 number) {
    // A superseded build prunes nothing: the newer content's files may already be stored.
    if (number != configSeq_ || !lastConfig_)
        return;
    // Keep what the stored content names, and what a download under way has fetched so far.
    std::vector<MediaItem> keep = MediaItem::listFrom(lastConfig_->media);
    // A newer download may be running while this content goes live; without its items the prune
    // could delete files it has just fetched.
    keep.insert(keep.end(), downloadingItems_.begin(), downloadingItems_.end());
    mediaCache_->prune(keep, [](int) {});
}

// `building` tells whether the cached scene gets another try. The count appears only in the text
// for a skipped scene.
void ScreenApp::noteUnfinishedStarts(int unfinished, bool building) {
    const QString text =
        building
            ? QStringLiteral("the cached scene did not go live in the previous run")
            : QStringLiteral("the cached scene did not go live in %1 runs in a row: it is skipped until new "
                             "content goes live")
                  .arg(unfinished);
    log::warn(QStringLiteral("[app] ") + text);
    startupNotice_ = text; // told to the server once the session is online
}

void ScreenApp::renderFromCache(quint64 number) {
    // The start record answers later, and by then a configuration from the session may have taken
    // a higher number.
    if (!lastConfig_ || configSeq_ != number)
        return;
    const std::vector<MediaItem> items = MediaItem::listFrom(lastConfig_->media);
    // `data` is copied into the callback because lastConfig_ can be replaced while the map is
    // being built.
    mediaCache_->buildSrcMap(items, guarded([this, number, data = lastConfig_->data](auto pairs) {
                                 // A newer configuration may have set its own map meanwhile; it must keep it.
                                 if (configSeq_ != number)
                                     return;
                                 srcMap_ = toSrcMap(pairs);
                                 // No prune follows a cached build, since it brought no new files.
                                 rebuildScene(data, number, {});
                             }));
}

// Builds the scene for `number` from `data` and the current srcMap_. The old scene is destroyed
// before the new one is built. `done` runs at the end whether the build went live, was superseded
// or failed, so it must check the number itself, as pruneFor does.
void ScreenApp::rebuildScene(const QJsonObject& data, quint64 number, std::function<void()> done) {
    const scene::SrcMap map = srcMap_;
    popupMap_ = map;
    // An open viewer stays open and finds its pictures through the new map.
    if (parts_.overlays) {
        parts_.overlays->popup().setTextureCache(parts_.stage.textures);
        parts_.overlays->popup().setResolver(
            [this, alive = lifetime_.token()](const QJsonValue& id) -> std::optional<QString> {
                // Returns a value and so cannot go through guarded; after the controller's end it
                // finds nothing.
                if (alive.expired())
                    return std::nullopt;
                return resolveSrc(id);
            });
    }
    if (scene_) {
        scene_->destroy();
        scene_.reset();
    }
    // Entries of scenes that no longer exist are dropped here, so the list does not grow with each
    // rebuild.
    std::erase_if(building_, [](const std::weak_ptr<scene::Scene>& w) { return w.expired(); });

    scene::SceneDeps deps;
    deps.srcMap = map;
    deps.openPopup = guarded([this](const scene::PopupSpec& popup, const QJsonValue& id) {
        if (parts_.overlays)
            parts_.overlays->popup().open(popup.image_ids, id, popup.title, popup.desc);
    });
    deps.timers = parts_.timers;
    deps.openVideoPopup = guarded([this](const QString& source) {
        if (parts_.overlays)
            parts_.overlays->video().open(source);
    });
    deps.reportError = guarded([this](const QString& text) { sendError(text); });

    auto mounted = guarded([this, number, done](std::shared_ptr<scene::Scene> built) {
        if (!built->destroyed()) {
            // If build 4 finishes when configSeq_ is already 5, it is destroyed here and never
            // becomes scene_. Without this test a slow old build could replace newer content.
            if (configSeq_ != number) {
                built->destroy(); // a newer build started meanwhile
            } else {
                scene_ = built;
                // Any scene that goes live settles the start record, not just the cached one.
                if (startup_)
                    startup_->live();
                if (parts_.onSceneAttached)
                    parts_.onSceneAttached(number);
            }
        }
        if (done)
            done();
    });
    auto built = scene::Scene::build(parts_.stage, QJsonValue(data), std::move(deps), mounted);
    if (!built.ok()) {
        sendError(QStringLiteral("scene build failed: ") + built.error());
        log::error(QStringLiteral("[app] scene build failed: ") + built.error());
        if (done)
            done();
        return;
    }
    // Only a scene that is still mounting is noted, so that the destructor can stop it; a finished
    // one is held by scene_ or already destroyed.
    if (built.value()->mounting())
        building_.push_back(built.value());
}

void ScreenApp::onResize() {
    auto fire = guarded([this] {
        // Checked when the timer fires: the scene is rebuilt from the content and notice state of
        // that moment. The source map is reused, so a resize neither downloads nor stores
        // anything.
        if (!lastConfig_ || (parts_.overlays && parts_.overlays->notice().visible()))
            return;
        const quint64 number = ++configSeq_;
        rebuildScene(lastConfig_->data, number, {});
    });
    resizeTimer_.start(kResizeDebounceMs, fire);
}

void ScreenApp::applyConfig(const ScreenConfig& config) {
    // A new record rather than a change in place: logins begun for the old one fail their identity
    // test from here on.
    config_ = std::make_shared<ScreenConfig>(config);
    if (!store_)
        return; // not booted: there is nothing to apply it to yet
    // The session restarts once the store has answered, even with an error: the new settings then
    // still hold for this run.
    store_->set(kConfigKey, config.toJson(), guarded([this](Result<Done> stored) {
                    if (!stored.ok())
                        reportUnhandled(QStringLiteral("cannot store the connection settings: ") +
                                        stored.error());
                    if (parts_.overlays)
                        parts_.overlays->notice().hide();
                    startSocket();
                }));
}

// Without settings the panel opens at once and without a password, as there is no server to check
// one against. Otherwise the password is tested by a login with the current settings.
void ScreenApp::onHotzone() {
    if (panel_->isOpen())
        return;
    if (!config_) {
        panel_->open(std::nullopt, false);
        return;
    }
    // Copied because the settings may change while the prompt is open; the login uses those in
    // force when it appeared.
    const ScreenConfig current = *config_;
    panel_->openPasswordPrompt(guarded([this, current](const QString& password, PanelView::Verdict verdict) {
        login(current.server, current.code, password, guarded([this, verdict](Result<QString> token) {
                  if (!token.ok()) {
                      verdict(token.error());
                      return;
                  }
                  // The token of this login is not kept; a prompt cancelled meanwhile opens nothing.
                  if (verdict(std::nullopt) && !panel_->isOpen())
                      panel_->open(config(), true);
              }));
    }));
}

void ScreenApp::login(const ServerAddress& server, const QString& code, const QString& password,
                      Callback<QString> done) {
    // An accepted request is not enough: a missing or non-text screen_token reads as an empty
    // string and is passed on as a failure.
    api_->screenLogin(server, code, password, guarded([done](ApiOutcome o) {
                          if (!o.ok) {
                              done(fail(o.error.message));
                              return;
                          }
                          const QString token =
                              o.data.toObject().value(QLatin1String("screen_token")).toString();
                          if (token.isEmpty())
                              done(fail(QStringLiteral("no screen_token in the answer")));
                          else
                              done(token);
                      }));
}

// A failure is both reported to the server and handed to the caller. `done` is called without a
// test, so it must not be empty, unlike in clearCache.
void ScreenApp::cacheUsage(Callback<CacheUsage> done) {
    mediaCache_->usage(guarded([this, done](Result<CacheUsage> r) {
        if (!r.ok())
            reportUnhandled(QStringLiteral("cache usage: ") + r.error());
        done(std::move(r));
    }));
}

void ScreenApp::clearCache(Callback<Done> done) {
    mediaCache_->clear(guarded([this, done](Result<Done> r) {
        if (!r.ok())
            reportUnhandled(QStringLiteral("cache clearing: ") + r.error());
        if (done)
            done(std::move(r));
    }));
}

void ScreenApp::exitApp() {
    if (parts_.services.commands)
        parts_.services.commands->exit_app();
}

// Takes effect at once, while the write follows later; if it fails, the choice lasts for this run.
// A value set before boot has loaded the settings is replaced by the stored one.
void ScreenApp::setShowOfflineBadge(bool on) {
    showOfflineBadge_ = on;
    if (parts_.overlays)
        parts_.overlays->badge().setEnabled(on);
    if (!store_)
        return;
    store_->set(kBadgeKey, on, guarded([this](Result<Done> stored) {
                    if (!stored.ok())
                        reportUnhandled(QStringLiteral("cannot store the badge setting: ") + stored.error());
                }));
}

// Without host commands the answer is false, the same as for autostart turned off.
bool ScreenApp::getAutostart() {
    return parts_.services.commands && parts_.services.commands->autostart_enabled();
}

Result<Done> ScreenApp::setAutostart(bool on) {
    // A failed write means the screen will not come back after a power cut: said, not dropped.
    Result<Done> r = parts_.services.commands ? parts_.services.commands->set_autostart(on)
                                              : Result<Done>(fail(QStringLiteral("not available here")));
    if (!r.ok())
        reportUnhandled(QStringLiteral("cannot %1 autostart: %2")
                            .arg(on ? QStringLiteral("turn on") : QStringLiteral("turn off"), r.error()));
    return r;
}

// Looks in the map of the build begun last, so pictures in an open viewer follow the newest
// content.
std::optional<QString> ScreenApp::resolveSrc(const QJsonValue& id) const {
    return popupMap_.find(id);
}

// For exceptions caught by guarded and errors handed in from outside, such as QML warnings. Logged
// first, because sendError drops the text while offline.
void ScreenApp::reportUncaught(const QString& message) {
    log::error(QStringLiteral("[app] ") + kUncaughtFaultPrefix + message);
    sendError(kUncaughtFaultPrefix + message);
}

// For operations that ended in an error result, such as a failed write; a prefix of its own sets
// them apart from uncaught faults.
void ScreenApp::reportUnhandled(const QString& message) {
    log::error(QStringLiteral("[app] ") + kUnhandledFailurePrefix + message);
    sendError(kUnhandledFailurePrefix + message);
}

// Writes nothing to the local log, so a caller that needs a lasting trace must log the text
// itself.
void ScreenApp::sendError(const QString& text) {
    // Dropped while the session is not online, never queued.
    if (socket_ && socket_->state() == ConnState::Online)
        socket_->sendLog(QStringLiteral("error"), text);
}

} // namespace panoply
