#pragma once
// Everything the window shows: the stage and (later) the overlays and the controller. The host
// may delete it and make a new one at any time (a presentation reload).

#include "HostServices.h"

#include <QObject>
#include <QTimer>

#include <memory>

class QQuickWindow;

namespace panoply::stage {
class StageItem;
class FrameTicker;
class TextureCache;
} // namespace panoply::stage

namespace panoply::scene {
class Scene;
}

namespace panoply::overlay {
class OverlayLayer;
}

namespace panoply {

class Presentation : public QObject {
    Q_OBJECT
public:
    Presentation(QQuickWindow* window, HostServices services, QObject* parent = nullptr);
    ~Presentation() override;

    stage::StageItem* stage() const { return stage_; }
    overlay::OverlayLayer* overlays() const { return overlays_.get(); }

private:
    void showDemoScene();

    QQuickWindow* window_;
    HostServices services_;
    stage::StageItem* stage_ = nullptr;
    stage::FrameTicker* ticker_ = nullptr;
    stage::TextureCache* textures_ = nullptr;
    std::shared_ptr<scene::Scene> scene_;
    std::unique_ptr<overlay::OverlayLayer> overlays_;
    QTimer resizeDebounce_;
    QTimer heartbeat_;
};

} // namespace panoply
