#pragma once
// Whether what the stage draws reaches the screen: once, a stage of three pixels in the window's
// bottom-right corner draws one pixel with the sprite material and one with the shape material,
// in known colours, for one frame; the frame is read back on the render thread, after its pass,
// and the two pixels compared. A driver whose shader compiler or pipelines fail without a word
// leaves them the window's colour. Then the probe goes, and the verdict comes to the GUI thread.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include "StageItem.h"
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QQuickWindow;

namespace panoply::stage {

class DrawProbe : public QObject {
    Q_OBJECT
public:
    static constexpr unsigned kSpriteColour = 0xff8000; // orange
    static constexpr unsigned kShapeColour = 0x00c0ff;  // sky blue
    static constexpr int kTolerance = 24;

    // `verdict`: empty when both pixels came back, otherwise what was read instead. Never told
    // when no frame is drawn (a window not shown) or the device cannot read frames back.
    // `withoutSprite` (tests): the sprite's pixel is left out, as a material that fails draws
    // nothing.
    DrawProbe(QQuickWindow* window, std::function<void(const QString& failure)> verdict, bool withoutSprite = false);
    ~DrawProbe() override;

    // The pixels at the bottom-right corner of a frame of `width` x `height` device pixels in
    // `bytes` (rows of `width` * 4 bytes, top row first unless `yUp`, BGRA when `bgra`), drawn at
    // `dpr`: what is wrong, or empty. Exposed for tests.
    static QString judge(const QByteArray& bytes, int width, int height, bool yUp, bool bgra, double dpr = 1);

private:
    void readBack();

    QPointer<QQuickWindow> window_;
    std::function<void(const QString&)> verdict_;
    QPointer<StageItem> probe_; // the window's own item: it may go first
    std::atomic<int> stage_{0}; // 0 made, 1 synced, 2 read back asked
    QElapsedTimer since_;
};

} // namespace panoply::stage
