#include "VideoPlayer.h"

#include "VideoNode.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

namespace panoply::stage {

namespace {

// Pictures that stop this far before the stated duration are a file cut short, not the end of
// the video. Generous, because a healthy file's container may state more than its pictures last
// (a sound track that runs on, an edit list), and a false alarm in a list whose every entry
// "fails" rests the box for 30 s; a cut file that ends without saying so is caught anyway by the
// component's picture limit.
qint64 earlyEndSlackMs(qint64 duration) {
    return std::max<qint64>(2000, duration / 4);
}

// The backends word their errors differently (GStreamer's and Media Foundation's texts share
// nothing): the report leads with what Qt's error code says, the backend's words follow.
QString describeError(QMediaPlayer::Error e, const QString& text) {
    switch (e) {
    case QMediaPlayer::FormatError:
        return QStringLiteral("this system cannot play this kind of file (%1)").arg(text);
    case QMediaPlayer::ResourceError:
        return QStringLiteral("the file cannot be read or is damaged (%1)").arg(text);
    case QMediaPlayer::AccessDeniedError:
        return QStringLiteral("access to the file was denied (%1)").arg(text);
    default:
        return text;
    }
}

// Each load gets a media player of its own: a backend's late notices about the previous file (an
// error from its torn-down pipeline) then cannot land on the next one, and loading the same
// address again (a retry) really opens it again, which Qt skips for an unchanged source.
// The backend's notices reach the component later in the event loop, never from inside the
// backend's own call: a component that moves on to its next entry replaces the media player, and
// a media player deleted while it is still emitting (an error is followed by a status change in
// the same call) lets its next notice land on whatever object then takes its memory, the next
// entry's new player. A replaced media player is deleted later for the same reason.
class QtVideoPlayer : public VideoPlayer {
public:
    explicit QtVideoPlayer(VideoNode* node) : node_(node) {
        node->setFrameSizeHandler([this](QSize s) {
            if (onFrameSize)
                onFrameSize(s);
        });
        fresh();
    }
    ~QtVideoPlayer() override {
        node_->setFrameSizeHandler(nullptr); // the node may outlive this player
        drop(false);
    }

