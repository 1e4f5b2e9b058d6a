#pragma once
// One built scene: a background and components mounted one after another, attached to the
// stage as a whole once mounting ends, ticked every frame, destroyed as a whole.

#include "Lifetime.h"
#include "SceneTypes.h"
#include "Timers.h"

#include <memory>
#include <vector>

namespace panoply::scene {

class Scene : public std::enable_shared_from_this<Scene> {
public:
    // Mounting gives the event loop a turn after this much work.
    static constexpr int kMountSliceMs = 8;
    // The longest a mounted scene waits for its parts to be ready to be seen (a video's first
    // picture) before it goes on the stage anyway: a clip starts within a second even from a cold
    // disk, and a new scene should not wait on a clip that does not.
    static constexpr int kReadyBoundMs = 1000;
    // The same while the scene shown plays a video of its own: its picture moves, so waiting for
    // the new clip's first picture (a 4K clip on a slow decoder) costs nothing that a box left
    // empty on the new scene would not cost more.
    static constexpr int kMovingReadyBoundMs = 8000;
    // The bound for a scene that replaces `shown` (none: nothing is shown).
    static int readyBoundAfter(const Scene* shown);
    struct Entry {
        QString type; // "background" for the background
        QJsonValue id;
        MountedComponent component;  // its root now lives in the scene's tree
        stage::Node* node = nullptr; // that root
    };
    using Mounted = std::function<void(std::shared_ptr<Scene>)>;

    // Fails at once only when the document cannot be walked (`components` not a list). Otherwise
    // mounting runs, off the stage, and `onMounted` is called once the scene is on the stage
    // (mounted and ready to be seen, see BuildContext::holdReady), in the same turn, so that its
    // owner takes the scene shown before off in that frame; also when it was destroyed meanwhile.
    static Result<std::shared_ptr<Scene>> build(const StageApp& app, const QJsonValue& data, SceneDeps deps,
                                                Mounted onMounted = {});
    ~Scene();

    void destroy();

    bool destroyed() const { return destroyed_; }
    bool mounting() const { return mounting_; }
    bool live() const { return !mounting_ && !destroyed_; }
    double elapsed() const { return elapsed_; }
    const std::vector<Entry>& mounted() const { return mounted_; }
    stage::Node* root() const { return rootNode_; }
    std::set<QString> loadedSrcs() const;

    // One frame: dt in seconds. Answers the seconds until the scene next needs a tick (0: the
    // next frame), or a negative number when nothing in it changes by itself.
    double tick(double dt);

    Scene(const StageApp& app, SceneDeps deps);

private:
    void start(const QJsonObject& data);
    void pump();
    void accept(const QString& type, const QJsonValue& id, MountedComponent c);
    void dropLate(MountedComponent& c);
    void finishMount();
    void attach();
    void releaseSources();

    StageApp app_;
    SceneDeps deps_;
    std::shared_ptr<SceneSources> sources_;
    ContextPtr ctx_;
    std::unique_ptr<stage::Node> ownedRoot_; // until attached to the stage
    stage::Node* rootNode_ = nullptr;
    std::vector<Entry> mounted_;
    double elapsed_ = 0;
    int tickId_ = 0;
    bool destroyed_ = false;
    bool mounting_ = true;
    bool waitingReady_ = false;
    TimerSlot readyBound_;
    TimerSlot showAt_; // holds a ready scene until deps_.showAtMs
    bool heldUntilDue_ = false;
    std::shared_ptr<Scene> waitHolder_; // the scene holds itself while it waits to be ready

    // Mount progress.
    std::vector<QJsonObject> order_;
    size_t next_ = 0;
    bool pumping_ = false;
    bool waiting_ = false;
    Mounted onMounted_;
    Lifetime lifetime_; // the ticker's callback does nothing once the scene is gone
};

} // namespace panoply::scene
