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
#include "Schedule.h"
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
    QJsonObject schedule; // empty: none, the data shows at all times
    static std::optional<ContentConfig> fromJson(const QJsonValue& v);
    static ContentConfig fromMessage(const QJsonObject& message);
    QJsonObject toJson() const;
    // Versions first: a deep comparison only where they match.
    bool operator==(const ContentConfig& o) const {
        return version == o.version && media == o.media && data == o.data && schedule == o.schedule;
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
    // A scheduled change is built this long before its instant and swapped in at it.
    static constexpr int kBuildAheadMs = 2000;
    // How often the wall clock and the zone are compared with the monotonic clock, and the jump
    // that counts as one (a time sync, a manual change, a resume, a new zone).
    static constexpr int kClockCheckMs = 2000;
    static constexpr qint64 kClockJumpMs = 1500;
    // With no change ahead, the schedule is looked at again after this long.
    static constexpr int kRecheckMs = 6 * 3600 * 1000;
    // The server's Date has a second's resolution and the network its delay: within this, the
    // clocks agree. Beyond the second bound, the offset is worth a line in the log.
    static constexpr qint64 kClockAgreesMs = 2000;
    static constexpr qint64 kClockFarOffMs = 2 * 60 * 1000;
    // A clock this far before the stored content's arrival is not trusted.
    static constexpr qint64 kArrivalSlackMs = 60 * 1000;
    // A touch during a power window lights the screen for this long.
    static constexpr int kWakeMs = 2 * 60 * 1000;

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
        // A power window of the schedule began (false) or ended (true).
        virtual void displayPower(bool /*on*/) {}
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
    void setStored(std::optional<ContentConfig> content, std::optional<ContentConfig> live = std::nullopt);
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
    // The server's clock minus this one, from the login's Date: the schedule follows it.
    void setClockOffset(qint64 ms);
    // A touch: during a power window the screen lights for a while, and longer while used.
    void wake();
    bool displayOff() const { return displayOff_; }
    // What the schedule shows now (entry -1: the document's own data), with its next change.
    const schedule::Choice& shownChoice() const { return shown_; }
    // The wall clock corrected by the server's offset; none while it cannot be trusted.
    std::optional<qint64> trustedNow();
    qint64 clockOffset() const { return clockOffset_; }
    // What the schedule of the content shown chooses at wall instant `at`.
    schedule::Choice choiceAt(qint64 at);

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
    // `attachAt`: the monotonic instant before which a ready scene waits (-1: none).
    void rebuildScene(const QJsonObject& data, quint64 generation, std::vector<MediaItem> items,
                      std::function<void(bool attached)> done, qint64 attachAt = -1);
    // Builds what `content` shows at wall instant `at` (-1: now) as `generation`: its data, or
    // the entry of its schedule due then, or black in a power window.
    void showContent(const ContentConfig& content, quint64 generation, std::function<void(bool attached)> done,
                     qint64 at = -1);
    QJsonObject dataFor(const ContentConfig& content, qint64 at, schedule::Choice* choice);
    void armSchedule();
    void boundaryDue(qint64 at);
    void chooseAgain();
    void watchClock();
    void storeClock();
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

    // The schedule of the content on the stage.
    std::optional<ContentConfig> scheduled_; // the content shown, when it has a schedule
    schedule::Choice shown_;
    TimerSlot boundaryTimer_, clockTimer_;
    qint64 clockOffset_ = 0;
    qint64 arrivedAt_ = 0; // of the stored scheduled content; 0: unknown
    qint64 wallSkew_ = 0;  // wall minus monotonic at the last look
    QByteArray zone_;
    qint64 wakeUntil_ = -1; // wall instant a touch lit the screen until
    bool displayOff_ = false;
    bool distrustLogged_ = false;
    int newerBuilding_ = 0; // pushed content whose scene is being built
};

} // namespace panoply
