#include "VideoNode.h"

#include <QMatrix4x4>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGMaterialShader>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QtQuick/qsgtexture_platform.h>

#include <array>
#include <atomic>
#include <cstring>

namespace panoply::stage {

namespace {

std::atomic<int> texturesMadeCount{0};
QSGMaterialType videoType;

enum Kind { Packed = 0, Planar = 1, SemiPlanar = 2 };

class VideoMaterial : public QSGMaterial {
public:
    VideoMaterial() { setFlag(Blending, true); }
    QSGMaterialType* type() const override { return &videoType; }
    QSGMaterialShader* createShader(QSGRendererInterface::RenderMode) const override;
    int compare(const QSGMaterial* other) const override {
        return this == other ? 0 : (this < other ? -1 : 1);
    }

    std::array<QSGTexture*, 3> planes{};
    Kind kind = Packed;
    QMatrix4x4 colour;
    QRectF edge;
    RoundMask mask;
};

class VideoShader : public QSGMaterialShader {
public:
    VideoShader() {
        setShaderFileName(VertexStage, QStringLiteral(":/panoply/stage/shaders/video.vert.qsb"));
        setShaderFileName(FragmentStage, QStringLiteral(":/panoply/stage/shaders/video.frag.qsb"));
    }

    bool updateUniformData(RenderState& state, QSGMaterial* newMaterial, QSGMaterial*) override {
        // std140: mat4 at 0; opacity, mask radius and kind at 64, 68, 72; edge at 80, mask at
        // 96; the colour matrix at 112.
        QByteArray* buf = state.uniformData();
        Q_ASSERT(buf->size() >= 176);
        char* d = buf->data();
        if (state.isMatrixDirty())
            std::memcpy(d, state.combinedMatrix().constData(), 64);
        if (state.isOpacityDirty()) {
            const float o = state.opacity();
            std::memcpy(d + 64, &o, 4);
        }
        auto* mat = static_cast<VideoMaterial*>(newMaterial);
        QRectF m = mat->mask.rect;
        float radius = float(mat->mask.radius);
        if (m.isEmpty()) {
            m = mat->edge.adjusted(-1e6, -1e6, 1e6, 1e6);
            radius = 0;
        }
        const float head[2] = {radius, float(mat->kind)};
        std::memcpy(d + 68, head, 8);
        const float rects[8] = {float(mat->edge.left()),   float(mat->edge.top()), float(mat->edge.right()),
                                float(mat->edge.bottom()), float(m.left()),        float(m.top()),
                                float(m.right()),          float(m.bottom())};
        std::memcpy(d + 80, rects, 32);
        std::memcpy(d + 112, mat->colour.constData(), 64);
        return true;
    }

