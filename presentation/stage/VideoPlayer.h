#pragma once
// A media player for a video node, behind a seam so that a playlist's rules can be tested with a
// scripted player. The real one is Qt Multimedia's, on the platform's backend.

#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace panoply::stage {

class VideoNode;

class VideoPlayer {
public:
    virtual ~VideoPlayer() = default;

    virtual void setMuted(bool muted) = 0;
    virtual bool muted() const = 0;
    virtual void setLoop(bool loop) = 0;
    // Sets the source and loads it.
    virtual void load(const QString& source) = 0;
    // Completes once playback has started, or with the reason it was refused.
    virtual void play(std::function<void(std::optional<QString> refusal)> done) = 0;
    virtual void pause() = 0;
    // Removes the source so that the file is let go of at once.
    virtual void unload() = 0;
    virtual bool hasSource() const = 0;
    virtual QString errorString() const = 0;
    // Pictures shown since the last load: what tells a playing video from a stuck one, whatever
    // the backend reports.
    virtual quint64 framesShown() const = 0;

    // Notices: the frame size known, the first picture of a load arrived, playback ended, an
    // error.
    std::function<void(QSize)> onFrameSize;
    std::function<void()> onFirstPicture;
    std::function<void()> onEnded;
    std::function<void()> onError;
};

using VideoPlayerMaker = std::function<std::unique_ptr<VideoPlayer>(VideoNode* node)>;

// A player that plays nothing and says nothing: for checks of a document's rules without the
// platform's decoders (the fuzzer, the field tests).
std::unique_ptr<VideoPlayer> makeSilentVideoPlayer();

// Qt Multimedia's player, delivering its frames to `node`. An end far before the file's
// duration (a truncated file often ends without an error) counts as an error.
std::unique_ptr<VideoPlayer> makeQtVideoPlayer(VideoNode* node);

} // namespace panoply::stage
