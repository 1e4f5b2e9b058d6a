#include "ScreenApp.h"

#include <QDateTime>
#include <QJsonArray>
#include <QQuickWindow>
#include <QScreen>

#include "Log.h"
#include "NetworkAccess.h"
#include "Overlays.h"
#include "StartupGuard.h"

namespace panoply {

namespace {

const QString kSettingsFile = QStringLiteral("settings.json");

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
    void openPasswordPrompt(std::function<void(const QString&, Verdict)>) override {
        log::warn(log::Area::App, QStringLiteral("password prompt asked for; no overlays to show it on"));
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
    overlay::OverlayLayer* layer_;
};

// The overlay layer's notices, badge, progress bar and viewers.
class LayerOverlays : public ScreenOverlays {
public:
    explicit LayerOverlays(overlay::OverlayLayer* layer) : layer_(layer) {}
    ProgressView* progress() override { return &layer_->progress(); }
    overlay::OfflineBadge* badge() override { return &layer_->badge(); }
    void wire(PanelActions* actions, std::function<void()> onHotzone, stage::TextureCache* textures,
              std::function<std::optional<QString>(const QJsonValue&)> resolve) override {
        layer_->panel().setBackend(actions);
        layer_->hotzone().setCallback(std::move(onHotzone));
        layer_->popup().setTextureCache(textures);
        layer_->popup().setResolver(std::move(resolve));
    }
    void unwire() override {
        layer_->panel().setBackend(nullptr);
        layer_->hotzone().setCallback({});
        layer_->popup().setResolver({});
    }
    void hideNotice() override { layer_->notice().hide(); }
    bool noticeShown() const override { return layer_->notice().visible(); }
    void showKick(const QString& reason, std::function<void()> onRejoin) override {
        layer_->notice().showKick(reason, std::move(onRejoin));
    }
    void setOffline(bool offline) override { layer_->badge().setOffline(offline); }
    void openPopup(const scene::PopupSpec& popup, const QJsonValue& fallbackId) override {
        layer_->popup().open(popup.image_ids, fallbackId, popup.title, popup.desc);
    }
    void openVideo(const QString& source) override { layer_->video().open(source); }
    void closeVideo() override { layer_->video().close(); }
    bool operatorOpen() const override { return layer_->panel().isOpen() || layer_->prompt() != nullptr; }

private:
    overlay::OverlayLayer* layer_;
};

std::unique_ptr<ScreenOverlays> overlaysOn(overlay::OverlayLayer* layer) {
    if (layer)
        return std::make_unique<LayerOverlays>(layer);
    return std::make_unique<ScreenOverlays>();
}

} // namespace

ScreenApp::ScreenApp(Parts parts)
    : parts_(std::move(parts)), guard_([this](const QString& m) { reportUncaught(m); }),
      overlays_(overlaysOn(parts_.overlays)), api_(parts_.services.http, parts_.timers),
      pipeline_({parts_.stage, parts_.services, parts_.timers, overlays_->progress(), this,
                 [this](const QString& m) { reportUncaught(m); }, parts_.tuneScene}),
      session_(
          {&api_, parts_.timers, parts_.windowInfo, this, [this](const QString& m) { reportUncaught(m); }}),
      actions_({&api_, &pipeline_, &session_, parts_.services, overlays_->badge(), this,
                [this](const QString& m) { reportUncaught(m); }}) {
    // The overlays themselves were created by the overlay layer in their stacking order.
    if (parts_.panel)
        panel_ = std::move(parts_.panel);
    else if (parts_.overlays)
        panel_ = std::make_unique<OverlayPanel>(parts_.overlays);
    else
        panel_ = std::make_unique<PanelPlaceholder>();
    if (parts_.window)
        parts_.window->installEventFilter(this);
    status_ = std::make_unique<StatusReport>(StatusReport::Parts{
        parts_.timers, parts_.services.status, [this](const QByteArray& json) { session_.send(json); },
        [this] { return presentationStatus(); }, [this](const QString& m) { reportUncaught(m); },
        [this] { return config_ ? QStringList{config_->password, config_->screen_token} : QStringList(); }});
    screenshots_ = std::make_unique<Screenshots>(Screenshots::Parts{
        parts_.window, parts_.timers,
        [this] { return panel_->isOpen() || overlays_->operatorOpen(); },
        [this](const QByteArray& json) { session_.send(json); }});
    // An open viewer finds its pictures through the map of the scene built last.
    overlays_->wire(&actions_, guard_([this] { onHotzone(); }), parts_.stage.textures,
                    [this, alive = guard_.token()](const QJsonValue& id) -> std::optional<QString> {
                        if (alive.expired())
                            return std::nullopt;
                        return pipeline_.resolveSrc(id);
                    });
}

ScreenApp::~ScreenApp() {
    guard_.end(); // nothing below may call back into this controller
    overlays_->unwire(); // the overlays outlive this controller by a moment
}

// Hands out a copy. The shared record stays inside, because its identity tells a running login
// whether the settings have been replaced.
std::optional<ScreenConfig> ScreenApp::config() const {
    if (!config_)
        return std::nullopt;
    return *config_;
}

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
    pipeline_.setStore(store_.get());
    actions_.setStore(store_.get());
    store_->load(guard_([this, done] {
        // Before anything goes on the network: through the PC's proxy unless the settings say not.
        net::setUseSystemProxy(store_->flag(stored::kUseSystemProxy));
        if (!net::usesSystemProxy())
            log::info(log::Area::App, QStringLiteral("network: the system's proxy settings are not used"));
        actions_.settingsLoaded();
        if (auto c = ScreenConfig::fromJson(store_->get(stored::kConfig)))
            config_ = std::make_shared<ScreenConfig>(*c);
        pipeline_.setStored(ContentConfig::fromJson(store_->get(stored::kLastConfig)),
                            ContentConfig::fromJson(store_->get(stored::kLastLive)));

        if (!config_) {
            // No session and no scene, even when content is stored: the screen is not set up.
            panel_->open(std::nullopt, false);
            done(Done{});
            return;
        }
        // The cached build takes its generation first, so the session's first configuration
        // always supersedes it.
        if (pipeline_.lastConfig()) {
            const quint64 generation = pipeline_.nextGeneration();
            auto record = parts_.services.store->open(StartupGuard::kFileName);
            if (record.ok()) {
                startup_ = std::make_unique<StartupGuard>(record.value());
                startup_->begin(guard_([this, generation](int unfinished, bool build) {
                    if (unfinished > 0)
                        noteUnfinishedStarts(unfinished, build);
                    if (build)
                        pipeline_.renderStored(generation);
                }));
            } else {
                pipeline_.renderStored(generation);
            }
        }
        session_.start(config_, store_.get());
        done(Done{});
    }));
}

