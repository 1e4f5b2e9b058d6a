#include "Presentation.h"

#include "FrameTicker.h"
#include "Log.h"
#include "Overlays.h"
#include "Scene.h"
#include "StageItem.h"
#include "TextComponents.h"
#include "TextLayout.h"
#include "TextureCache.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickWindow>

namespace panoply {

namespace {
constexpr int kResizeDebounceMs = 300;
constexpr int kHeartbeatMs = 10000;
} // namespace

Presentation::Presentation(QQuickWindow* window, HostServices services, QObject* parent)
    : QObject(parent), window_(window), services_(services) {
    QQuickItem* content = window->contentItem();
    stage_ = new stage::StageItem(content);
    stage_->setSize(content->size());
    ticker_ = new stage::FrameTicker(this);
    ticker_->attach(window);
    textures_ = new stage::TextureCache(this);
    scene::registerBuiltinComponents();

    // Presentation-wide looks: the default font list (with Chinese shapes for Han characters).
    stage::TextStyle looks;
    looks.families = stage::defaultFamilies();
    QFont font = stage::resolveFont(looks, 14);
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
    // Overlays above the stage, created hidden in their stacking order. Qt Quick has no context
    // menu, drag, text selection, page scroll or pinch zoom of its own, so the input rules need
    // nothing more here; the pointer stays hidden except where an overlay shows it.
    overlays_ = std::make_unique<overlay::OverlayLayer>(content);

    // Proof of life for the host's watchdog: at once, then every 10000 ms.
    if (services_.commands) {
        services_.commands->heartbeat();
        heartbeat_.setInterval(kHeartbeatMs);
        connect(&heartbeat_, &QTimer::timeout, this, [this] { services_.commands->heartbeat(); });
        heartbeat_.start();
    }

    resizeDebounce_.setSingleShot(true);
    resizeDebounce_.setInterval(kResizeDebounceMs);
    connect(&resizeDebounce_, &QTimer::timeout, this, &Presentation::showDemoScene);
    auto onResize = [this, content] {
        stage_->setSize(content->size());
        resizeDebounce_.start();
    };
    connect(content, &QQuickItem::widthChanged, this, onResize);
    connect(content, &QQuickItem::heightChanged, this, onResize);
    showDemoScene();
}

Presentation::~Presentation() {
    if (scene_)
        scene_->destroy();
    scene_.reset();
    overlays_.reset();
    delete stage_;
}

// Until the controller drives the stage, the player shows the demo scene built into it.
void Presentation::showDemoScene() {
    QFile f(QStringLiteral(":/demo/scene.json"));
    if (!f.open(QIODevice::ReadOnly)) {
        log::warn(QStringLiteral("[main] demo scene missing"));
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (scene_)
        scene_->destroy();
    scene::StageApp app;
    app.root = stage_->root();
    app.ticker = ticker_;
    app.textures = textures_;
    app.metrics = [this] {
        return scene::Metrics::of(window_->width(), window_->height(), window_->effectiveDevicePixelRatio());
    };
    scene::SceneDeps deps;
    deps.reportError = [](const QString& text) { log::error(QStringLiteral("[scene] ") + text); };
    auto built = scene::Scene::build(app, doc.object().value(QLatin1String("data")), std::move(deps));
    if (!built.ok()) {
        log::error(QStringLiteral("[scene] build failed: ") + built.error());
        scene_.reset();
        return;
    }
    scene_ = built.value();
}

} // namespace panoply