    void setMuted(bool muted) override {
        muted_ = muted;
        if (!muted_ && !audio_) {
            audio_ = std::make_unique<QAudioOutput>();
            player_->setAudioOutput(audio_.get());
        }
        if (audio_)
            audio_->setMuted(muted_);
    }
    bool muted() const override { return muted_; }
    void setLoop(bool loop) override {
        loops_ = loop ? QMediaPlayer::Infinite : 1;
        player_->setLoops(loops_);
    }
    void load(const QString& source) override {
        ++loads_;
        error_.clear();
        started_ = nullptr;
        played_ = false;
        frames_ = 0;
        lastPictureAt_ = 0;
        if (!player_->source().isEmpty())
            fresh();
        player_->setSource(QUrl(source));
    }
    void play(std::function<void(std::optional<QString>)> done) override {
        started_ = std::move(done);
        player_->play();
        startedIfPlaying();
    }
    void pause() override { player_->pause(); }
    void unload() override {
        ++loads_;
        started_ = nullptr;
        player_->stop();
        player_->setSource({});
    }
    bool hasSource() const override { return !player_->source().isEmpty(); }
    QString errorString() const override { return error_; }
    quint64 framesShown() const override { return frames_; }

private:
    void statusChanged(QMediaPlayer::MediaStatus s) {
        switch (s) {
        case QMediaPlayer::BufferingMedia:
        case QMediaPlayer::BufferedMedia:
            startedIfPlaying();
            break;
        case QMediaPlayer::EndOfMedia: {
            // How far the pictures got, not the position now: Media Foundation reports the
            // duration as the position at every end.
            const qint64 duration = player_->duration(), at = lastPictureAt_;
            if (!played_) {
                failed(error_.isEmpty() ? QStringLiteral("ended before it played") : error_);
                return;
            }
            if (duration > 0 && at + earlyEndSlackMs(duration) < duration) {
                failed(QStringLiteral("its pictures ended at %1 ms of %2 ms").arg(at).arg(duration));
                return;
            }
            later(&VideoPlayer::onEnded);
            break;
        }
        case QMediaPlayer::InvalidMedia:
            failed(player_->errorString());
            break;
        default:
            break;
        }
    }
    void startedIfPlaying() {
        const auto s = player_->mediaStatus();
        if (!started_ || player_->playbackState() != QMediaPlayer::PlayingState ||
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
        later(&VideoPlayer::onError);
    }
    // A notice about the current load, given later in the event loop (see above); dropped when
    // another load came meanwhile.
    void later(std::function<void()> VideoPlayer::*notice) {
        QMetaObject::invokeMethod(
            &context_,
            [this, notice, load = loads_] {
                if (load == loads_ && this->*notice)
                    (this->*notice)();
            },
            Qt::QueuedConnection);
    }

    // A new media player in place of the old one, fed to the node's sink.
    void fresh() {
        drop(true);
        player_ = std::make_unique<QMediaPlayer>();
        QMediaPlayer* p = player_.get();
        p->setVideoSink(node_->sink());
        p->setLoops(loops_);
        if (audio_)
            p->setAudioOutput(audio_.get());
        node_->watch(p);
        QObject::connect(node_->sink(), &QVideoSink::videoFrameChanged, p, [this, p](const QVideoFrame& f) {
            if (p == player_.get() && f.isValid() && !p->source().isEmpty()) {
                if (++frames_ == 1)
                    later(&VideoPlayer::onFirstPicture);
                lastPictureAt_ = f.startTime() >= 0 ? f.startTime() / 1000 : p->position();
            }
        });
        // Only the current media player speaks: one being replaced says nothing more.
        QObject::connect(p, &QMediaPlayer::mediaStatusChanged, p, [this, p](QMediaPlayer::MediaStatus st) {
            if (p == player_.get())
                statusChanged(st);
        });
        QObject::connect(p, &QMediaPlayer::errorOccurred, p, [this, p](QMediaPlayer::Error e, const QString& text) {
            if (p == player_.get() && e != QMediaPlayer::NoError) // not the error being cleared
                failed(describeError(e, text));
        });
    }
    // `later`: the media player may be inside one of its own notices (a load from a notice).
    void drop(bool later) {
        if (!player_)
            return;
        QObject::disconnect(player_.get(), nullptr, nullptr, nullptr);
        QObject::disconnect(node_->sink(), nullptr, player_.get(), nullptr);
        player_->stop();
        player_->setSource({});
        player_->setVideoSink(nullptr);
        player_->setAudioOutput(nullptr);
        if (later)
            player_.release()->deleteLater();
        else
            player_.reset();
    }

    VideoNode* node_;
    std::unique_ptr<QMediaPlayer> player_;
    std::unique_ptr<QAudioOutput> audio_;
    int loops_ = 1;
    bool muted_ = true;
    bool played_ = false;   // since the last load
    quint64 frames_ = 0;  // shown since the last load
    qint64 lastPictureAt_ = 0; // ms into the file, of the last picture shown
    QString error_;
    std::function<void(std::optional<QString>)> started_;
    quint64 loads_ = 0; // tells a queued notice from a load that is no longer current
    QObject context_;   // the queued notices go with this player
};

} // namespace

std::unique_ptr<VideoPlayer> makeQtVideoPlayer(VideoNode* node) {
    return std::make_unique<QtVideoPlayer>(node);
}

namespace {

struct SilentPlayer : VideoPlayer {
    bool muted_ = true;
    void setMuted(bool m) override { muted_ = m; }
    bool muted() const override { return muted_; }
    void setLoop(bool) override {}
    void load(const QString&) override {}
    void play(std::function<void(std::optional<QString>)>) override {}
    void pause() override {}
    void unload() override {}
    bool hasSource() const override { return false; }
    QString errorString() const override { return {}; }
    quint64 framesShown() const override { return 0; }
};

} // namespace

std::unique_ptr<VideoPlayer> makeSilentVideoPlayer() {
    return std::make_unique<SilentPlayer>();
}

} // namespace panoply::stage
