#pragma once
// The video popup's behaviour: the player, the muted retry when playback is refused, closing at
// the end, and the "加载中…" state. Its view (VideoPopupView.qml) lays it out and, once the
// player exists, loads the video output that shows it (bringing up the multimedia stack costs
// time that start-up and every reload would otherwise pay).

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QAudioOutput;
class QMediaPlayer;

namespace panoply::overlay {

class VideoPopup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay layer")
    Q_PROPERTY(bool opened READ isOpen NOTIFY openedChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QUrl current READ current NOTIFY currentChanged)
    Q_PROPERTY(bool playerMade READ playerMade NOTIFY playerMadeChanged)
public:
    using QObject::QObject;
    ~VideoPopup() override;

    void open(const QString& source);
    Q_INVOKABLE void close();
    bool isOpen() const { return opened_; }
    bool loading() const { return loading_; }
    QUrl current() const { return current_; }
    bool playerMade() const { return player_ != nullptr; }
    // The view's video output, once loaded.
    Q_INVOKABLE void attachOutput(QObject* videoOutput);

    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item) { item_ = item; }

signals:
    void openedChanged();
    void loadingChanged();
    void currentChanged();
    void playerMadeChanged();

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
};

} // namespace panoply::overlay