    void updateSampledImage(RenderState& state, int binding, QSGTexture** texture, QSGMaterial* newMaterial,
                            QSGMaterial*) override {
        auto* mat = static_cast<VideoMaterial*>(newMaterial);
        const int i = binding - 1;
        if (i < 0 || i > 2)
            return;
        // Unused planes sample the first one: every binding needs a texture.
        QSGTexture* t = mat->planes[size_t(i)] ? mat->planes[size_t(i)] : mat->planes[0];
        if (t)
            t->commitTextureOperations(state.rhi(), state.resourceUpdateBatch());
        *texture = t;
    }
};

QSGMaterialShader* VideoMaterial::createShader(QSGRendererInterface::RenderMode) const {
    return new VideoShader;
}

// YUV to RGB, rows of (y, u, v, 1) weights.
QMatrix4x4 yuvMatrix(const QVideoFrameFormat& f) {
    const bool hd = f.colorSpace() == QVideoFrameFormat::ColorSpace_BT709 ||
                    (f.colorSpace() == QVideoFrameFormat::ColorSpace_Undefined && f.frameHeight() > 576);
    const bool full = f.colorRange() == QVideoFrameFormat::ColorRange_Full;
    if (full)
        return hd ? QMatrix4x4(1, 0, 1.5748f, -0.7874f, 1, -0.1873f, -0.4681f, 0.3277f, 1, 1.8556f, 0,
                               -0.9278f, 0, 0, 0, 1)
                  : QMatrix4x4(1, 0, 1.402f, -0.701f, 1, -0.344f, -0.714f, 0.529f, 1, 1.772f, 0, -0.886f, 0,
                               0, 0, 1);
    return hd ? QMatrix4x4(1.164f, 0, 1.793f, -0.970f, 1.164f, -0.213f, -0.533f, 0.300f, 1.164f, 2.112f, 0,
                           -1.129f, 0, 0, 0, 1)
              : QMatrix4x4(1.164f, 0, 1.596f, -0.871f, 1.164f, -0.392f, -0.813f, 0.529f, 1.164f, 2.017f, 0,
                           -1.081f, 0, 0, 0, 1);
}

// Picks (r, g, b) out of a texel whose channels hold the frame's bytes in memory order.
QMatrix4x4 pick(int r, int g, int b) {
    QMatrix4x4 m;
    m.fill(0);
    m(0, r) = 1;
    m(1, g) = 1;
    m(2, b) = 1;
    m(3, 3) = 1;
    return m;
}

struct Plane {
    GLenum internalFormat = 0;
    GLenum format = 0;
    int bytesPerPixel = 0;
    QSize size;
};

// The node drawing one video: its geometry, material and the plane textures it writes each
// frame into. Deleted on the scene graph side with the graphics context current, so the
// textures go with it.
class VideoSgNode : public QSGGeometryNode {
public:
    VideoSgNode() {
        auto* g = new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 4);
        g->setDrawingMode(QSGGeometry::DrawTriangleStrip);
        setGeometry(g);
        setFlag(OwnsGeometry);
        setMaterial(new VideoMaterial);
        setFlag(OwnsMaterial);
    }
    ~VideoSgNode() override { release(); }

    VideoMaterial* mat() { return static_cast<VideoMaterial*>(material()); }

    void release() {
        QOpenGLContext* gl = QOpenGLContext::currentContext();
        for (int i = 0; i < 3; ++i) {
            delete wrappers_[size_t(i)];
            wrappers_[size_t(i)] = nullptr;
            if (ids_[size_t(i)] && gl)
                gl->functions()->glDeleteTextures(1, &ids_[size_t(i)]);
            ids_[size_t(i)] = 0;
            planes_[size_t(i)] = {};
        }
        delete imageTexture_;
        imageTexture_ = nullptr;
        mat()->planes = {};
    }

    // Writes the frame into the plane textures; false when there is nothing to show.
    bool upload(QQuickWindow* window, QVideoFrame frame) {
        QOpenGLContext* gl = QOpenGLContext::currentContext();
        const bool openGl = gl &&
                            window->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL &&
                            (!gl->isOpenGLES() || gl->format().majorVersion() >= 3);
        if (!openGl)
            return uploadImage(window, frame);

        const auto fmt = frame.surfaceFormat();
        const QSize size = frame.size();
        std::array<Plane, 3> want{};
        QMatrix4x4 colour;
        Kind kind = Packed;
        QImage converted;
        auto packed = [&](QMatrix4x4 m) {
            want[0] = {GL_RGBA8, GL_RGBA, 4, size};
            colour = m;
        };
        switch (fmt.pixelFormat()) {
        case QVideoFrameFormat::Format_RGBA8888:
        case QVideoFrameFormat::Format_RGBX8888:
            packed(pick(0, 1, 2));
            break;
        case QVideoFrameFormat::Format_BGRA8888:
        case QVideoFrameFormat::Format_BGRA8888_Premultiplied:
        case QVideoFrameFormat::Format_BGRX8888:
            packed(pick(2, 1, 0));
            break;
        case QVideoFrameFormat::Format_ARGB8888:
        case QVideoFrameFormat::Format_ARGB8888_Premultiplied:
        case QVideoFrameFormat::Format_XRGB8888:
            packed(pick(1, 2, 3));
            break;
        case QVideoFrameFormat::Format_ABGR8888:
        case QVideoFrameFormat::Format_XBGR8888:
            packed(pick(3, 2, 1));
            break;
        case QVideoFrameFormat::Format_YUV420P:
        case QVideoFrameFormat::Format_YV12: {
            const QSize half((size.width() + 1) / 2, (size.height() + 1) / 2);
            want = {Plane{GL_R8, GL_RED, 1, size}, Plane{GL_R8, GL_RED, 1, half},
                    Plane{GL_R8, GL_RED, 1, half}};
            kind = Planar;
            colour = yuvMatrix(fmt);
            if (fmt.pixelFormat() == QVideoFrameFormat::Format_YV12)
                colour = colour * pick(0, 2, 1); // V before U
            break;
        }
        case QVideoFrameFormat::Format_NV12:
        case QVideoFrameFormat::Format_NV21: {
            const QSize half((size.width() + 1) / 2, (size.height() + 1) / 2);
            want = {Plane{GL_R8, GL_RED, 1, size}, Plane{GL_RG8, GL_RG, 2, half}, Plane{}};
            kind = SemiPlanar;
            colour = yuvMatrix(fmt);
            if (fmt.pixelFormat() == QVideoFrameFormat::Format_NV21)
                colour = colour * pick(0, 2, 1);
            break;
        }
        default:
            // A layout the shader does not read: converted on the CPU, written in place all the same.
            converted = frame.toImage().convertToFormat(QImage::Format_RGBA8888);
            if (converted.isNull())
                return false;
            packed(pick(0, 1, 2));
            break;
        }

        auto* f = gl->extraFunctions();
        GLint boundTexture = 0, alignment = 4, rowLength = 0, unpackBuffer = 0;
        f->glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundTexture);
        f->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        f->glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        f->glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
        f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

