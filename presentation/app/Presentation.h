#pragma once
// Everything the window shows: the stage, the overlays and the controller. The host deletes it
// and makes a new one for a presentation reload; what the host's services finish afterwards
// never reaches the old one.

#include "HostServices.h"
#include "ServiceScope.h"
#include "Timers.h"

#include <QObject>

#include <functional>
#include <memory>

class QQuickWindow;

namespace panoply::stage {
class StageItem;
class FrameTicker;
class TextureCache;
} // namespace panoply::stage

namespace panoply::overlay {
class OverlayLayer;
}

namespace panoply {

class ScreenApp;
class PanelView;

struct PresentationOptions {
    std::function<void()> reload;         // discards this presentation and makes a new one
    Timers* timers = nullptr;             // real timers when not given
    std::function<qint64()> processAgeMs; // for the timing log; absent: not written
    std::function<std::unique_ptr<PanelView>()> makePanel;
};

class Presentation : public QObject {
    Q_OBJECT
public:
    Presentation(QQuickWindow* window, HostServices services, PresentationOptions options = {},
                 QObject* parent = nullptr);
    ~Presentation() override;

    stage::StageItem* stage() const { return stage_; }
    overlay::OverlayLayer* overlays() const { return overlays_.get(); }
    ScreenApp* app() const { return app_.get(); }
    stage::TextureCache* textures() const { return textures_; }
    bool booted() const { return booted_; }
    // Before a reload: the window keeps this presentation's last picture beneath the next one
    // until the next one's first scene is on the stage.
    void keepPicture();

signals:
    // A scene has become the one on the stage (its first frame may still be drawing).
    void sceneAttached(quint64 generation);

private:
    void mark(const char* step) const;
    void bootstrap();
    void beat(HostCommands* commands);
    void noteFirstFrame(quint64 generation);

    QQuickWindow* window_;
    ServiceScope scope_;
    PresentationOptions options_;
    std::unique_ptr<RealTimers> ownTimers_;
    std::unique_ptr<TimerScope> timers_;
    stage::StageItem* stage_ = nullptr;
    stage::FrameTicker* ticker_ = nullptr;
    stage::TextureCache* textures_ = nullptr;
    std::unique_ptr<overlay::OverlayLayer> overlays_;
    std::unique_ptr<ScreenApp> app_;
    QMetaObject::Connection frameWatch_;
    bool booted_ = false;
};

} // namespace panoply
