#include "StageLayer.h"

#include "Log.h"
#include "SpriteMaterial.h"

#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QSGTransformNode>
#include <QtGui/private/qrhi_p.h>

#include <cstring>
// Rendering a subtree into a texture of our own takes the scene graph's own renderer, which Qt
// keeps private (its public layers are RGBA, which a software rasteriser cannot copy as memory
// into a BGRA window); this ties the build to the Qt release it was made with.
#include <QtQuick/private/qquickwindow_p.h>
#include <QtQuick/private/qsgdefaultrendercontext_p.h>
#include <QtQuick/private/qsgrenderer_p.h>

#include <atomic>

namespace panoply::stage {

namespace {

std::atomic<int> renderCount{0};

QSGDefaultRenderContext* renderContextOf(QQuickWindow* window) {
    if (!window || window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software)
        return nullptr;
    auto* rc = qobject_cast<QSGDefaultRenderContext*>(QQuickWindowPrivate::get(window)->context);
    return rc && rc->rhi() ? rc : nullptr;
}

} // namespace

// The texture of one layer, with the root its drawings hang below and the renderer that draws
// them into it. Lives on the scene graph side.
class LayerTexture : public QSGTexture {
public:
    explicit LayerTexture(QQuickWindow* window) : rc_(renderContextOf(window)) {
        holder_ = new QSGTransformNode;
        root_.appendChildNode(holder_);
    }

    ~LayerTexture() override { release(); }

    qint64 comparisonKey() const override { return qint64(quintptr(this)); }
    QRhiTexture* rhiTexture() const override { return texture_; }
    QSize textureSize() const override { return size_; }
    bool hasAlphaChannel() const override { return !opaque_; }
    bool hasMipmaps() const override { return false; }

    QSGTransformNode* holder() const { return holder_; }

    // During the sync: false when the device cannot make the texture.
    bool configure(QSize size, bool opaque, double dpr) {
        if (size != size_ || opaque != opaque_ || dpr != dpr_)
            dirty_ = true;
        size_ = size;
        opaque_ = opaque;
        dpr_ = dpr;
        if (!rc_ || !rc_->rhi() || size_.isEmpty())
            return false;
        return (target_ && texture_->pixelSize() == size_) || create(rc_->rhi());
    }

    void render() {
        if (!dirty_ || !target_)
            return;
        QRhi* rhi = rc_->rhi();
        QRhiCommandBuffer* cb = rc_->currentFrameCommandBuffer();
        if (!rhi || !cb)
            return;
        if (!renderer_) {
            renderer_ = rc_->createRenderer(QSGRendererInterface::RenderMode2DNoDepthBuffer);
            renderer_->setRootNode(&root_);
            // Any change below the root (a node added, moved, given a new material) draws it again.
            QObject::connect(renderer_, &QSGAbstractRenderer::sceneGraphChanged, [this] { dirty_ = true; });
        }
        // Matrices and opacities below the root are worked out anew: the nodes may come from the
        // window's own tree, where they were worked out against other parents.
        // (A node's mark reaches the renderers of the roots above it: the root's own would reach
        // none, so its children are marked.)
        for (QSGNode* n = root_.firstChild(); n; n = n->nextSibling())
            n->markDirty(QSGNode::DirtyForceUpdate);
        dirty_ = false;

        const double w = size_.width(), h = size_.height();
        // Row 0 of the texture is the top of the picture, as in textures made from images.
        const QRectF rect = rhi->isYUpInFramebuffer() ? QRectF(0, h, w, -h) : QRectF(0, 0, w, h);
        QSGAbstractRenderer::MatrixTransformFlags flags;
        if (!rhi->isYUpInNDC())
            flags |= QSGAbstractRenderer::MatrixTransformFlipY;
        renderer_->setDevicePixelRatio(dpr_);
        renderer_->setDeviceRect(size_);
        renderer_->setViewportRect(size_);
        renderer_->setProjectionMatrixToRect(rect, flags);
        renderer_->setClearColor(Qt::transparent);
        QSGRenderTarget target(target_);
        target.rpDesc = pass_;
        target.cb = cb;
        renderer_->setRenderTarget(target);
        // Adds a pass before the window's own: the texture is ready when the window samples it.
        rc_->renderNextFrame(renderer_);
        ++renderCount;
    }

private:
    bool create(QRhi* rhi) {
        release();
        // The window's byte order where the device has it: a software rasteriser copies only that.
        const QRhiTexture::Format format =
            rhi->isTextureFormatSupported(QRhiTexture::BGRA8) ? QRhiTexture::BGRA8 : QRhiTexture::RGBA8;
        texture_ = rhi->newTexture(format, size_, 1, QRhiTexture::RenderTarget);
        if (texture_->create()) {
            target_ = rhi->newTextureRenderTarget(
                QRhiTextureRenderTargetDescription(QRhiColorAttachment(texture_)));
            pass_ = target_->newCompatibleRenderPassDescriptor();
            target_->setRenderPassDescriptor(pass_);
            if (target_->create())
                return true;
        }
        log::warn(log::Area::Scene,
                  QStringLiteral("cannot make a layer of %1 x %2: its drawings are drawn live")
                      .arg(size_.width())
                      .arg(size_.height()));
        release();
        return false;
    }

