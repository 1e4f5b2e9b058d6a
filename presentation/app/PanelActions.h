#pragma once
// What the configuration panel's form and buttons do: log in, store and apply the settings,
// tell the session state and the content version, count and clear the media cache, turn the
// offline badge and login autostart on and off, check for and install an update, exit.

#include "ConfigPanel.h"
#include "Guard.h"
#include "HostServices.h"

#include <QObject>

namespace panoply::overlay {
class OfflineBadge;
}

namespace panoply {

class ContentPipeline;
class SessionController;
class SettingsStore;

class PanelActions : public overlay::PanelBackend {
public:
    // What the panel's actions need of the controller.
    class Host {
    public:
        virtual ~Host() = default;
        // The settings a login took: stored, and the session started with them.
        virtual void applyConfig(const ScreenConfig& config) = 0;
        // A failure nothing else reports.
        virtual void reportUnhandled(const QString& text) = 0;
    };

    struct Parts {
        ServerApi* api = nullptr;
        ContentPipeline* pipeline = nullptr;
        SessionController* session = nullptr;
        HostServices services;
        overlay::OfflineBadge* badge = nullptr; // none without overlays
        Host* host = nullptr;
        Guard::Report onFault;
    };

    explicit PanelActions(Parts parts);
    ~PanelActions() override;

    // The settings are read: the badge's setting is taken from them.
    void settingsLoaded();
    // Where later changes of it are stored, from the moment the settings are open.
    void setStore(SettingsStore* store) { store_ = store; }

    void login(const ServerAddress& server, const QString& code, const QString& password,
               Callback<QString> token) override;
    void saveConfig(const ScreenConfig& config) override;
    State state() const override;
    void cacheUsage(Callback<CacheUsage> done) override;
    void clearCache(Callback<Done> done) override;
    void exitApp() override;
    bool showOfflineBadge() const override { return showOfflineBadge_; }
    void setShowOfflineBadge(bool on) override;
    // The host commands answer at once; the panel takes them as the later answers they may be.
    void autostart(std::function<void(bool)> done) override;
    void setAutostart(bool on, Callback<Done> done) override;
    void updateApp(Progress progress, std::function<void(overlay::UpdateOutcome)> done) override;

    // The host command's answer now; a failure is reported as well.
    Result<Done> setAutostartNow(bool on);

private:
    Parts parts_;
    Guard guard_;
    SettingsStore* store_ = nullptr;
    bool showOfflineBadge_ = true;
    QObject queue_; // later answers come through the event loop, and die with this object
};

} // namespace panoply
