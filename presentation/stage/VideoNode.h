#pragma once
// A node that shows the frames of a media player. Give `sink()` to the player; each new frame
// asks the stage for one sync, where the frame's planes are written into textures that stay
// from frame to frame (made again only when the frame's size or layout changes) and turned into
// colour by the GPU; on a software rasteriser, a frame on whole pixels and not shown larger than
// it is turns into the window's pixels on the CPU instead, and is copied. Nothing per frame is
// asked of the owner.

#include "Node.h"

#include <QSize>
#include <QVideoFrame>

#include <functional>
#include <memory>

class QMediaPlayer;
class QVideoSink;

namespace panoply::stage {

class VideoNode : public Node {
public:
    VideoNode();
    ~VideoNode() override;

    // Where the player delivers its frames.
    QVideoSink* sink() const { return sink_.get(); }
    // Learns the frame size from `player`'s metadata (and from the first frame, whichever comes
    // first); `onFrameSize` hears it once it is known and whenever it changes.
    void watch(QMediaPlayer* player);
    void setFrameSizeHandler(std::function<void(QSize)> onFrameSize) {
        onFrameSize_ = std::move(onFrameSize);
    }
    QSize frameSize() const { return frameSize_; }

    // The frame is drawn into (0, 0, width, height); `source` is the part of the frame shown,
    // normalised (all of it by default; less for a covering placement).
    QSizeF size() const { return size_; }
    void setSize(QSizeF size);
    void setSource(QRectF source);

    // Forgets the last frame: the node draws nothing until the next one.
    void clear();

    // For tests and benchmarks: frames received, and plane textures made (by all video nodes
    // since start), which grows with size changes only, never per frame.
    int framesReceived() const { return framesReceived_; }
    static int texturesMade();
    // Frames turned into the window's pixels on the CPU, for a software rasteriser to copy.
    static int framesCopied();

    QRectF contentBounds() const override { return {QPointF(0, 0), size_}; }
    bool hitContent(QPointF p) const override { return contentBounds().contains(p); }
    Drawing drawing() const override { return Drawing::Textured; }
    QSGNode* updateContent(QSGNode* old, const SyncContext& ctx) override;
    bool contentFollowsScale() const override { return true; }

private:
    void frameArrived(const QVideoFrame& frame);
    void learnSize(QSize size);

    std::unique_ptr<QVideoSink> sink_;
    QVideoFrame frame_; // the latest frame, written to the GPU at the next sync
    quint64 frameSerial_ = 0;
    QSize frameSize_;
    QSizeF size_;
    QRectF source_{0, 0, 1, 1};
    bool cleared_ = false;
    int framesReceived_ = 0;
    std::function<void(QSize)> onFrameSize_;
};

} // namespace panoply::stage