    void release() {
        // The renderer keeps pipelines made for the pass: it goes with it.
        delete renderer_;
        renderer_ = nullptr;
        for (QRhiResource* r : {static_cast<QRhiResource*>(target_), static_cast<QRhiResource*>(pass_),
                                static_cast<QRhiResource*>(texture_)})
            if (r)
                r->deleteLater(); // after the frames that may still use it
        target_ = nullptr;
        pass_ = nullptr;
        texture_ = nullptr;
        dirty_ = true;
    }

    QSGRootNode root_; // declared first: deleted last, with the drawings still below it
    QSGTransformNode* holder_ = nullptr;
    QSGDefaultRenderContext* rc_ = nullptr;
    QSGRenderer* renderer_ = nullptr;
    QRhiTexture* texture_ = nullptr;
    QRhiTextureRenderTarget* target_ = nullptr;
    QRhiRenderPassDescriptor* pass_ = nullptr;
    QSize size_;
    double dpr_ = 1;
    bool opaque_ = false;
    bool dirty_ = true;
};

bool LayerNode::privateApiMatches(const char* running) {
    return std::strcmp(running, QT_VERSION_STR) == 0;
}

bool LayerNode::supported(QQuickWindow* window) {
    // Layers render through Qt's private renderer, whose layout belongs to the one Qt release
    // this was built against: under another, everything is drawn live, as it always could be.
    static const bool sameQt = privateApiMatches(qVersion());
    return sameQt && renderContextOf(window) != nullptr;
}

LayerNode::LayerNode(QQuickWindow* window) : texture_(std::make_unique<LayerTexture>(window)) {
    setFlag(UsePreprocess);
}

LayerNode::~LayerNode() {
    // The quad is a child: it goes with this node, before the texture it samples.
    removeAllChildNodes();
    delete quad_;
}

QSGNode* LayerNode::holder() const {
    return texture_->holder();
}

int LayerNode::renders() {
    return renderCount.load();
}

bool LayerNode::place(const QTransform& toDevice, QRect device, bool opaque, double dpr) {
    device_ = device;
    if (!texture_->configure(device.size(), opaque, dpr))
        return false;
    QMatrix4x4 m(toDevice * QTransform::fromTranslate(-device.left(), -device.top()));
    texture_->holder()->setMatrix(m);
    // The texture in place, in the container's coordinates: a plain copy, texel for pixel.
    const QRectF local = toDevice.inverted().mapRect(QRectF(device));
    quad_ = placeCopyQuad(this, quad_, texture_.get(), local);
    return true;
}

void LayerNode::preprocess() {
    texture_->render();
}

} // namespace panoply::stage
