#pragma once
// What the controller hands a scene, what factories receive and what they give back.

#include "Result.h"
#include "Rules.h"
#include "Texture.h"
#include "Timers.h"
#include "VideoPlayer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

namespace panoply::stage {
class Node;
class VideoNode;
class FrameTicker;
class TextureCache;
} // namespace panoply::stage

namespace panoply::scene {

// Media ids are any JSON scalar and match by value and type: 1 and "1" are different ids.
QString mediaKey(const QJsonValue& id);
// How an id or type appears in error texts ("undefined" when absent).
QString describe(const QJsonValue& v);

class SrcMap {
public:
    void insert(const QJsonValue& id, const QString& source) { map_[mediaKey(id)] = source; }
    std::optional<QString> find(const QJsonValue& id) const;
    int size() const { return int(map_.size()); }

private:
    std::unordered_map<QString, QString> map_;
};

struct PopupSpec {
    QString kind;
    QJsonValue media_id;
    QString title;
    QString desc;
    QJsonArray image_ids;
};

class ComponentRegistry;

struct SceneDeps {
    // The kinds this scene may mount; none given: the built-in ones.
    std::shared_ptr<const ComponentRegistry> components;
    SrcMap srcMap;
    std::function<void(const PopupSpec&, const QJsonValue& fallbackId)> openPopup;
    std::function<void(const QString& source)> openVideoPopup;
    std::function<void(const QString& text)> reportError;
    // The clock for components' own timers (none given: real time).
    Timers* timers = nullptr;
    // Makes the players of video components (none given: Qt Multimedia's).
    stage::VideoPlayerMaker videoPlayers;
    // The scene's random draws (none given: a generator seeded from the system's entropy);
    // renders and tests seed their own so that a layout can be repeated.
    std::shared_ptr<RandomEngine> random;
    // How long the mounted scene may wait for its parts to be ready (0: Scene::kReadyBoundMs).
    int readyBoundMs = 0;
    // On the timers' monotonic clock: a scene ready before this instant waits for it before it
    // goes on the stage (a scheduled change, built ahead). -1: at once.
    qint64 showAtMs = -1;
    // Off: mounting never yields to the event loop, so that what one turn holds does not depend
    // on the machine's speed (fuzzing).
    bool slicedMount = true;
};

struct MountedComponent {
    std::unique_ptr<stage::Node> root;
    std::function<void(double dt, double elapsed)> update;
    std::function<void()> destroy;
    // Optional extra facts for tools and tests (a text box's measured sizes, say).
    std::function<QJsonObject()> inspect;
    // Seconds until `update` is next needed, asked after every update; absent: every frame.
    // A clock answers the time to its next look at the time, a slideshow the rest of its hold;
    // a component that waits for a tap answers a long time and calls `requestFrames` then.
    std::function<double()> wakeIn;
};

// The stage a scene is built on: its root node, frame ticker, texture cache and window metrics.
struct StageApp {
    stage::Node* root = nullptr;
    stage::FrameTicker* ticker = nullptr;
    stage::TextureCache* textures = nullptr;
    std::function<Metrics()> metrics;
};

// The sources a scene has loaded; outlives the Scene object so that late loads still release.
struct SceneSources;

class BuildContext {
public:
    BuildContext(Metrics metrics, SceneDeps deps, std::shared_ptr<SceneSources> sources);

    const Metrics metrics;
    // Loads a source as an image texture and records it as used by this scene. `shownAtMost`
    // (logical pixels) is the largest size the picture will be shown at; the picture is decoded
    // no larger than that needs (empty: its own size).
    void loadTexture(const QString& source, std::function<void(Result<stage::TexturePtr>)> done,
                     QSizeF shownAtMost = {}) const;
    std::optional<QString> mediaSrc(const QJsonValue& id) const;
    void openPopup(const PopupSpec& popup, const QJsonValue& fallbackId) const;
    void openVideoPopup(const QString& source) const;
    void reportError(const QString& text) const;
    Timers* timers() const;
    // a + r x (b - a), r uniform in [0, 1) from the scene's generator.
    double randomIn(double a, double b) const;
    std::unique_ptr<stage::VideoPlayer> makeVideoPlayer(stage::VideoNode* node) const;
    // Something changed outside `update` (a tap): the scene's updates run on the next frame
    // even when every component had asked to sleep.
    void requestFrames() const;
    // Holds the scene off the stage while the token lives (a video box until its first picture):
    // a scene goes on the stage, in place of the one shown, once it is mounted and every hold is
    // let go, or once Scene::kReadyBoundMs have passed after its mount, whichever comes first.
    std::shared_ptr<void> holdReady() const;

private:
    SceneDeps deps_;
    std::shared_ptr<SceneSources> sources_;
};

using ContextPtr = std::shared_ptr<const BuildContext>;
using MountDone = std::function<void(Result<MountedComponent>)>;
// For a component that keeps its completion until it has loaded: calls it and lets go of it, since
// it holds the scene (kept, the scene and the component would hold each other).
void completeOnce(MountDone& done, Result<MountedComponent> component);
// A factory builds one component; it may complete later (after texture loads) and never
// attaches its root anywhere.
using Factory = std::function<void(const QJsonObject& record, const ContextPtr& ctx, MountDone done)>;

} // namespace panoply::scene
