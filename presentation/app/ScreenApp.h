#pragma once
// The presentation's controller: reads the settings, shows the cached content at once and starts
// the session, and wires its three parts together and to the overlays: the content pipeline
// (pushes to scenes), the session controller (the server's session, the badge, the kick notice)
// and the panel's actions (what the configuration panel does). It also opens the panel: at the
// first start, and after the corner's five taps and the screen password.

#include "ContentPipeline.h"
#include "Guard.h"
#include "HostServices.h"
#include "PanelActions.h"
#include "SceneTypes.h"
#include "Screenshots.h"
#include "StatusReport.h"
#include "ScreenSocket.h"
#include "ServerApi.h"
#include "SessionController.h"
#include "SettingsStore.h"
#include "Timers.h"

#include <QObject>

#include <memory>
#include <optional>

namespace panoply::overlay {
class OfflineBadge;
class OverlayLayer;
} // namespace panoply::overlay

namespace panoply::stage {
class TextureCache;
}

namespace panoply {

class StartupGuard;

// What the controller asks of the configuration panel and its password prompt. The panel
// overlay implements it; until it exists, a placeholder notes in the log that it was asked for.
class PanelView {
public:
    virtual ~PanelView() = default;
    virtual bool isOpen() const = 0;
    // `config` none: the first-start form.
    virtual void open(const std::optional<ScreenConfig>& config, bool closable) = 0;
    // Re-reads connection state and content version; nothing while closed.
    virtual void refreshInfo() = 0;
    // `verify` logs in with the typed password and answers with none (accepted) or an error text;
    // the answer says whether the prompt was still waiting for it (not cancelled meanwhile).
    using Verdict = std::function<bool(std::optional<QString> error)>;
    virtual void openPasswordPrompt(std::function<void(const QString& password, Verdict)> verify) = 0;
};

// What the controller shows on the overlays besides the panel. Its own members are the null
// object: without an overlay layer (headless use) nothing is shown, and nothing is asked of it.
class ScreenOverlays {
public:
    virtual ~ScreenOverlays() = default;
    virtual ProgressView* progress() { return nullptr; }
    virtual overlay::OfflineBadge* badge() { return nullptr; }
    // The panel's backend, the corner's taps and the image viewer's pictures; undone by `unwire`.
    virtual void wire(PanelActions*, std::function<void()> /*onHotzone*/, stage::TextureCache*,
                      std::function<std::optional<QString>(const QJsonValue&)> /*resolve*/) {}
    virtual void unwire() {}
    virtual void hideNotice() {}
    virtual bool noticeShown() const { return false; }
    virtual void showKick(const QString& /*reason*/, std::function<void()> /*onRejoin*/) {}
    virtual void setOffline(bool) {}
    virtual void openPopup(const scene::PopupSpec&, const QJsonValue& /*fallbackId*/) {}
    virtual void openVideo(const QString& /*source*/) {}
    virtual void closeVideo() {}
    // The operator's panel, its password prompt or the on-screen keyboard is open.
    virtual bool operatorOpen() const { return false; }
};

// The two kinds of fault that nothing else reports go to the server with these prefixes.
inline const QString kUncaughtFaultPrefix = QStringLiteral("uncaught fault: ");
inline const QString kUnhandledFailurePrefix = QStringLiteral("unhandled failure: ");

class ScreenApp : public QObject,
                  private ContentPipeline::Host,
                  private SessionController::Host,
                  private PanelActions::Host {
    Q_OBJECT
public:
    struct Parts {
        scene::StageApp stage;
        overlay::OverlayLayer* overlays = nullptr;
        HostServices services;
        Timers* timers = nullptr;
        std::function<void()> reload;           // the presentation reload
        std::unique_ptr<PanelView> panel;       // a placeholder when not given
        std::function<WindowInfo()> windowInfo; // for the session's hello
        std::function<void(quint64 generation)> onSceneAttached;
        QQuickWindow* window = nullptr; // for pictures of the screen
        std::function<void(scene::SceneDeps&)> tuneScene; // see ContentPipeline::Parts
    };

    explicit ScreenApp(Parts parts);
    ~ScreenApp() override;
    ScreenApp(const ScreenApp&) = delete;
    ScreenApp& operator=(const ScreenApp&) = delete;

    // Reads the settings and starts the cached scene and the session; `done` once that has
    // been started, or with the reason it could not be.
    void boot(Callback<Done> done);
    // What the host wants the server to know (the graphics API it fell back to), sent as an
    // error log once the session is online.
    void tellServer(const QString& text, std::function<void()> sent = {}) {
        session_.tellWhenOnline(text, std::move(sent));
    }
    // Settings from the panel: stored, and the session started anew with them.
    void applyConfig(const ScreenConfig& config) override;
    void onResize() { pipeline_.onResize(); }
    // The corner's five taps.
    void onHotzone();

    // The fault hooks: both go to the session as "error" logs.
    void reportUncaught(const QString& message);
    void reportUnhandled(const QString& message) override;

    ContentPipeline& pipeline() { return pipeline_; }
    SessionController& session() { return session_; }
    PanelActions& actions() { return actions_; }
    PanelView& panel() { return *panel_; }
    std::optional<ScreenConfig> config() const;

signals:
    void connectionStateChanged();

private:
    // ContentPipeline::Host
    void reportError(const QString& text) override { session_.sendError(text); }
    void contentArriving() override;
    bool holdRebuilds() const override;
    void openPopup(const scene::PopupSpec& popup, const QJsonValue& fallbackId) override;
    void openVideoPopup(const QString& source) override;
    void sceneAttached(quint64 generation) override;
    void displayPower(bool on) override;
    // SessionController::Host
    double contentVersion() const override { return pipeline_.contentVersion(); }
    std::shared_ptr<ScreenConfig> currentConfig() const override { return config_; }
    void configReceived(const QJsonObject& message) override { pipeline_.handleConfig(message); }
    void reloadRequested() override;
    void kicked(const QString& reason) override;
    void showOffline(bool offline) override;
    void stateChanged(ConnState state) override;
    void screenshotRequested(const QJsonValue& id, const QJsonValue& maxWidth) override;
    void serverClock(qint64 offsetMs) override { pipeline_.setClockOffset(offsetMs); }
    void statusRequested(const QJsonValue& id) override { status_->statusRequested(id); }
    void logsRequested(const QJsonObject& cmd) override { status_->logsRequested(cmd); }
    // The status's "showing", "display" and "clock".
    QJsonObject presentationStatus();
    bool eventFilter(QObject* watched, QEvent* event) override;

    void noteUnfinishedStarts(int unfinished, bool building);

    Parts parts_;
    Guard guard_;
    std::unique_ptr<ScreenOverlays> overlays_; // the null one without an overlay layer
    std::unique_ptr<SettingsStore> store_;
    std::shared_ptr<ScreenConfig> config_; // shared with the session's address provider
    ServerApi api_;
    ContentPipeline pipeline_;
    SessionController session_;
    PanelActions actions_;
    std::unique_ptr<PanelView> panel_;
    std::unique_ptr<StartupGuard> startup_;
    std::unique_ptr<Screenshots> screenshots_;
    std::unique_ptr<StatusReport> status_;
    QString shownKey_;       // what the screen showed at the last look: version, entry, power
    qint64 shownSince_ = 0;  // since when (wall clock)
};

} // namespace panoply