void ScreenApp::noteUnfinishedStarts(int unfinished, bool building) {
    const QString text =
        building
            ? QStringLiteral("the cached scene did not go live in the previous run")
            : QStringLiteral("the cached scene did not go live in %1 runs in a row: it is skipped until new "
                             "content goes live")
                  .arg(unfinished);
    log::warn(log::Area::App, QStringLiteral("") + text);
    session_.tellWhenOnline(text);
}

void ScreenApp::applyConfig(const ScreenConfig& config) {
    config_ = std::make_shared<ScreenConfig>(config);
    if (!store_)
        return; // not booted: there is nothing to apply it to yet
    store_->set(stored::kConfig.name, config.toJson(), guard_([this](Result<Done> stored) {
                    if (!stored.ok())
                        reportUnhandled(QStringLiteral("cannot store the connection settings: ") +
                                        stored.error());
                    overlays_->hideNotice();
                    session_.start(config_, store_.get());
                }));
}

void ScreenApp::onHotzone() {
    if (panel_->isOpen())
        return;
    if (!config_) {
        panel_->open(std::nullopt, false);
        return;
    }
    const ScreenConfig current = *config_;
    panel_->openPasswordPrompt(guard_([this, current](const QString& password, PanelView::Verdict verdict) {
        actions_.login(current.server, current.code, password, guard_([this, verdict](Result<QString> token) {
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

// --- what the pipeline asks ---------------------------------------------------------------------

void ScreenApp::contentArriving() {
    overlays_->hideNotice();
    overlays_->closeVideo(); // an open image viewer stays
}

bool ScreenApp::holdRebuilds() const {
    return overlays_->noticeShown();
}

void ScreenApp::openPopup(const scene::PopupSpec& popup, const QJsonValue& fallbackId) {
    overlays_->openPopup(popup, fallbackId);
}

void ScreenApp::openVideoPopup(const QString& source) {
    overlays_->openVideo(source);
}

void ScreenApp::displayPower(bool on) {
    if (parts_.services.display)
        parts_.services.display->setDisplayOn(on);
}

bool ScreenApp::eventFilter(QObject* watched, QEvent* event) {
    // A touch or a press while the schedule has the display off lights it for a while, so that
    // an operator can reach the panel; the press itself goes on as usual.
    const auto type = event->type();
    if (type == QEvent::TouchBegin || type == QEvent::MouseButtonPress || type == QEvent::KeyPress)
        pipeline_.wake();
    return QObject::eventFilter(watched, event);
}

void ScreenApp::sceneAttached(quint64 generation) {
    if (startup_)
        startup_->live();
    // Looked at once the pipeline has taken what this attach shows.
    parts_.timers->start(0, guard_([this] {
                             const schedule::Choice& c = pipeline_.shownChoice();
                             const QString key =
                                 QStringLiteral("%1/%2/%3").arg(pipeline_.contentVersion()).arg(c.entry).arg(c.power);
                             if (key != shownKey_) {
                                 shownKey_ = key;
                                 shownSince_ = parts_.timers->wallNow();
                                 status_->showingChanged();
                             }
                         }));
    if (parts_.onSceneAttached)
        parts_.onSceneAttached(generation);
}

// --- what the session asks ---------------------------------------------------------------------

void ScreenApp::reloadRequested() {
    if (parts_.reload)
        parts_.reload();
}

void ScreenApp::kicked(const QString& reason) {
    overlays_->showKick(reason, guard_([this] {
                            overlays_->hideNotice();
                            session_.rejoin();
                        }));
}

void ScreenApp::showOffline(bool offline) {
    overlays_->setOffline(offline);
}

void ScreenApp::screenshotRequested(const QJsonValue& id, const QJsonValue& maxWidth) {
    screenshots_->request(id, maxWidth);
}

void ScreenApp::stateChanged(ConnState state) {
    panel_->refreshInfo();
    emit connectionStateChanged();
    if (state == ConnState::Online) // after the hello, which follows this report
        parts_.timers->start(0, guard_([this] {
                                 if (session_.state() == ConnState::Online)
                                     status_->online();
                             }));
    else
        status_->offline();
}

QJsonObject ScreenApp::presentationStatus() {
    QJsonObject out;
    const schedule::Choice& choice = pipeline_.shownChoice();
    const auto& shown = pipeline_.lastConfig();
    auto entryId = [&](const schedule::Choice& c) -> QJsonValue {
        if (c.power)
            return QStringLiteral("display off");
        if (c.entry < 0 || !shown)
            return QJsonValue::Null; // the document's own scene
        return c.entryId;
    };
    auto at = [](qint64 ms) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
        return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
    };
    QJsonObject showing{{QStringLiteral("version"), pipeline_.contentVersion()}};
    if (shown && !shown->schedule.isEmpty()) {
        showing.insert(QStringLiteral("entry"), entryId(choice));
        if (choice.next >= 0) {
            const schedule::Choice then = pipeline_.choiceAt(choice.next);
            showing.insert(QStringLiteral("next"), QJsonObject{{QStringLiteral("at"), at(choice.next)},
                                                               {QStringLiteral("entry"), entryId(then)}});
        }
    }
    if (shownSince_ > 0)
        showing.insert(QStringLiteral("since"), at(shownSince_));
    out.insert(QStringLiteral("showing"), showing);
    const WindowInfo win = parts_.windowInfo ? parts_.windowInfo() : WindowInfo{};
    QJsonObject display{{QStringLiteral("width"), win.width},
                        {QStringLiteral("height"), win.height},
                        {QStringLiteral("dpr"), win.dpr},
                        {QStringLiteral("on"), !pipeline_.displayOff()}};
    if (parts_.window && parts_.window->screen())
        display.insert(QStringLiteral("screen"), parts_.window->screen()->name());
    out.insert(QStringLiteral("display"), display);
    out.insert(QStringLiteral("clock"), QJsonObject{{QStringLiteral("offset_ms"), double(pipeline_.clockOffset())},
                                                    {QStringLiteral("trusted"), pipeline_.trustedNow().has_value()}});
    return out;
}

// --- faults --------------------------------------------------------------------------------------

void ScreenApp::reportUncaught(const QString& message) {
    log::error(log::Area::App, QStringLiteral("") + kUncaughtFaultPrefix + message);
    session_.sendError(kUncaughtFaultPrefix + message);
}

void ScreenApp::reportUnhandled(const QString& message) {
    log::error(log::Area::App, QStringLiteral("") + kUnhandledFailurePrefix + message);
    session_.sendError(kUnhandledFailurePrefix + message);
}

} // namespace panoply
