/*
 * Draws two pixels of known colour in the window's corner, has the finished frame copied back and
 * reports whether they arrived. The constructor adds the probe item and hooks two window signals;
 * `stage_` steps from 0 to 1 at the first sync and to 2 after that frame's rendering, which starts
 * `readBack`. When the copy completes, `judge` compares the pixels, and a call queued to the GUI
 * thread removes the item, hands over the verdict and deletes the object.
 */
#include "DrawProbe.h"

#include "ShapeNode.h"
#include "Sprite.h"
#include "StageItem.h"
#include "Texture.h"

#include "Log.h"

#include <QCoreApplication>
#include <QImage>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGui/private/qrhi_p.h>
#include <QtQuick/private/qquickwindow_p.h>

namespace panoply::stage {

DrawProbe::DrawProbe(QQuickWindow* window, std::function<void(const QString&)> verdict, bool withoutSprite)
    : QObject(window), window_(window), verdict_(std::move(verdict)) {
    probe_ = new StageItem(window->contentItem());
    probe_->setZ(1e9); // above everything the window shows
    probe_->setSize(QSizeF(3, 1));
    // In a 1920 x 1080 window the item starts at (1917, 1079): the sprite takes column 1917, the
    // shape 1918, and 1919 stays empty.
    probe_->setPosition(QPointF(window->width() - 3, window->height() - 1));
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(QColor(QRgb(kSpriteColour)));
    if (!withoutSprite) {
        auto* sprite = probe_->root()->addChild(std::make_unique<Sprite>(std::make_shared<Texture>(pixel)));
        sprite->setSize(1, 1);
    }
    auto* shape = probe_->root()->addChild(std::make_unique<ShapeNode>());
    shape->fillRoundRect(QRectF(1, 0, 1, 1), 0, QColor(QRgb(kShapeColour)));
    // The first sync after this has the probe in it; the frame it starts is the one read back.
    connect(
        window, &QQuickWindow::beforeSynchronizing, this,
        [this] {
            // A failed exchange overwrites its expected value, so each call starts with a fresh
            // local. Syncs after the first find `stage_` past 0 and change nothing.
            int made = 0;
            stage_.compare_exchange_strong(made, 1);
        },
        Qt::DirectConnection);
    connect(
        window, &QQuickWindow::afterRendering, this,
        [this] {
            // Only the frame that follows the counted sync moves 1 to 2, so the read back is asked
            // for once. The direct connection keeps this inside the frame, while its command
            // buffer can still take the copy.
            int synced = 1;
            if (stage_.compare_exchange_strong(synced, 2))
                readBack();
        },
        Qt::DirectConnection);
    since_.start();
    window->update();
}

DrawProbe::~DrawProbe() {
    // The pointer is null if the window's items were destroyed first, and deleting null does
    // nothing.
    delete probe_;
}

QString DrawProbe::judge(const QByteArray& bytes, int width, int height, bool yUp, bool bgra, double dpr) {
    if (width < 4 || height < 1 || bytes.size() < qsizetype(width) * height * 4)
        return QStringLiteral("no frame came back");
    // With y up, the first row in memory is the bottom of the picture; otherwise the last row is.
    const int row = yUp ? 0 : height - 1;
    auto at = [&](int x) {
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + (qsizetype(row) * width + x) * 4;
        return bgra ? qRgb(p[2], p[1], p[0]) : qRgb(p[0], p[1], p[2]);
    };
    // Each channel may be off by up to `kTolerance`: for a wanted green of 128, 104 to 152 pass
    // and 153 fails.
    auto matches = [](QRgb got, unsigned want) {
        return std::abs(qRed(got) - int((want >> 16) & 0xff)) <= kTolerance &&
               std::abs(qGreen(got) - int((want >> 8) & 0xff)) <= kTolerance &&
               std::abs(qBlue(got) - int(want & 0xff)) <= kTolerance;
    };
    // Logical offsets from the right edge become device columns: at a ratio of 2 and a width of
    // 3840 the sprite is read at column 3834 and the shape at 3836.
    const QRgb sprite = at(width - int(std::lround(3 * dpr)));
    const QRgb shape = at(width - int(std::lround(2 * dpr)));
    QStringList wrong;
    if (!matches(sprite, kSpriteColour))
        wrong << QStringLiteral("a sprite drawn #%1 shows #%2")
                     .arg(kSpriteColour, 6, 16, QLatin1Char('0'))
                     .arg(sprite & 0xffffff, 6, 16, QLatin1Char('0'));
    if (!matches(shape, kShapeColour))
        wrong << QStringLiteral("a shape drawn #%1 shows #%2")
                     .arg(kShapeColour, 6, 16, QLatin1Char('0'))
                     .arg(shape & 0xffffff, 6, 16, QLatin1Char('0'));
    // With nothing wrong the list is empty and joins to an empty string, which is how success is
    // told.
    return wrong.join(QStringLiteral(", "));
}

void DrawProbe::readBack() {
    QQuickWindow* window = window_.data();
    if (!window)
        return;
    auto* rhi = static_cast<QRhi*>(
        window->rendererInterface()->getResource(window, QSGRendererInterface::RhiResource));
    QRhiSwapChain* swapchain = QQuickWindowPrivate::get(window)->swapchain;
    QRhiCommandBuffer* cb = swapchain ? swapchain->currentFrameCommandBuffer() : nullptr;
    // Leaving here gives no verdict, and as `stage_` is already 2 no later frame tries again.
    if (!rhi || !cb)
        return;

    // Owned by the read back until it completes (a device lost first keeps it, once).
    auto* rb = new QRhiReadbackResult;
    // Orientation and ratio are taken now, since the window may be gone when the copy completes.
    const bool yUp = rhi->isYUpInFramebuffer();
    const double dpr = window->effectiveDevicePixelRatio();
    QPointer<DrawProbe> self(this);
    rb->completed = [rb, yUp, dpr, self] {
        const QString failure =
            judge(rb->data, rb->pixelSize.width(), rb->pixelSize.height(), yUp, rb->format == QRhiTexture::BGRA8, dpr);
        // The completion may run on the render thread, so whatever touches the item, the window or
        // the verdict is queued to the GUI thread.
        QMetaObject::invokeMethod(
            qApp,
            [rb, self, failure] {
                // Freed here and not inside `completed`, because `rb` owns the function that is
                // running there. This comes before the check of `self`, so the result is freed
                // even when the probe has gone.
                delete rb;
                if (!self)
                    return;
                if (self->window_)
                    self->window_->update(); // a frame without the probe
                delete self->probe_.data();
                if (log::timing().isInfoEnabled())
                    qCInfo(log::timing).noquote()
                        << QStringLiteral("probe ms=%1 (made to verdict)").arg(self->since_.elapsed());
                // The exchange empties `verdict_` before the call, so it is told once and the
                // `frameSwapped` handler below stops asking for frames.
                if (self->verdict_)
                    std::exchange(self->verdict_, nullptr)(failure);
                self->deleteLater(); // nothing of it is left in the frames that follow
            },
            Qt::QueuedConnection);
    };
    QRhiResourceUpdateBatch* batch = rhi->nextResourceUpdateBatch();
    batch->readBackTexture(QRhiReadbackDescription(), rb); // the frame's back buffer
    // Resource updates must be recorded outside a render pass, which holds once `afterRendering`
    // is emitted.
    cb->resourceUpdate(batch);
    // The read back completes once its frame has; a device that tells it only when the frame's
    // slot comes round again (Vulkan: two frames later) is given those frames on a still screen
    // too, a few at most.
    QMetaObject::invokeMethod(
        qApp,
        [self] {
            if (!self || !self->window_)
                return;
            // Shared, because the handler's captures are const and could not count in a plain int.
            auto frames = std::make_shared<int>(0);
            connect(self->window_, &QQuickWindow::frameSwapped, self, [self, frames] {
                if (self && self->window_ && self->verdict_ && ++*frames <= 8)
                    self->window_->update();
            }, Qt::QueuedConnection);
            self->window_->update();
        },
        Qt::QueuedConnection);
}

} // namespace panoply::stage
