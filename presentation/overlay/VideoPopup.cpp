#include "VideoPopup.h"

#include <QAudioOutput>
#include <QMediaPlayer>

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
        else if (s == QMediaPlayer::BufferedMedia || s == QMediaPlayer::LoadedMedia)
            setLoading(false);
    });
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState s) {
        if (opened_ && s == QMediaPlayer::PlayingState)
            setLoading(false);
    });
    emit playerMadeChanged();
}

void VideoPopup::attachOutput(QObject* videoOutput) {
    if (player_)
        player_->setVideoOutput(videoOutput);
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
    if (url != current_) {
        current_ = url;
        player_->setSource(url);
        emit currentChanged();
    } else {
        player_->setPosition(0);
    }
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
    opened_ = false;
    setLoading(false);
    if (player_) {
        player_->pause();
        player_->stop();
        player_->setSource(QUrl());
    }
    const bool hadSource = !current_.isEmpty();
    current_.clear();
    emit openedChanged();
    if (hadSource)
        emit currentChanged();
}

} // namespace panoply::overlay
