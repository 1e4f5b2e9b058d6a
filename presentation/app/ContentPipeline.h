#pragma once
// The road of one content push, from the message to the scene on the stage: refused when it
// would be too large to keep, its missing media downloaded (failed ones retried in passes), the
// content stored as "last_config", the source map built, the new scene built under a new
// generation behind the one shown, which it replaces in one frame once it is ready (a
// build a newer one overtook is destroyed without being shown), and the files no stored content
// names pruned. It also rebuilds the scene after a window resize and
// shows the stored content at start. Needs no view: the scene's popups, the notices and the
// progress bar are reached through `Host`.

#include "AbortToken.h"
#include "DownloadRun.h"
#include "Guard.h"
#include "HostServices.h"
#include "SceneTypes.h"
#include "Timers.h"

#include <QJsonArray>
#include <QJsonObject>

#include <memory>
#include <optional>
#include <vector>

namespace panoply::scene {
class Scene;
}

namespace panoply {

class SettingsStore;

// The content now applied, as stored under "last_config".
struct ContentConfig {
    double version = 0; // 0: no content
    QJsonObject data;
    QJsonArray media;
    static std::optional<ContentConfig> fromJson(const QJsonValue& v);
    static ContentConfig fromMessage(const QJsonObject& message);
    QJsonObject toJson() const;
    // Versions first: a deep comparison only where they match.
    bool operator==(const ContentConfig& o) const {
        return version == o.version && media == o.media && data == o.data;
    }
};

// Why a configuration message must not be applied (nesting, stored size), or none.
std::optional<QString> refusedContent(const QJsonObject& message);

class ContentPipeline {
public:
    static constexpr int kResizeDebounceMs = 300;
    // Content beyond these is refused: it would be stored and read again at every start.
    static constexpr int kMaxContentDepth = 64;
    static constexpr qint64 kMaxStoredBytes = 64ll << 20;

    // What the pipeline needs of the rest of the presentation.
    class Host {
    public:
        virtual ~Host() = default;
        // An error the server should know of (dropped while offline).
        virtual void reportError(const QString& text) = 0;
        // A failure nothing else reports (the content could not be stored).
        virtual void reportUnhandled(const QString& text) = 0;
        // New content is about to be shown: what belongs to the old one (a kick notice, the
        // video popup) goes.
        virtual void contentArriving() = 0;
        // A resize does not rebuild while this holds (a notice is up).
        virtual bool holdRebuilds() const = 0;
        virtual void openPopup(const scene::PopupSpec& popup, const QJsonValue& fallbackId) = 0;
        virtual void openVideoPopup(const QString& source) = 0;
        // The scene of `generation` is on the stage now.
        virtual void sceneAttached(quint64 generation) = 0;
    };

    struct Parts {
        scene::StageApp stage;
        HostServices services;
        Timers* timers = nullptr;
        ProgressView* progress = nullptr; // the download progress bar, if any
        Host* host = nullptr;
        Guard::Report onFault; // a C++ exception in a continuation
        // Last word on each build's deps (fuzzing fixes its random draws and video players).
        std::function<void(scene::SceneDeps&)> tuneScene;
    };

    explicit ContentPipeline(Parts parts);
    ~ContentPipeline();
    ContentPipeline(const ContentPipeline&) = delete;
    ContentPipeline& operator=(const ContentPipeline&) = delete;

    // Content from the settings, at start: kept as the content shown until newer arrives.
    // `live`: the last content that went live, when it is not `content` (kLastLive).
    void setStored(std::optional<ContentConfig> content, std::optional<ContentConfig> live = std::nullopt) {
        lastConfig_ = std::move(content);
        liveConfig_ = live ? std::move(live) : lastConfig_;
    }
    // Where the content is stored, from the moment the settings are open.
    void setStore(SettingsStore* store) { store_ = store; }
    // Takes the next generation for building the stored content (see `renderStored`).
    quint64 nextGeneration() { return ++generation_; }
    // Builds the stored content as `generation`, unless a newer one was taken meanwhile. When
    // its scene cannot be built, the last content that went live is shown instead.
    void renderStored(quint64 generation);
    // A "config.full" from the session.
    void handleConfig(const QJsonObject& message);
    // The window's size changed: the scene is rebuilt once it has kept still for a moment.
    void onResize();

    MediaCache& cache() { return *mediaCache_; }
    double contentVersion() const { return lastConfig_ ? lastConfig_->version : 0; }
    const std::optional<ContentConfig>& lastConfig() const { return lastConfig_; }
    const std::optional<ContentConfig>& liveConfig() const { return liveConfig_; }
    quint64 generation() const { return generation_; }
    scene::Scene* scene() const { return scene_.get(); }
    // The source of a media id by the map of the scene built last (the image viewer's pictures).
    std::optional<QString> resolveSrc(const QJsonValue& id) const { return srcMap_.find(id); }

private:
    void storeContent(const AbortPtr& token, const ContentConfig& content,
                      const std::vector<MediaItem>& items);
    // `items`: the media the built scene reads, kept while it is on the stage; `done` says
    // whether it went on the stage.
    void rebuildScene(const QJsonObject& data, quint64 generation, std::vector<MediaItem> items,
                      std::function<void(bool attached)> done);
    void pruneFor(quint64 generation);
    void renderContent(const ContentConfig& content, quint64 generation, bool orLive);
    // The scene of `content` went live: it is what a start falls back on from now.
    void wentLive(const ContentConfig& content);
    // What the content stored, the content last live and the scene shown name.
    std::vector<MediaItem> keptItems() const;

    Parts parts_;
    Guard guard_;
    SettingsStore* store_ = nullptr;
    std::unique_ptr<MediaFiles> mediaFiles_;
    std::unique_ptr<MediaCache> mediaCache_;
    std::optional<ContentConfig> lastConfig_;
    std::optional<ContentConfig> liveConfig_; // the last content whose scene went live
    std::vector<MediaItem> shownItems_; // what the scene on the stage reads
    quint64 generation_ = 0;
    std::shared_ptr<scene::Scene> scene_;
    std::vector<std::weak_ptr<scene::Scene>> building_; // builds not yet attached
    scene::SrcMap srcMap_; // of the scene built last; an open viewer finds its pictures in it too
    AbortPtr downloadAbort_;                  // the download run under way
    std::vector<MediaItem> downloadingItems_; // its items: their files may land before it is stored
    TimerSlot resizeTimer_;
    struct Storing {
        ContentConfig content;
        std::vector<MediaItem> items;
    };
    std::optional<Storing> storing_; // the newest content, while its write runs
    quint64 storeSeq_ = 0;
};

} // namespace panoply
