#include "VideoPlayer.h"

#include "VideoNode.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

namespace panoply::stage {

namespace {

// An end this far before the duration is a file cut short, not the end of the video.
constexpr qint64 kEarlyEndSlackMs = 1000;

class QtVideoPlayer : public VideoPlayer {
public:
    explicit QtVideoPlayer(VideoNode* node) {
        player_.setVideoSink(node->sink());
        node->watch(&player_);
        node->setFrameSizeHandler([this](QSize s) {
            if (onFrameSize)
                onFrameSize(s);
        });
        QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, &player_,
                         [this](QMediaPlayer::MediaStatus s) { statusChanged(s); });
        QObject::connect(&player_, &QMediaPlayer::errorOccurred, &player_,
                         [this](QMediaPlayer::Error e, const QString& text) {
                             if (e != QMediaPlayer::NoError) // the error being cleared
                                 failed(text);
                         });
    }
    ~QtVideoPlayer() override {
        QObject::disconnect(&player_, nullptr, nullptr, nullptr);
        player_.stop();
        player_.setSource({});
    }

    void setMuted(bool muted) override {
        muted_ = muted;
        if (!muted_ && !audio_) {
            audio_ = std::make_unique<QAudioOutput>();
            player_.setAudioOutput(audio_.get());
        }
        if (audio_)
            audio_->setMuted(muted_);
    }
    bool muted() const override { return muted_; }
    void setLoop(bool loop) override { player_.setLoops(loop ? QMediaPlayer::Infinite : 1); }
    void load(const QString& source) override {
        error_.clear();
        started_ = nullptr;
        played_ = false;
        player_.setSource(QUrl(source));
    }
    void play(std::function<void(std::optional<QString>)> done) override {
        started_ = std::move(done);
        player_.play();
        startedIfPlaying();
    }
    void pause() override { player_.pause(); }
    void unload() override {
        started_ = nullptr;
        player_.stop();
        player_.setSource({});
    }
    bool hasSource() const override { return !player_.source().isEmpty(); }
    QString errorString() const override { return error_; }

private:
    void statusChanged(QMediaPlayer::MediaStatus s) {
        switch (s) {
        case QMediaPlayer::BufferingMedia:
        case QMediaPlayer::BufferedMedia:
            startedIfPlaying();
            break;
        case QMediaPlayer::EndOfMedia: {
            const qint64 duration = player_.duration(), at = player_.position();
            if (!played_) {
                failed(error_.isEmpty() ? QStringLiteral("ended before it played") : error_);
                return;
            }
            if (duration > 0 && at + kEarlyEndSlackMs < duration) {
                failed(QStringLiteral("ended at %1 ms of %2 ms").arg(at).arg(duration));
                return;
            }
            if (onEnded)
                onEnded();
            break;
        }
        case QMediaPlayer::InvalidMedia:
            failed(player_.errorString());
            break;
        default:
            break;
        }
    }
    void startedIfPlaying() {
        const auto s = player_.mediaStatus();
        if (!started_ || player_.playbackState() != QMediaPlayer::PlayingState ||
            (s != QMediaPlayer::BufferingMedia && s != QMediaPlayer::BufferedMedia))
            return;
        played_ = true;
        auto done = std::move(started_);
        started_ = nullptr;
        done(std::nullopt);
    }
    void failed(const QString& text) {
        error_ = text;
        started_ = nullptr;
        if (onError)
            onError();
    }

    QMediaPlayer player_;
    std::unique_ptr<QAudioOutput> audio_;
    bool muted_ = true;
    bool played_ = false; // since the last load
    QString error_;
    std::function<void(std::optional<QString>)> started_;
};

} // namespace

std::unique_ptr<VideoPlayer> makeQtVideoPlayer(VideoNode* node) {
    return std::make_unique<QtVideoPlayer>(node);
}

} // namespace panoply::stage