        bool ok = true;
        const bool mapped = converted.isNull() && frame.map(QVideoFrame::ReadOnly);
        if (converted.isNull() && !mapped)
            ok = false;
        for (int i = 0; ok && i < 3; ++i) {
            const Plane& p = want[size_t(i)];
            if (!p.bytesPerPixel) {
                if (ids_[size_t(i)]) {
                    f->glDeleteTextures(1, &ids_[size_t(i)]);
                    ids_[size_t(i)] = 0;
                    delete wrappers_[size_t(i)];
                    wrappers_[size_t(i)] = nullptr;
                    planes_[size_t(i)] = {};
                }
                continue;
            }
            const uchar* bits = converted.isNull() ? frame.bits(i) : converted.constBits();
            const int stride = converted.isNull() ? frame.bytesPerLine(i) : int(converted.bytesPerLine());
            if (!bits || stride <= 0) {
                ok = false;
                break;
            }
            const bool fresh = !ids_[size_t(i)] || planes_[size_t(i)].size != p.size ||
                               planes_[size_t(i)].internalFormat != p.internalFormat;
            if (fresh) {
                if (!ids_[size_t(i)])
                    f->glGenTextures(1, &ids_[size_t(i)]);
                f->glBindTexture(GL_TEXTURE_2D, ids_[size_t(i)]);
                f->glTexImage2D(GL_TEXTURE_2D, 0, GLint(p.internalFormat), p.size.width(), p.size.height(), 0,
                                p.format, GL_UNSIGNED_BYTE, nullptr);
                ++texturesMadeCount;
                delete wrappers_[size_t(i)];
                wrappers_[size_t(i)] =
                    QNativeInterface::QSGOpenGLTexture::fromNative(ids_[size_t(i)], window, p.size);
                wrappers_[size_t(i)]->setFiltering(QSGTexture::Linear);
                wrappers_[size_t(i)]->setHorizontalWrapMode(QSGTexture::ClampToEdge);
                wrappers_[size_t(i)]->setVerticalWrapMode(QSGTexture::ClampToEdge);
                planes_[size_t(i)] = p;
            } else {
                f->glBindTexture(GL_TEXTURE_2D, ids_[size_t(i)]);
            }
            f->glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / p.bytesPerPixel);
            f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p.size.width(), p.size.height(), p.format,
                               GL_UNSIGNED_BYTE, bits);
        }
        if (mapped)
            frame.unmap();

        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpackBuffer));
        f->glBindTexture(GL_TEXTURE_2D, GLuint(boundTexture));
        if (!ok)
            return false;

        delete imageTexture_;
        imageTexture_ = nullptr;
        VideoMaterial* m = mat();
        m->planes = wrappers_;
        m->kind = kind;
        m->colour = colour;
        markDirty(DirtyMaterial);
        return true;
    }

    // Graphics APIs other than OpenGL: the frame as an image, a texture each frame. Qt offers no
    // public way there to write into an existing texture.
    bool uploadImage(QQuickWindow* window, const QVideoFrame& frame) {
        const QImage img = frame.toImage();
        if (img.isNull())
            return false;
        delete imageTexture_;
        imageTexture_ = window->createTextureFromImage(img);
        if (!imageTexture_)
            return false;
        imageTexture_->setFiltering(QSGTexture::Linear);
        VideoMaterial* m = mat();
        m->planes = {imageTexture_, nullptr, nullptr};
        m->kind = Packed;
        m->colour = pick(0, 1, 2);
        markDirty(DirtyMaterial);
        return true;
    }

    void place(QRectF rect, QRectF source, const RoundMask* mask, double fringe) {
        setFringedQuad(geometry(), rect, source, fringe);
        markDirty(DirtyGeometry);
        VideoMaterial* m = mat();
        const RoundMask want = mask ? *mask : RoundMask{};
        if (m->edge != rect || !(m->mask == want)) {
            m->edge = rect;
            m->mask = want;
            markDirty(DirtyMaterial);
        }
    }

    quint64 serial = 0;

