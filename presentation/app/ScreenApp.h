#pragma once
// The presentation's controller: reads the settings, shows the cached content at once, keeps
// the session with the content server, turns every pushed configuration into a new scene once
// its media are stored, and drives the status overlays from the connection state.

#include "AbortToken.h"
#include "ConfigPanel.h"
#include "HostServices.h"
#include "Lifetime.h"
#include "MediaCache.h"
#include "SceneTypes.h"
#include "ScreenSocket.h"
#include "ServerApi.h"
#include "SettingsStore.h"
#include "Timers.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace panoply::scene {
class Scene;
}
namespace panoply::overlay {
class OverlayLayer;
}

namespace panoply {

class StartupGuard;

// The content now applied, as stored under "last_config".
struct ContentConfig {
    double version = 0; // 0: no content
    QJsonObject data;
    QJsonArray media;
    static std::optional<ContentConfig> fromJson(const QJsonValue& v);
    static ContentConfig fromMessage(const QJsonObject& message);
    QJsonObject toJson() const;
};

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

// The two kinds of fault that nothing else reports go to the server with these prefixes.
inline const QString kUncaughtFaultPrefix = QStringLiteral("uncaught fault: ");
inline const QString kUnhandledFailurePrefix = QStringLiteral("unhandled failure: ");

// Why a configuration message must not be applied (nesting, stored size), or none.
std::optional<QString> refusedContent(const QJsonObject& message);

class ScreenApp : public QObject {
    Q_OBJECT
public:
    static constexpr int kOfflineDelayMs = 3000;
    static constexpr int kResizeDebounceMs = 300;
    // Content beyond these is refused: it would be stored and read again at every start.
    static constexpr int kMaxContentDepth = 64;
    static constexpr qint64 kMaxStoredBytes = 64ll << 20;

    struct Parts {
        scene::StageApp stage;
        overlay::OverlayLayer* overlays = nullptr;
        HostServices services;
        Timers* timers = nullptr;
        std::function<void()> reload;           // the presentation reload
        std::unique_ptr<PanelView> panel;       // a placeholder when not given
        std::function<WindowInfo()> windowInfo; // for the session's hello
        std::function<void(quint64 generation)> onSceneAttached;
    };

    explicit ScreenApp(Parts parts);
    ~ScreenApp();
    ScreenApp(const ScreenApp&) = delete;
    ScreenApp& operator=(const ScreenApp&) = delete;

    // Reads the settings and starts the cached scene and the session; `done` once that has
    // been started, or with the reason it could not be.
    void boot(Callback<Done> done);
    void startSocket();
    void onConnState(ConnState state);
    void handleConfig(const QJsonObject& message);
    // Builds the stored content under the generation `number` taken for it, unless a newer
    // one was taken meanwhile.
    void renderFromCache(quint64 number);
    void onResize();
    void applyConfig(const ScreenConfig& config);
    void onHotzone();

    // For the panel.
    void login(const ServerAddress& server, const QString& code, const QString& password,
               Callback<QString> done);
    ConnState connState() const;
    QString connectionState() const { return connStateName(connState()); }
    QString connectionStateText() const { return connStateDisplay(connState()); }
    double contentVersion() const { return lastConfig_ ? lastConfig_->version : 0; }
    void cacheUsage(Callback<CacheUsage> done);
    void clearCache(Callback<Done> done);
    void exitApp();
    bool showOfflineBadge() const { return showOfflineBadge_; }
    void setShowOfflineBadge(bool on);
    bool getAutostart();
    // Fails (reported as well) when the command could not change the setting.
    Result<Done> setAutostart(bool on);
    // The panel's "检查更新": checks, downloads, verifies and installs a signed release.
    void updateApp(overlay::ConfigPanel::Progress progress, std::function<void(overlay::UpdateOutcome)> done);

    // The fault hooks: both go to the session as "error" logs.
    void reportUncaught(const QString& message);
    void reportUnhandled(const QString& message);

signals:
    void connectionStateChanged();

public:
    // Read-outs for tests and tools.
    scene::Scene* scene() const { return scene_.get(); }
    ScreenSocket* socket() const { return socket_.get(); }
    quint64 configSeq() const { return configSeq_; }
    const std::optional<ContentConfig>& lastConfig() const { return lastConfig_; }
    std::optional<ScreenConfig> config() const;
    PanelView& panel() { return *panel_; }
    std::optional<QString> resolveSrc(const QJsonValue& id) const;

private:
    // The steps of handleConfig after the download.
    void storeContent(const AbortPtr& token, const ContentConfig& content,
                      const std::vector<MediaItem>& items);
    void showContent(const ContentConfig& content);
    void rebuildScene(const QJsonObject& data, quint64 number, std::function<void()> done);
    void pruneFor(quint64 number);
    void noteUnfinishedStarts(int unfinished, bool building);
    void sendError(const QString& text);
    void wirePanel(overlay::OverlayLayer& overlays);
    // Runs a continuation unless this controller is gone; a C++ exception becomes a fault report.
    template <typename F> auto guarded(F f);

    Parts parts_;
    std::unique_ptr<SettingsStore> store_;
    std::shared_ptr<ScreenConfig> config_; // shared with the session's address provider
    std::optional<ContentConfig> lastConfig_;
    std::unique_ptr<ServerApi> api_;
    std::unique_ptr<ScreenSocket> socket_;
    std::shared_ptr<scene::Scene> scene_;
    std::vector<std::weak_ptr<scene::Scene>> building_; // builds not yet attached
    scene::SrcMap srcMap_;
    scene::SrcMap popupMap_; // the map of the scene built last, for the image viewer
    std::unique_ptr<MediaFiles> mediaFiles_;
    std::unique_ptr<MediaCache> mediaCache_;
    std::unique_ptr<PanelView> panel_;
    bool showOfflineBadge_ = true;
    quint64 configSeq_ = 0;
    AbortPtr updateAbort_;
    std::vector<MediaItem> downloadingItems_; // of the download run under way
    std::unique_ptr<StartupGuard> startup_;
    QString startupNotice_;
    TimerSlot offlineTimer_;
    TimerSlot resizeTimer_;
    Lifetime lifetime_;
};

} // namespace panoply
