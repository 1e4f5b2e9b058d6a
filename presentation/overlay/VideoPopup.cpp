/*
 * Plays one video at a time in a popup and draws its frames. open() makes the player on first use,
 * loads or rewinds the source and starts playing; an error leads to one muted retry and then to
 * close(). PopupVideo hands its video node to attachNode(), which links the node's sink to the
 * player, and the first valid frame there ends the loading state.
 */
#include "VideoPopup.h"

#include "Node.h"
#include "ShapeNode.h"
#include "StageItem.h"
#include "VideoNode.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>

namespace panoply::overlay {

VideoPopup::~VideoPopup() {
    if (player_)
        player_->stop();
}

void VideoPopup::makePlayer() {
    if (player_)
        return;
    player_ = new QMediaPlayer(this);
    audio_ = new QAudioOutput(this);
    player_->setAudioOutput(audio_);
    connect(player_, &QMediaPlayer::errorOccurred, this, [this] { failed(); });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
        if (!opened_)
            return;
        if (s == QMediaPlayer::EndOfMedia)
            close();
    });
    // (The playing state comes at once, whether or not a picture ever will: the first picture
    // ends the loading state.)
    emit playerMadeChanged();
}

void VideoPopup::attachNode(stage::VideoNode* node) {
    // Without a player nothing is linked, and setModel() calls this only when the model changes,
    // so the item has to get its model after the player is made.
    if (!player_ || !node)
        return;
    player_->setVideoSink(node->sink());
    node->watch(player_);
    node->setFrameSizeHandler([this](QSize size) {
        if (size == naturalSize_)
            return;
        naturalSize_ = size;
        emit naturalSizeChanged();
    });
    connect(node->sink(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        // A frame that arrives after closing, or an invalid one, must not touch the loading state.
        if (opened_ && frame.isValid() && !current_.isEmpty())
            setLoading(false);
    });
}

qint64 VideoPopup::position() const {
    return player_ ? player_->position() : 0;
}

void VideoPopup::setLoading(bool on) {
    if (on == loading_)
        return;
    loading_ = on;
    emit loadingChanged();
}

void VideoPopup::open(const QString& source) {
    makePlayer();
    mutedRetry_ = false;
    if (!opened_) {
        opened_ = true;
        emit openedChanged();
    }
    setLoading(true);
    const QUrl url(source);
    // Only a source that is already open is rewound. close() empties current_, so opening the same
    // video later loads it afresh.
    if (url != current_) {
        current_ = url;
        player_->setSource(url);
        emit currentChanged();
    } else {
        player_->setPosition(0);
    }
    // An earlier retry may have left the sound off.
    audio_->setMuted(false);
    player_->play();
}

void VideoPopup::failed() {
    if (!opened_)
        return;
    // Refused with sound: once more without; refused again: give up.
    if (!mutedRetry_) {
        mutedRetry_ = true;
        audio_->setMuted(true);
        player_->play();
        return;
    }
    close();
}

void VideoPopup::close() {
    if (!opened_)
        return;
    // Cleared before the player is stopped: stopping and emptying the source can raise status
    // changes or errors, and both handlers return at once when opened_ is false, so no retry
    // starts.
    opened_ = false;
    setLoading(false);
    if (player_) {
        player_->pause();
        player_->stop();
        player_->setSource(QUrl());
    }
    // Read before the clear below. The two signals at the end wait until the popup is closed and
    // has no source.
    const bool hadSource = !current_.isEmpty();
    current_.clear();
    emit openedChanged();
    if (hadSource)
        emit currentChanged();
}

// --- PopupVideo -----------------------------------------------------------------------------

PopupVideo::PopupVideo(QQuickItem* parent) : QQuickItem(parent) {
    stage_ = new stage::StageItem(this);
    stage_->setAcceptedMouseButtons(Qt::NoButton);
    stage_->setAcceptTouchEvents(false);
    stage_->setAcceptHoverEvents(false);
    // As the scene's video boxes do: the mask clips a holder, the video node draws inside it.
    auto* holder = stage_->root()->addChild(std::make_unique<stage::Node>());
    video_ = holder->addChild(std::make_unique<stage::VideoNode>());
    mask_ = stage_->root()->addChild(std::make_unique<stage::ShapeNode>());
    holder->setMask(mask_);
}

void PopupVideo::setModel(VideoPopup* model) {
    if (model_ == model)
        return;
    model_ = model;
    if (model_)
        model_->attachNode(video_);
    emit modelChanged();
}

void PopupVideo::setRadius(double r) {
    if (r == radius_)
        return;
    radius_ = r;
    layout();
    emit radiusChanged();
}

void PopupVideo::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    layout();
}

void PopupVideo::layout() {
    stage_->setSize(size());
    video_->setSize(size());
    // The old shape would otherwise stay under the new one at each change of size or radius.
    mask_->clear();
    mask_->fillRoundRect(QRectF(QPointF(0, 0), size()), radius_, Qt::white);
}

} // namespace panoply::overlay