private:
    std::array<GLuint, 3> ids_{};
    std::array<QSGTexture*, 3> wrappers_{};
    std::array<Plane, 3> planes_{};
    QSGTexture* imageTexture_ = nullptr;
};

} // namespace

VideoNode::VideoNode() : sink_(std::make_unique<QVideoSink>()) {
    QObject::connect(sink_.get(), &QVideoSink::videoFrameChanged, sink_.get(),
                     [this](const QVideoFrame& frame) { frameArrived(frame); });
}

VideoNode::~VideoNode() = default;

int VideoNode::texturesMade() {
    return texturesMadeCount.load();
}

void VideoNode::watch(QMediaPlayer* player) {
    QObject::connect(player, &QMediaPlayer::metaDataChanged, sink_.get(), [this, player] {
        const QSize s = player->metaData().value(QMediaMetaData::Resolution).toSize();
        if (s.isValid() && !s.isEmpty())
            learnSize(s);
    });
}

void VideoNode::learnSize(QSize size) {
    if (size == frameSize_)
        return;
    frameSize_ = size;
    if (onFrameSize_)
        onFrameSize_(size);
}

void VideoNode::frameArrived(const QVideoFrame& frame) {
    if (!frame.isValid())
        return;
    frame_ = frame;
    ++frameSerial_;
    ++framesReceived_;
    cleared_ = false;
    if (frameSize_.isEmpty())
        learnSize(frame.size());
    markDirty(Content);
}

void VideoNode::setSize(QSizeF size) {
    if (size == size_)
        return;
    size_ = size;
    markDirty(Content);
}

void VideoNode::setSource(QRectF source) {
    if (source == source_)
        return;
    source_ = source;
    markDirty(Content);
}

void VideoNode::clear() {
    frame_ = QVideoFrame();
    cleared_ = true;
    markDirty(Content);
}

QSGNode* VideoNode::updateContent(QSGNode* old, const SyncContext& ctx) {
    if (cleared_ || !frame_.isValid() || size_.isEmpty() || !ctx.window)
        return nullptr;
    auto* node = static_cast<VideoSgNode*>(old);
    const bool fresh = !node;
    if (fresh)
        node = new VideoSgNode;
    if (fresh || node->serial != frameSerial_) {
        if (!node->upload(ctx.window, frame_)) {
            if (fresh)
                delete node;
            return fresh ? nullptr : old;
        }
        node->serial = frameSerial_;
    }
    node->place(contentBounds(), source_, ctx.mask, ctx.devicePixel());
    return node;
}

} // namespace panoply::stage
