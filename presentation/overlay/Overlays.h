#pragma once
// The overlay layer above the stage and its status overlays. Each overlay is a view model in
// C++ (its state as properties, its actions as invokables) and a QML view in the program's
// "Panoply.Overlay" module that only lays out, binds and animates.

#include "ConfigPanel.h"
#include "CornerHotzone.h"
#include "ImagePopup.h"
#include "NoticeOverlay.h"
#include "OfflineBadge.h"
#include "OnScreenKeyboard.h"
#include "PasswordPrompt.h"
#include "Timers.h"
#include "UpdateProgress.h"
#include "VideoPopup.h"

#include <QList>
#include <QQmlError>

#include <QObject>

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QQmlEngine;
class QQuickItem;

namespace panoply::overlay {

// Covers the window above the stage; takes no pointer input itself, so presses reach the
// topmost overlay under them or the stage.
class OverlayLayer : public QObject {
    Q_OBJECT
public:
    // With `viewsLater`, an overlay's view (QML: together a tenth of a second and 30 MB) is made
    // when the overlay is about to show, or by `makeViews`: a screen's first frame does not wait
    // for views that are hidden, and one that never shows never costs its memory. Their view
    // models exist from the start either way.
    OverlayLayer(QQuickItem* parent, Timers* timers = nullptr, bool viewsLater = false);
    ~OverlayLayer() override;

    QQuickItem* layer() const { return layer_; }
    // The views' engine, made with the first view: a screen that shows none never makes it,
    // and its start does not wait for it.
    QQmlEngine* engine();
    // Where the engine's warnings go, from its making on.
    void onQmlWarnings(std::function<void(const QList<QQmlError>&)> sink) { warningSink_ = std::move(sink); }
    // Creates one overlay's view from the module, bound to `model`; nullptr with a log line on
    // failure.
    QQuickItem* create(const QString& view, QObject* model);

    // Created in stacking order: image viewer, video popup, badge, notice, progress bar,
    // configuration panel; then the corner hot zone and the on-screen keyboard.
    ImagePopup& popup() { return *popup_; }
    VideoPopup& video() { return *video_; }
    OfflineBadge& badge() { return *badge_; }
    NoticeOverlay& notice() { return *notice_; }
    UpdateProgress& progress() { return *progress_; }
    ConfigPanel& panel() { return *panel_; }
    CornerHotzone& hotzone() { return *hotzone_; }
    OnScreenKeyboard& keyboard() { return *keyboard_; }
    // A new prompt on top of everything so far; it removes itself when done.
    PasswordPrompt& openPasswordPrompt(PasswordPrompt::Verify verify);
    // The newest prompt still showing, if any.
    PasswordPrompt* prompt() const;
    // Shows "启动失败" above everything.
    void showStartupFailure(const QString& message);
    // Makes every view not made yet.
    void makeViews();
    bool viewsMade() const { return viewsMade_; }

private:
    // Keeps a backdrop's card above the on-screen keyboard.
    void followKeyboard(QQuickItem* backdrop);
    template <typename Model> void makeView(Model* model, const char* view);
    void makePopupViews();
    void makeKeyboardView();
    void makePanelViews();

    // Before the engine, so that it outlives it: the engine may still warn while it goes.
    std::function<void(const QList<QQmlError>&)> warningSink_;
    std::unique_ptr<QQmlEngine> engine_;
    QQuickItem* layer_ = nullptr;
    std::unique_ptr<RealTimers> ownTimers_;
    std::unique_ptr<ImagePopup> popup_;
    std::unique_ptr<VideoPopup> video_;
    std::unique_ptr<OfflineBadge> badge_;
    std::unique_ptr<NoticeOverlay> notice_;
    std::unique_ptr<UpdateProgress> progress_;
    std::unique_ptr<ConfigPanel> panel_;
    CornerHotzone* hotzone_ = nullptr; // an item of the layer
    std::unique_ptr<OnScreenKeyboard> keyboard_;
    std::vector<QPointer<PasswordPrompt>> prompts_;
    bool viewsMade_ = false;
    std::unique_ptr<NoticeOverlay> failure_;
};

} // namespace panoply::overlay
