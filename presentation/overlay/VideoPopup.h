#pragma once
// The video popup's behaviour: the player, the muted retry when playback is refused, closing at
// the end, and the "加载中…" state, which lasts until the first picture shows. Its view
// (VideoPopupView.qml) lays it out and, once the player exists (bringing up the multimedia stack
// costs time that start-up and every reload would otherwise pay), loads a `PopupVideo`: a small
// stage of its own whose video node draws the frames within the box's antialiased rounded mask.

#include <QObject>
#include <QSize>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QAudioOutput;
class QMediaPlayer;

namespace panoply::stage {
class StageItem;
class ShapeNode;
class VideoNode;
} // namespace panoply::stage

namespace panoply::overlay {

class VideoPopup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay layer")
    Q_PROPERTY(bool opened READ isOpen NOTIFY openedChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QUrl current READ current NOTIFY currentChanged)
    Q_PROPERTY(bool playerMade READ playerMade NOTIFY playerMadeChanged)
    // The video's own size once known (empty before).
    Q_PROPERTY(QSize naturalSize READ naturalSize NOTIFY naturalSizeChanged)
public:
    using QObject::QObject;
    ~VideoPopup() override;

    void open(const QString& source);
    Q_INVOKABLE void close();
    bool isOpen() const { return opened_; }
    bool loading() const { return loading_; }
    QUrl current() const { return current_; }
    bool playerMade() const { return player_ != nullptr; }
    QSize naturalSize() const { return naturalSize_; }
    // Where the view draws the frames, once loaded.
    void attachNode(stage::VideoNode* node);
    // For tests: where the video stands, in ms.
    qint64 position() const;

    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item) { item_ = item; }

signals:
    void openedChanged();
    void loadingChanged();
    void currentChanged();
    void playerMadeChanged();
    void naturalSizeChanged();

private:
    void makePlayer();
    void setLoading(bool on);
    void failed();

    QPointer<QQuickItem> item_;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    bool opened_ = false;
    bool loading_ = false;
    bool mutedRetry_ = false;
    QUrl current_;
    QSize naturalSize_;
};

// The popup's video: its frames on a small stage, clipped by a rounded mask with antialiased
// edges (an item's `clip` is rectangular).
class PopupVideo : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(panoply::overlay::VideoPopup* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
public:
    explicit PopupVideo(QQuickItem* parent = nullptr);
    VideoPopup* model() const { return model_; }
    void setModel(VideoPopup* model);
    double radius() const { return radius_; }
    void setRadius(double r);

signals:
    void modelChanged();
    void radiusChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void layout();

    QPointer<VideoPopup> model_;
    stage::StageItem* stage_ = nullptr;
    stage::VideoNode* video_ = nullptr;
    stage::ShapeNode* mask_ = nullptr;
    double radius_ = 0;
};

} // namespace panoply::overlay
