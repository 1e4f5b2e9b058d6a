#include "Presentation.h"

#include "Components.h"
#include "FrameTicker.h"
#include "HeldFrame.h"
#include "Log.h"
#include "MediaCache.h"
#include "Overlays.h"
#include "ScreenApp.h"
#include "StageItem.h"
#include "TextLayout.h"
#include "TextureCache.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

namespace panoply {


namespace {
constexpr int kHeartbeatMs = 10000;
} // namespace

Presentation::Presentation(QQuickWindow* window, HostServices services, PresentationOptions options,
                           QObject* parent)
    : QObject(parent), window_(window), scope_(services), options_(std::move(options)) {
    if (!options_.timers)
        ownTimers_ = std::make_unique<RealTimers>();
    timers_ = std::make_unique<TimerScope>(options_.timers ? options_.timers : ownTimers_.get());
    bootstrap();
}

Presentation::~Presentation() {
    disconnect(frameWatch_);
    app_.reset(); // first: it stops the session, aborts downloads and destroys the scene
    overlays_.reset();
    delete stage_;
    timers_.reset();
}

// The bootstrap's steps in the timing trace.
void Presentation::mark(const char* step) const {
    if (options_.processAgeMs && log::timing().isInfoEnabled())
        log::startStep(step, options_.processAgeMs());
}

void Presentation::bootstrap() {
    const HostServices services = scope_.services();
    mark("bootstrap");

    // Proof of life for the host's watchdog: at once, then every 10000 ms, for as long as this
    // presentation lives, whatever happens to the rest of the bootstrap.
    if (services.commands)
        beat(services.commands);

    // The stage fills the window beneath the overlay layer; the window's clear colour is black
    // and the scene graph draws at the window's device pixel ratio.
    QQuickItem* content = window_->contentItem();
    stage_ = new stage::StageItem(content);
    stage_->setSize(content->size());
    ticker_ = new stage::FrameTicker(this);
    ticker_->attach(window_);
    textures_ = new stage::TextureCache(this);
    // Only the cache's own files and remote addresses: a medium's address from the server must
    // never open a local path, a share or a resource of the program. Remote loads take the
    // host's HTTP service (its scheme rule, its cookies, this presentation's scope).
    textures_->setSourceRules(
        [urls = services.mediaUrls](const QString& source) {
            if (isRemoteAddress(source))
                return true;
            const QUrl url(source);
            if (!urls || !url.isLocalFile() || !url.host().isEmpty())
                return false;
            const auto own = urls->mediaUrl(url.toLocalFile());
            return own.ok() && own.value() == source;
        },
        services.http, timers_.get());

    // Presentation-wide looks: the default font list (with Chinese shapes for Han characters).
    stage::TextStyle looks;
    looks.families = stage::defaultFamilies();
    QFont font = stage::resolveFont(looks, 14);
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
    mark("stage and fonts");

    // Qt Quick has no context menu, drag, text selection, page scroll or pinch zoom of its own,
    // so the input rules need nothing more here; the host hides the pointer.
    // Each overlay's view is made when it is about to show: none delays the first frame.
    overlays_ = std::make_unique<overlay::OverlayLayer>(content, timers_.get(), true);
    // The offline badge's blink shares the frames the scene draws anyway.
    connect(stage_, &stage::StageItem::drawingChanged, &overlays_->badge(),
            &overlay::OfflineBadge::frameComing);
    mark("overlays");

    ScreenApp::Parts parts;
    parts.stage.root = stage_->root();
    parts.stage.ticker = ticker_;
    parts.stage.textures = textures_;
    parts.stage.metrics = [this] {
        return scene::Metrics::of(window_->width(), window_->height(), window_->effectiveDevicePixelRatio());
    };
    parts.overlays = overlays_.get();
    parts.services = services;
    parts.timers = timers_.get();
    parts.reload = options_.reload;
    if (options_.makePanel)
        parts.panel = options_.makePanel();
    parts.windowInfo = [this] {
        return WindowInfo{double(window_->width()), double(window_->height()),
                          window_->effectiveDevicePixelRatio()};
    };
    parts.window = window_;
    parts.onSceneAttached = [this](quint64 generation) {
        HeldFrame::drop(window_); // the new content is on the stage, drawn in this frame
        emit sceneAttached(generation);
        noteFirstFrame(generation);
    };
    app_ = std::make_unique<ScreenApp>(std::move(parts));
    mark("controller");

    // Faults that nothing else reports: errors of the overlays' QML go to the server too.
    overlays_->onQmlWarnings([this](const QList<QQmlError>& errors) {
        // While the presentation goes, the controller goes first; what the views say then has
        // Qt's own line in the log and nowhere else to go.
        if (!app_)
            return;
        for (const QQmlError& e : errors)
            app_->reportUncaught(e.toString());
    });

    auto onResize = [this, content] {
        stage_->setSize(content->size());
        app_->onResize();
    };
    connect(content, &QQuickItem::widthChanged, this, onResize);
    connect(content, &QQuickItem::heightChanged, this, onResize);

    app_->boot([this](Result<Done> r) {
        mark("booted");
        if (r.ok()) {
            booted_ = true;
            return;
        }
        log::error(log::Area::Main, QStringLiteral("bootstrap failed: ") + r.error());
        // Shown as its text form: the kind of error, then its message.
        overlays_->showStartupFailure(QStringLiteral("Error: ") + r.error());
    });
}

void Presentation::keepPicture() {
    // The scene alone: the held picture may be what a picture of the screen sends until a new
    // scene goes live (offline, for good), and nothing an operator typed may be in it. The
    // overlays go with this presentation anyway.
    if (overlays_ && overlays_->layer())
        overlays_->layer()->setVisible(false);
    HeldFrame::keep(window_);
}

void Presentation::beat(HostCommands* commands) {
    commands->heartbeat();
    timers_->start(kHeartbeatMs, [this, commands] { beat(commands); });
}

// "Live" means attached and drawn: the line is written when the next frame has been shown.
void Presentation::noteFirstFrame(quint64 generation) {
    if (!options_.processAgeMs || !log::timing().isInfoEnabled())
        return;
    disconnect(frameWatch_);
    frameWatch_ = connect(
        window_, &QQuickWindow::frameSwapped, this,
        [this, generation] {
            disconnect(frameWatch_);
            qCInfo(log::timing).noquote() << QStringLiteral("scene live generation=%1 ms=%2")
                                              .arg(generation)
                                              .arg(options_.processAgeMs());
        },
        Qt::QueuedConnection);
    window_->update();
}

} // namespace panoply
