#pragma once
// The overlay layer above the stage and its status overlays. C++ holds the behaviour; QML files
// compiled into the program only lay out and animate.

#include "MediaCache.h"
#include "Timers.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QQmlEngine;
#include <QQuickItem>

namespace panoply::overlay {

QString kickMessage(const QString& reason);
// "正在更新内容 P% · D/T MB" and the fill in percent.
QString progressLabel(double done, double total);
double progressFill(double done, double total);

class OverlayLayer;

// Turns a QML signal into a C++ call.
class Relay : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::function<void()> fire;
public slots:
    void run() {
        if (fire)
            fire();
    }
};

class OfflineBadge {
public:
    explicit OfflineBadge(OverlayLayer& layer);
    void setEnabled(bool on);
    void setOffline(bool on);
    bool visible() const;
    QQuickItem* item() const { return item_; }

private:
    void apply();
    QPointer<QQuickItem> item_;
    bool show_ = false;
    bool enabled_ = true;
};

class NoticeOverlay {
public:
    explicit NoticeOverlay(OverlayLayer& layer, int level = 70);
    void showKick(const QString& reason, std::function<void()> action);
    // The start-up failure notice: no button, stays.
    void showFailure(const QString& message);
    void hide();
    bool visible() const;
    QString title() const;
    QString message() const;
    void pressAction(); // what the button does
    QQuickItem* item() const { return item_; }

private:
    QPointer<QQuickItem> item_;
    std::function<void()> action_;
};

class UpdateProgress : public ProgressView {
public:
    static constexpr int kHideDelayMs = 600;
    UpdateProgress(OverlayLayer& layer, Timers* timers);
    void show() override;
    void update(double done, double total) override;
    void done() override;
    void hide() override;
    bool shown() const;
    double fill() const;
    QString label() const;
    QQuickItem* item() const { return item_; }

private:
    void cancelHide();
    QPointer<QQuickItem> item_;
    Timers* timers_;
    int hideTimer_ = 0;
};

class VideoPopup {
public:
    explicit VideoPopup(OverlayLayer& layer);
    void open(const QString& source);
    void close();
    bool isOpen() const;
    QQuickItem* item() const { return item_; }

private:
    QPointer<QQuickItem> item_;
};

// Covers the window above the stage; takes no pointer input itself, so presses reach the
// topmost overlay under them or the stage.
class OverlayLayer : public QObject {
    Q_OBJECT
public:
    OverlayLayer(QQuickItem* parent, Timers* timers = nullptr);
    ~OverlayLayer() override;

    QQuickItem* layer() const { return layer_; }
    QQmlEngine* engine() const { return engine_.get(); }
    // Creates one overlay from the program's QML; nullptr with a log line on failure.
    QQuickItem* create(const QString& name);

    // Created in stacking order: video popup, badge, notice, progress bar.
    VideoPopup& video() { return *video_; }
    OfflineBadge& badge() { return *badge_; }
    NoticeOverlay& notice() { return *notice_; }
    UpdateProgress& progress() { return *progress_; }
    // Shows "启动失败" above everything.
    void showStartupFailure(const QString& message);

private:
    std::unique_ptr<QQmlEngine> engine_;
    QQuickItem* layer_ = nullptr;
    std::unique_ptr<RealTimers> ownTimers_;
    std::unique_ptr<VideoPopup> video_;
    std::unique_ptr<OfflineBadge> badge_;
    std::unique_ptr<NoticeOverlay> notice_;
    std::unique_ptr<UpdateProgress> progress_;
    std::unique_ptr<NoticeOverlay> failure_;
};

} // namespace panoply::overlay
