/*
 * Builds the layer item over the stage, the overlays' view models and, through one QML engine,
 * their views. The constructor makes and wires the models; their views follow at once or at a
 * model's first change signal. Views come from create(), which binds each to its model and hangs
 * it under the layer. The on-screen keyboard is shared: its top edge is passed on to the panel and
 * the prompts, and it is reset when one of them closes.
 */
#include "Overlays.h"

#include "Identity.h"
#include "Log.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

// Generated with the QML module: registers its C++ types.
void qml_register_types_Panoply_Overlay();

namespace panoply::overlay {

namespace {
constexpr auto kModule = "qrc:/qt/qml/Panoply/Overlay/";
} // namespace

OverlayLayer::OverlayLayer(QQuickItem* parent, Timers* timers, bool viewsLater) {
    layer_ = new QQuickItem(parent);
    layer_->setZ(1); // above the stage, its sibling
    if (!timers)
        ownTimers_ = std::make_unique<RealTimers>();
    Timers* t = timers ? timers : ownTimers_.get();
    popup_ = std::make_unique<ImagePopup>(t);
    auto fit = [this, parent] {
        layer_->setSize(parent->size());
        popup_->setViewport(parent->size());
        if (parent->window())
            popup_->setDevicePixelRatio(parent->window()->effectiveDevicePixelRatio());
    };
    // The signals report later changes only, so the present size is taken by hand. The pixel ratio
    // needs a window, which the parent may join later.
    fit();
    connect(parent, &QQuickItem::widthChanged, this, fit);
    connect(parent, &QQuickItem::heightChanged, this, fit);
    connect(parent, &QQuickItem::windowChanged, this, fit);
    video_ = std::make_unique<VideoPopup>();
    badge_ = std::make_unique<OfflineBadge>(t);
    notice_ = std::make_unique<NoticeOverlay>();
    progress_ = std::make_unique<UpdateProgress>(t);
    panel_ = std::make_unique<ConfigPanel>(t, QString::fromUtf8(identity::kDefaultServerHost));
    hotzone_ = new CornerHotzone(layer_); // active at once
    keyboard_ = std::make_unique<OnScreenKeyboard>();
    keyboard_->watch(parent->window());
    connect(parent, &QQuickItem::windowChanged, keyboard_.get(), &OnScreenKeyboard::watch);
    // The keyboard is the context object, so the link ends with it: keyboard_ is destroyed before
    // panel_, and a late signal from the panel then reaches nothing.
    connect(panel_.get(), &ConfigPanel::shownChanged, keyboard_.get(), [this] {
        if (!panel_->isOpen())
            keyboard_->reset();
    });
    if (!viewsLater) {
        makeViews();
        return;
    }
    // An overlay about to show has its view first (the view reads the state it is made in); one
    // that never shows never costs its view.
    connect(popup_.get(), &ImagePopup::openedChanged, this, [this] { makePopupViews(); });
    connect(video_.get(), &VideoPopup::openedChanged, this, [this] { makePopupViews(); });
    connect(badge_.get(), &OfflineBadge::shownChanged, this, [this] { makeView(badge_.get(), "OfflineBadgeView"); });
    connect(notice_.get(), &NoticeOverlay::changed, this, [this] { makeView(notice_.get(), "NoticeView"); });
    connect(progress_.get(), &UpdateProgress::changed, this,
            [this] { makeView(progress_.get(), "UpdateProgressView"); });
    connect(panel_.get(), &ConfigPanel::shownChanged, this, [this] { makePanelViews(); });
}

// The model's item doubles as the made flag, so repeated change signals make no second view. After
// a failed create() it stays null and the next call tries again.
template <typename Model> void OverlayLayer::makeView(Model* model, const char* view) {
    if (!model->item())
        model->setItem(create(QLatin1String(view), model));
}

// The viewer and the video popup share a level: the video popup, made second, lies above.
void OverlayLayer::makePopupViews() {
    makeView(popup_.get(), "ImagePopupView");
    makeView(video_.get(), "VideoPopupView");
}

void OverlayLayer::makeKeyboardView() {
    makeView(keyboard_.get(), "KeyboardView");
}

void OverlayLayer::makePanelViews() {
    // Without this return each opening of the panel would connect the keyboard to the backdrop
    // once more.
    if (panel_->item())
        return;
    makeKeyboardView();
    makeView(panel_.get(), "ConfigPanelView");
    followKeyboard(panel_->item());
}

void OverlayLayer::makeViews() {
    if (viewsMade_)
        return;
    viewsMade_ = true;
    // In stacking order: image viewer, video popup, badge, notice, progress bar, panel, keyboard.
    makePopupViews();
    makeView(badge_.get(), "OfflineBadgeView");
    makeView(notice_.get(), "NoticeView");
    makeView(progress_.get(), "UpdateProgressView");
    makePanelViews();
}

void OverlayLayer::followKeyboard(QQuickItem* backdrop) {
    if (!backdrop)
        return;
    // The signal alone would leave the view's keyboardTop unset until the keyboard next moves, so
    // place() also runs once now. With backdrop as context the link ends when the view is deleted.
    auto place = [this, backdrop] { backdrop->setProperty("keyboardTop", keyboard_->top()); };
    place();
    connect(keyboard_.get(), &OnScreenKeyboard::topChanged, backdrop, place);
}

PasswordPrompt& OverlayLayer::openPasswordPrompt(PasswordPrompt::Verify verify) {
    makeKeyboardView(); // which the prompt follows
    auto* prompt = new PasswordPrompt(std::move(verify), this);
    QQuickItem* item = create(QStringLiteral("PasswordPromptView"), prompt);
    prompt->setItem(item);
    // The step is added to the z the view already has: 0.01 with prompts_ empty, 0.03 with two
    // entries. If the view failed, the prompt is still listed and returned, without an item.
    if (item) {
        // Above what was created before it at the same level.
        item->setZ(item->z() + 0.01 * double(prompts_.size() + 1));
        item->forceActiveFocus();
        followKeyboard(item);
    }
    std::erase_if(prompts_, [](const QPointer<PasswordPrompt>& p) { return p.isNull() || p->finished(); });
    prompts_.emplace_back(prompt);
    // The signal comes from the prompt itself, so nothing is deleted on the spot. The view is
    // hidden now because deleteLater waits for the event loop, and is posted first so that it goes
    // before its model.
    connect(prompt, &PasswordPrompt::done, this, [this, prompt] {
        keyboard_->reset();
        if (QQuickItem* view = prompt->item()) {
            view->setVisible(false);
            view->deleteLater();
        }
        prompt->deleteLater();
    });
    return *prompt;
}

PasswordPrompt* OverlayLayer::prompt() const {
    // New prompts are appended, so the search runs from the back. Finished ones can still be
    // listed, since only the next opening clears them out.
    for (auto it = prompts_.rbegin(); it != prompts_.rend(); ++it)
        if (*it && !(*it)->finished())
            return *it;
    return nullptr;
}

OverlayLayer::~OverlayLayer() {
    delete layer_; // the overlays' views go with it, before their models and their engine
}

QQmlEngine* OverlayLayer::engine() {
    if (engine_)
        return engine_.get();
    // QML types are registered per process, not per engine, so a second layer relies on the first
    // registration.
    static const bool registered = [] {
        qml_register_types_Panoply_Overlay();
        return true;
    }();
    (void)registered;
    engine_ = std::make_unique<QQmlEngine>();
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    connect(engine_.get(), &QQmlEngine::warnings, this, [this](const QList<QQmlError>& errors) {
        if (warningSink_)
            warningSink_(errors);
    });
    return engine_.get();
}

QQuickItem* OverlayLayer::create(const QString& view, QObject* model) {
    QQmlComponent component(engine(), QUrl(QLatin1String(kModule) + view + QLatin1String(".qml")));
    // Parented before its bindings run, so that anchors to the layer resolve.
    QObject* obj = component.beginCreate(engine_->rootContext());
    auto* item = qobject_cast<QQuickItem*>(obj);
    if (!item) {
        log::error(log::Area::Main,
                   QStringLiteral("overlay %1 failed: %2").arg(view, component.errorString()));
        delete obj;
        return nullptr;
    }
    // Set between beginCreate and completeCreate, so that the view's bindings find the model on
    // their first run.
    component.setInitialProperties(item, {{QStringLiteral("model"), QVariant::fromValue(model)}});
    // The parent item places the view in the scene; the QObject parent owns it, so deleting layer_
    // deletes the view.
    item->setParentItem(layer_);
    item->setParent(layer_);
    component.completeCreate();
    return item;
}

void OverlayLayer::showStartupFailure(const QString& message) {
    if (!failure_) {
        failure_ = std::make_unique<NoticeOverlay>();
        failure_->setItem(create(QStringLiteral("NoticeView"), failure_.get()));
        if (QQuickItem* item = failure_->item())
            item->setZ(1000);
    }
    failure_->showFailure(message);
}

} // namespace panoply::overlay
