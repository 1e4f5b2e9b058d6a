#pragma once
// The image viewer: pictures from the scene opened full-window, zoomed, panned, paged and
// closed. The behaviour is here (gestures in ViewerGestures); ImagePopupView.qml lays it out.
// Pictures come from the stage's texture cache, decoded off the GUI thread no larger than the
// viewer can show them, once per showing.

#include "Sprite.h"
#include "StageItem.h"
#include "Texture.h"
#include "TextureCache.h"
#include "Timers.h"
#include "ViewerGestures.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace panoply::overlay {

class ImagePopup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay layer")
    Q_PROPERTY(bool opened READ isOpen NOTIFY openedChanged)
    Q_PROPERTY(QString title READ title NOTIFY captionChanged)
    Q_PROPERTY(QString desc READ desc NOTIFY captionChanged)
    Q_PROPERTY(int count READ count NOTIFY imagesChanged)
    Q_PROPERTY(int index READ index NOTIFY imagesChanged)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY pictureChanged)
    // The picture at the fitted size; the view scales it by `scale` about its centre and moves
    // its centre by (panX, panY) from the window's centre.
    Q_PROPERTY(double fittedWidth READ fittedWidth NOTIFY pictureChanged)
    Q_PROPERTY(double fittedHeight READ fittedHeight NOTIFY pictureChanged)
    Q_PROPERTY(double scale READ shownScale NOTIFY viewChanged)
    Q_PROPERTY(double panX READ panX NOTIFY viewChanged)
    Q_PROPERTY(double panY READ panY NOTIFY viewChanged)
public:
    static constexpr int kIdleCloseMs = 60000;
    static constexpr int kTapCloseMs = 300;
    static constexpr int kTapCloseSlackMs = 20;
    static constexpr int kSettleMs = 250;

    using Resolver = std::function<std::optional<QString>(const QJsonValue& id)>;

    explicit ImagePopup(Timers* timers, QObject* parent = nullptr);
    ~ImagePopup() override;

    // Set by the controller at every scene rebuild.
    void setResolver(Resolver resolve) { resolve_ = std::move(resolve); }
    void setTextureCache(stage::TextureCache* cache) { cache_ = cache; }
    void setIdleCloseMs(int ms) { idleCloseMs_ = ms; }
    void setViewport(QSizeF size) { gestures_.setViewport(size); }
    void setDevicePixelRatio(double dpr) { dpr_ = dpr; }

    // Opens the pictures of `imageIds` (or the fallback alone when that is not a non-empty list).
    void open(const QJsonArray& imageIds, const QJsonValue& fallback, const QString& title,
              const QString& desc);
    Q_INVOKABLE void close();
    Q_INVOKABLE void step(int direction);
    // A press anywhere on the viewer, buttons included: the visitor is still there.
    Q_INVOKABLE void touched();

    // Input on the gesture area (pointer ids: the mouse and each finger).
    void pointerPressed(int id, QPointF p);
    void pointerMoved(int id, QPointF p) { pointersMoved({{id, p}}); }
    void pointersMoved(const std::vector<std::pair<int, QPointF>>& moved);
    void pointerReleased(int id, QPointF p);
    void pointerCancelled(int id);
    void wheelTurned(QPointF p, QPoint angleDelta);

    bool isOpen() const { return opened_; }
    QString title() const { return title_; }
    QString desc() const { return desc_; }
    int count() const { return int(images_.size()); }
    int index() const { return index_; }
    bool hasPicture() const { return texture_ != nullptr; }
    double fittedWidth() const { return gestures_.picture().width() * gestures_.fitScale(); }
    double fittedHeight() const { return gestures_.picture().height() * gestures_.fitScale(); }
    double shownScale() const { return shownScale_; }
    double panX() const { return shownPan_.x(); }
    double panY() const { return shownPan_.y(); }
    bool settling() const { return settle_.state() == QAbstractAnimation::Running; }
    const ViewerGestures& gestures() const { return gestures_; }
    const stage::TexturePtr& texture() const { return texture_; }
    QString currentSource() const { return stage::TextureCache::sourceOf(source_); }

    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item) { item_ = item; }

signals:
    void openedChanged();
    void captionChanged();
    void imagesChanged();
    void pictureChanged();
    void viewChanged();

private:
    qint64 now() const;
    void showPicture();
    void setPicture(stage::TexturePtr texture, const QString& source);
    void apply(ViewerGestures::Outcome out);
    void showView(double scale, QPointF pan);
    void armIdle();

    Timers* timers_;
    TimerSlot idleTimer_;
    std::vector<std::unique_ptr<TimerSlot>> tapTimers_;
    Resolver resolve_;
    QPointer<stage::TextureCache> cache_;
    int idleCloseMs_ = kIdleCloseMs;
    double dpr_ = 1;
    ViewerGestures gestures_;
    QVariantAnimation settle_;
    double shownScale_ = 1;
    QPointF shownPan_;
    QPointF settleFromPan_;
    double settleFromScale_ = 1;
    bool opened_ = false;
    QString title_, desc_;
    std::vector<QJsonValue> images_;
    int index_ = 0;
    quint64 showing_ = 0; // tells a late load from the current one
    stage::TexturePtr texture_;
    QString source_; // the cache key whose use this viewer holds
    QPointer<QQuickItem> item_;
    Lifetime lifetime_; // a decode that ends after the viewer went is dropped
};

// Draws the viewer's current picture over its own rectangle, with a small stage of its own (so
// textures live as the stage's sprites do); takes no input.
class PopupPicture : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(panoply::overlay::ImagePopup* model READ model WRITE setModel NOTIFY modelChanged)
public:
    explicit PopupPicture(QQuickItem* parent = nullptr);
    ImagePopup* model() const { return model_; }
    void setModel(ImagePopup* model);

signals:
    void modelChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void pictureChanged();

    QPointer<ImagePopup> model_;
    stage::StageItem* stage_ = nullptr;
    stage::Sprite* sprite_ = nullptr;
};

// The viewer's gesture area: mouse, touch and wheel input to the view model.
class PopupGestureArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(panoply::overlay::ImagePopup* model MEMBER model_ NOTIFY modelChanged)
public:
    explicit PopupGestureArea(QQuickItem* parent = nullptr);

signals:
    void modelChanged();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseUngrabEvent() override;
    void touchEvent(QTouchEvent* e) override;
    void touchUngrabEvent() override;
    void wheelEvent(QWheelEvent* e) override;

private:
    static constexpr int kMouseId = -1;
    QPointer<ImagePopup> model_;
    bool mouseDown_ = false;
    std::vector<int> touches_;
};

} // namespace panoply::overlay
