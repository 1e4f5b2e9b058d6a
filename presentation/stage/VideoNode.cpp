#include "VideoNode.h"

#include "Log.h"
#include "SpriteMaterial.h"

#include <QMatrix4x4>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGMaterialShader>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QtGui/private/qrhi_p.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace panoply::stage {

namespace {

std::atomic<int> texturesMadeCount{0};
std::atomic<int> framesCopiedCount{0};
enum Kind { Packed = 0, Planar = 1, SemiPlanar = 2 };

// One material type, and so one shader, for each frame layout, antialiased and plain.
std::array<QSGMaterialType, 6> videoTypes;

class VideoMaterial : public QSGMaterial {
public:
    // Edges and masks are cut in the node's own coordinates (see the sprite material); a plain
    // frame (on whole pixels, no mask) cuts nothing and, being opaque, is not blended.
    explicit VideoMaterial(Kind k = Packed, bool plain = false) : kind(k), plain(plain) {
        setFlag(Blending | RequiresFullMatrix, !plain);
    }
    QSGMaterialType* type() const override { return &videoTypes[size_t(kind) * 2 + (plain ? 1 : 0)]; }
    QSGMaterialShader* createShader(QSGRendererInterface::RenderMode) const override;
    int compare(const QSGMaterial* other) const override {
        auto* o = static_cast<const VideoMaterial*>(other);
        for (size_t i = 0; i < planes.size(); ++i)
            if (const int byTexture = compareTextures(planes[i], o->planes[i]))
                return byTexture;
        if (colour != o->colour)
            return std::lexicographical_compare(colour.constData(), colour.constData() + 16, o->colour.constData(),
                                                o->colour.constData() + 16)
                       ? -1
                       : 1;
        return compareEdgeAndMask(edge, mask, o->edge, o->mask);
    }

    std::array<QSGTexture*, 3> planes{};
    const Kind kind;
    const bool plain;
    QMatrix4x4 colour;
    QRectF edge;
    RoundMask mask;
};

class VideoShader : public QSGMaterialShader {
public:
    VideoShader(Kind kind, bool plain) {
        setShaderFileName(VertexStage, QStringLiteral(":/panoply/stage/shaders/video.vert.qsb"));
        setShaderFileName(FragmentStage, QStringLiteral(":/panoply/stage/shaders/video%1%2.frag.qsb")
                                             .arg(int(kind))
                                             .arg(plain ? QStringLiteral("p") : QString()));
    }

    bool updateUniformData(RenderState& state, QSGMaterial* newMaterial, QSGMaterial*) override {
        // std140: mat4 at 0; opacity and mask radius at 64 and 68; edge at 80, mask at 96; the
        // colour matrix at 112.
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
        writeEdgeAndMask(d, mat->edge, mat->mask);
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
    return new VideoShader(kind, plain);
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

// One plane of a frame on the scene graph's own device, whatever its graphics API: made once
// for a size and format, then written each frame through the render state's resource updates.
// The bytes written stay the caller's (a mapped frame) until the frame after.
class PlaneTexture : public QSGTexture {
public:
    PlaneTexture(QRhi* rhi, QRhiTexture::Format format, QSize size)
        : format_(format), size_(size), texture_(rhi->newTexture(format, size)) {
        ok_ = texture_->create();
        if (ok_)
            ++texturesMadeCount;
        setFiltering(QSGTexture::Linear);
        setHorizontalWrapMode(QSGTexture::ClampToEdge);
        setVerticalWrapMode(QSGTexture::ClampToEdge);
    }
    ~PlaneTexture() override { delete texture_; }

    bool ok() const { return ok_; }
    bool fits(QRhiTexture::Format format, QSize size) const { return format_ == format && size_ == size; }
    void write(const uchar* bits, int stride, int rowBytes) {
        bits_ = bits;
        stride_ = stride;
        rowBytes_ = rowBytes;
        pending_ = true;
    }

    qint64 comparisonKey() const override { return qint64(quintptr(texture_)); }
    QRhiTexture* rhiTexture() const override { return texture_; }
    QSize textureSize() const override { return size_; }
    bool hasAlphaChannel() const override { return format_ == QRhiTexture::RGBA8; }
    bool hasMipmaps() const override { return false; }
    void commitTextureOperations(QRhi*, QRhiResourceUpdateBatch* updates) override {
        if (!pending_ || !updates)
            return;
        pending_ = false;
        // No copy here: the device's upload reads the mapped frame, rows `stride_` apart.
        const qsizetype bytes = qsizetype(stride_) * (size_.height() - 1) + rowBytes_;
        QRhiTextureSubresourceUploadDescription d(
            QByteArray::fromRawData(reinterpret_cast<const char*>(bits_), bytes));
        d.setDataStride(quint32(stride_));
        updates->uploadTexture(texture_, QRhiTextureUploadEntry(0, 0, d));
    }

private:
    QRhiTexture::Format format_;
    QSize size_;
    QRhiTexture* texture_;
    bool ok_ = false;
    const uchar* bits_ = nullptr;
    int stride_ = 0;
    int rowBytes_ = 0;
    bool pending_ = false;
};

struct Plane {
    QRhiTexture::Format format = QRhiTexture::UnknownFormat;
    int bytesPerPixel = 0;
    QSize size;
};

// How the shader reads frames of a format: the planes it samples, the matrix from their texels to
// RGB, and its layout; `convert` when it cannot read them (they are converted on the CPU).
struct FrameLayout {
    std::array<Plane, 3> planes{};
    QMatrix4x4 colour;
    Kind kind = Packed;
    bool convert = false;
};

FrameLayout layoutFor(const QVideoFrameFormat& fmt, QSize size) {
    FrameLayout l;
    const QSize half((size.width() + 1) / 2, (size.height() + 1) / 2);
    auto packed = [&](QMatrix4x4 m) {
        l.planes[0] = {QRhiTexture::RGBA8, 4, size};
        l.colour = m;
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
    case QVideoFrameFormat::Format_YV12:
        l.planes = {Plane{QRhiTexture::R8, 1, size}, Plane{QRhiTexture::R8, 1, half}, Plane{QRhiTexture::R8, 1, half}};
        l.kind = Planar;
        l.colour = yuvMatrix(fmt);
        if (fmt.pixelFormat() == QVideoFrameFormat::Format_YV12)
            l.colour = l.colour * pick(0, 2, 1); // V before U
        break;
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
        l.planes = {Plane{QRhiTexture::R8, 1, size}, Plane{QRhiTexture::RG8, 2, half}, Plane{}};
        l.kind = SemiPlanar;
        l.colour = yuvMatrix(fmt);
        if (fmt.pixelFormat() == QVideoFrameFormat::Format_NV21)
            l.colour = l.colour * pick(0, 2, 1);
        break;
    default:
        l.convert = true; // a layout the shader does not read
        break;
    }
    return l;
}

// A frame's planes as the device will read them: where each starts and how far apart its rows are.
struct PlaneData {
    std::array<const uchar*, 3> bits{};
    std::array<int, 3> strides{};
};

enum class Mapping { Mapped, Failed, Short };

// Maps the frame and checks that every plane holds all that is read of it: a backend's layout of
// odd sizes may differ from this one (`Short`), and is then converted rather than read past its
// end. Only `Mapped` leaves the frame mapped.
Mapping mapPlanes(QVideoFrame& frame, const FrameLayout& l, PlaneData& out) {
    if (!frame.map(QVideoFrame::ReadOnly))
        return Mapping::Failed;
    for (size_t i = 0; i < 3; ++i) {
        const Plane& p = l.planes[i];
        if (!p.bytesPerPixel)
            continue;
        out.bits[i] = frame.bits(int(i));
        out.strides[i] = frame.bytesPerLine(int(i));
        const qint64 rowBytes = qint64(p.size.width()) * p.bytesPerPixel;
        const qint64 needed = qint64(out.strides[i]) * (p.size.height() - 1) + rowBytes;
        if (!out.bits[i] || out.strides[i] < rowBytes || frame.mappedBytes(int(i)) < needed) {
            frame.unmap();
            return Mapping::Short;
        }
    }
    return Mapping::Mapped;
}

// The node drawing one video: its geometry, material and the plane textures it writes each
// frame into. Deleted on the scene graph side, so the textures go with their device.
class VideoSgNode : public QSGGeometryNode {
public:
    VideoSgNode() {
        setGeometry(newQuadGeometry());
        setFlag(OwnsGeometry);
        setMaterial(new VideoMaterial);
        setFlag(OwnsMaterial);
    }
    ~VideoSgNode() override { release(); }

    VideoMaterial* mat() { return static_cast<VideoMaterial*>(material()); }

    void release() {
        for (auto& t : planes_)
            t.reset();
        mat()->planes = {};
        if (mapped_.isMapped())
            mapped_.unmap();
        mapped_ = QVideoFrame();
        converted_ = QImage();
    }

    // Writes the frame into the plane textures; false when there is nothing to show. A frame
    // that cannot be written leaves the node as it was: the previous frame, still mapped, with
    // its textures and their pending writes.
    bool upload(QQuickWindow* window, QVideoFrame frame) {
        auto* rhi = static_cast<QRhi*>(
            window->rendererInterface()->getResource(window, QSGRendererInterface::RhiResource));
        if (!rhi)
            return false;
        FrameLayout layout = layoutFor(frame.surfaceFormat(), frame.size());
        // One- and two-channel textures are missing on some old devices: converted there too.
        for (const Plane& p : layout.planes)
            if (p.bytesPerPixel && !rhi->isTextureFormatSupported(p.format))
                layout.convert = true;
        PlaneData data;
        const Mapping mapping = layout.convert ? Mapping::Short : mapPlanes(frame, layout, data);
        if (mapping == Mapping::Failed)
            return false;
        const bool mapped = mapping == Mapping::Mapped;
        QImage converted;
        if (!mapped) {
            converted = convertOnCpu(frame);
            if (converted.isNull())
                return false;
            layout = FrameLayout{{Plane{QRhiTexture::RGBA8, 4, converted.size()}, Plane{}, Plane{}}, pick(0, 1, 2)};
            data = PlaneData{{converted.constBits(), nullptr, nullptr}, {int(converted.bytesPerLine()), 0, 0}};
        }
        if (!commit(rhi, layout, data)) {
            if (mapped)
                frame.unmap();
            return false;
        }
        if (mapped_.isMapped())
            mapped_.unmap();
        mapped_ = mapped ? frame : QVideoFrame();
        converted_ = converted;
        return true;
    }

    // `plain`: the rectangle is on whole device pixels and nothing masks it.
    void place(QRectF rect, QRectF source, const RoundMask* mask, double fringe, bool plain) {
        setFringedQuad(geometry(), rect, source, plain ? 0 : fringe);
        markDirty(DirtyGeometry);
        VideoMaterial* m = remake(mat()->kind, plain);
        const RoundMask want = mask ? *mask : RoundMask{};
        if (m->edge != rect || !(m->mask == want)) {
            m->edge = rect;
            m->mask = want;
            markDirty(DirtyMaterial);
        }
    }

    quint64 serial = 0;

private:
    QImage convertOnCpu(const QVideoFrame& frame) {
        if (!reportedFormat_) {
            reportedFormat_ = true;
            log::info(log::Area::Video,
                      QStringLiteral("frames of pixel format %1 (%2x%3) are converted on the CPU")
                          .arg(int(frame.surfaceFormat().pixelFormat()))
                          .arg(frame.size().width())
                          .arg(frame.size().height()));
        }
        return frame.toImage().convertToFormat(QImage::Format_RGBA8888);
    }

    // The planes written into the textures (new ones made first, beside the ones drawn now: if
    // one cannot be made, nothing changes) and the material set for the layout.
    bool commit(QRhi* rhi, const FrameLayout& layout, const PlaneData& data) {
        std::array<std::unique_ptr<PlaneTexture>, 3> made;
        for (size_t i = 0; i < 3; ++i) {
            const Plane& p = layout.planes[i];
            if (!p.bytesPerPixel || (planes_[i] && planes_[i]->fits(p.format, p.size)))
                continue;
            made[i] = std::make_unique<PlaneTexture>(rhi, p.format, p.size);
            if (!made[i]->ok())
                return false;
        }
        // Nothing fails from here. Every plane kept gets this frame's write, so no pending write
        // reads the previous frame any more, which can now be let go.
        for (size_t i = 0; i < 3; ++i) {
            if (made[i])
                planes_[i] = std::move(made[i]);
            else if (!layout.planes[i].bytesPerPixel)
                planes_[i].reset();
            if (planes_[i])
                planes_[i]->write(data.bits[i], data.strides[i],
                                  layout.planes[i].size.width() * layout.planes[i].bytesPerPixel);
        }
        VideoMaterial* m = remake(layout.kind, mat()->plain);
        for (size_t i = 0; i < 3; ++i)
            m->planes[i] = planes_[i].get();
        m->colour = layout.colour;
        markDirty(DirtyMaterial);
        return true;
    }

    // The material for a layout and plainness, carrying over what the current one holds.
    VideoMaterial* remake(Kind kind, bool plain) {
        VideoMaterial* m = mat();
        if (m->kind == kind && m->plain == plain)
            return m;
        auto* other = new VideoMaterial(kind, plain);
        other->planes = m->planes;
        other->colour = m->colour;
        other->edge = m->edge;
        other->mask = m->mask;
        setMaterial(other); // deletes the old one: the node owns its material
        markDirty(DirtyMaterial);
        return other;
    }

    std::array<std::unique_ptr<PlaneTexture>, 3> planes_;
    QVideoFrame mapped_; // the frame whose planes the next draw uploads
    QImage converted_;   // or its conversion, for layouts the shader does not read
    bool reportedFormat_ = false;
};

// Whether the scene graph's device is a software rasteriser (a PC without a working GPU driver:
// Mesa's llvmpipe or lavapipe, Windows' basic render driver).
bool softwareDevice(QRhi* rhi) {
    const QRhiDriverInfo info = rhi->driverInfo();
    if (info.deviceType == QRhiDriverInfo::CpuDevice)
        return true;
    const QByteArray name = info.deviceName.toLower();
    for (const char* s : {"llvmpipe", "softpipe", "swiftshader", "basic render", "gdi generic"})
        if (name.contains(s))
            return true;
    return false;
}

// One row of a frame turned into the window's byte order: each pixel from the nearest texel, or
// with `Box` the mean of the 2 x 2 texels at `xs` and the next column, rows `a` and `b` (chroma
// from the nearest). `c` is the colour matrix in 16.16 fixed point on bytes, its offsets (times
// 255, rounding included) in `off`.
template <Kind K, bool Box>
void convertRow(const int* xs, const int* cxs, int w, const uchar* a, const uchar* b, const uchar* c1,
                const uchar* c2, const int (&c)[3][4], const int (&off)[3], quint32* dst) {
    for (int i = 0; i < w; ++i) {
        const int x = xs[i];
        int in[4];
        if constexpr (K == Packed) {
            const uchar* p = a + x * 4;
            const uchar* q = b + x * 4;
            for (int k = 0; k < 4; ++k)
                in[k] = Box ? (p[k] + p[k + 4] + q[k] + q[k + 4] + 2) >> 2 : p[k];
        } else {
            in[0] = Box ? (a[x] + a[x + 1] + b[x] + b[x + 1] + 2) >> 2 : a[x];
            const int cx = cxs[i];
            if constexpr (K == Planar) {
                in[1] = c1[cx];
                in[2] = c2[cx];
            } else {
                in[1] = c1[cx * 2];
                in[2] = c1[cx * 2 + 1];
            }
            in[3] = 0; // its weight is in `off`
        }
        int rgb[3];
        for (int r = 0; r < 3; ++r) {
            const int v =
                (c[r][0] * in[0] + c[r][1] * in[1] + c[r][2] * in[2] + c[r][3] * in[3] + off[r]) >> 16;
            rgb[r] = v < 0 ? 0 : (v > 255 ? 255 : v);
        }
        dst[i] = 0xff000000u | quint32(rgb[0]) << 16 | quint32(rgb[1]) << 8 | quint32(rgb[2]);
    }
}

#if defined(__SSE2__)
// The same for YUV, eight pixels at a time where their texels lie side by side (two apart under
// `Box`, whose means round up at each of their two halvings), the matrix in 2.13 fixed point
// (`m`: per output, Y and first chroma weights as a pair, the second chroma's, and the offset).
// Returns how many pixels it did; the rest are left to the plain loop.
template <Kind K, bool Box>
int convertRowSse2(const int* xs, const int* cxs, int w, const uchar* a, const uchar* b, const uchar* c1,
                   const uchar* c2, const __m128i (&m)[3][3], quint32* dst) {
    const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0x00ff),
                  opaque = _mm_set1_epi8(char(0xff));
    int i = 0;
    for (; i + 8 <= w; i += 8) {
        const int x = xs[i], cx = cxs[i];
        if (xs[i + 7] != x + (Box ? 14 : 7) || cxs[i + 7] != cx + (Box ? 7 : 3) || (!Box && cxs[i + 1] != cx))
            break;
        __m128i y, p1, p2;
        if constexpr (Box) {
            const __m128i v = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)));
            y = _mm_avg_epu16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8));
            if constexpr (K == Planar) {
                p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c1 + cx)), zero);
                p2 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c2 + cx)), zero);
            } else {
                const __m128i uv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + cx * 2));
                p1 = _mm_and_si128(uv, low);
                p2 = _mm_srli_epi16(uv, 8);
            }
        } else {
            y = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + x)), zero);
            if constexpr (K == Planar) {
                int u4, v4;
                std::memcpy(&u4, c1 + cx, 4);
                std::memcpy(&v4, c2 + cx, 4);
                const __m128i u = _mm_cvtsi32_si128(u4), v = _mm_cvtsi32_si128(v4);
                p1 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(u, u), zero);
                p2 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(v, v), zero);
            } else {
                const __m128i uv =
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c1 + cx * 2)), zero);
                p1 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(2, 2, 0, 0)),
                                         _MM_SHUFFLE(2, 2, 0, 0));
                p2 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(3, 3, 1, 1)),
                                         _MM_SHUFFLE(3, 3, 1, 1));
            }
        }
        const __m128i yp1Lo = _mm_unpacklo_epi16(y, p1), yp1Hi = _mm_unpackhi_epi16(y, p1);
        const __m128i p2Lo = _mm_unpacklo_epi16(p2, zero), p2Hi = _mm_unpackhi_epi16(p2, zero);
        __m128i out[3];
        for (int r = 0; r < 3; ++r) {
            const __m128i lo = _mm_srai_epi32(
                _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(yp1Lo, m[r][0]), _mm_madd_epi16(p2Lo, m[r][1])),
                              m[r][2]),
                13);
            const __m128i hi = _mm_srai_epi32(
                _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(yp1Hi, m[r][0]), _mm_madd_epi16(p2Hi, m[r][1])),
                              m[r][2]),
                13);
            out[r] = _mm_packus_epi16(_mm_packs_epi32(lo, hi), zero); // clamped to bytes
        }
        const __m128i bg = _mm_unpacklo_epi8(out[2], out[1]), ra = _mm_unpacklo_epi8(out[0], opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi16(bg, ra));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), _mm_unpackhi_epi16(bg, ra));
    }
    return i;
}
#endif

// A frame turned into the window's byte order (BGRX) at `out` pixels, from `source` (normalised)
// of it, by the layout's colour matrix: each pixel from the nearest texel, or the mean of the 2 x 2
// about it where the frame is shown at half its size or less.
void convertForCopy(const FrameLayout& l, const PlaneData& d, QSize frame, QRectF source, QImage& out) {
    const int w = out.width(), h = out.height();
    int c[3][4];
    int off[3];
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 4; ++k)
            c[r][k] = int(std::lround(l.colour(r, k) * 65536));
        // For YUV the fourth input is a constant 1 (the matrix's offsets); packed texels have a
        // fourth byte of their own.
        off[r] = 32768 + (l.kind == Packed ? 0 : c[r][3] * 255);
        if (l.kind != Packed)
            c[r][3] = 0;
    }
    const double x0 = source.left() * frame.width(), y0 = source.top() * frame.height();
    const double sx = source.width() * frame.width() / w, sy = source.height() * frame.height() / h;
    const bool box = sx >= 2 && sy >= 2;
    auto at = [&](double origin, double step, int i, int size) {
        const int v = int(origin + (i + 0.5) * step - (box ? 0.5 : 0.0));
        return std::clamp(v, 0, std::max(0, size - (box ? 2 : 1)));
    };
    std::vector<int> xs(static_cast<size_t>(w)), cxs(static_cast<size_t>(w));
    for (int i = 0; i < w; ++i) {
        xs[size_t(i)] = at(x0, sx, i, frame.width());
        cxs[size_t(i)] = (xs[size_t(i)] + (box ? 1 : 0)) / 2;
    }
    using Row = void (*)(const int*, const int*, int, const uchar*, const uchar*, const uchar*, const uchar*,
                         const int(&)[3][4], const int(&)[3], quint32*);
    static constexpr Row rows[3][2] = {{convertRow<Packed, false>, convertRow<Packed, true>},
                                       {convertRow<Planar, false>, convertRow<Planar, true>},
                                       {convertRow<SemiPlanar, false>, convertRow<SemiPlanar, true>}};
    const Row row = rows[l.kind][box ? 1 : 0];
#if defined(__SSE2__)
    __m128i m[3][3];
    for (int r = 0; r < 3; ++r) {
        auto fixed = [&](int k) { return int(std::lround(l.colour(r, k) * 8192)); };
        m[r][0] = _mm_set1_epi32(int(quint32(fixed(1)) << 16 | quint32(fixed(0) & 0xffff)));
        m[r][1] = _mm_set1_epi32(fixed(2) & 0xffff);
        m[r][2] = _mm_set1_epi32(int(std::lround(l.colour(r, 3) * 255 * 8192)) + 4096);
    }
    using FastRow = int (*)(const int*, const int*, int, const uchar*, const uchar*, const uchar*,
                            const uchar*, const __m128i(&)[3][3], quint32*);
    static constexpr FastRow fastRows[3][2] = {
        {nullptr, nullptr},
        {convertRowSse2<Planar, false>, convertRowSse2<Planar, true>},
        {convertRowSse2<SemiPlanar, false>, convertRowSse2<SemiPlanar, true>}};
    const FastRow fast = fastRows[l.kind][box ? 1 : 0];
#endif
    for (int j = 0; j < h; ++j) {
        const int y = at(y0, sy, j, frame.height());
        const uchar* a = d.bits[0] + qsizetype(y) * d.strides[0];
        const uchar* b = box ? a + d.strides[0] : a;
        const int cy = (y + (box ? 1 : 0)) / 2;
        const uchar* c1 = l.kind == Packed ? nullptr : d.bits[1] + qsizetype(cy) * d.strides[1];
        const uchar* c2 = l.kind == Planar ? d.bits[2] + qsizetype(cy) * d.strides[2] : nullptr;
        auto* dst = reinterpret_cast<quint32*>(out.scanLine(j));
        int done = 0;
#if defined(__SSE2__)
        if (fast)
            done = fast(xs.data(), cxs.data(), w, a, b, c1, c2, m, dst);
#endif
        row(xs.data() + done, cxs.data() + done, w - done, a, b, c1, c2, c, off, dst + done);
    }
}

// The node drawing one video on a software rasteriser: each frame turned into the window's pixels
// at the size shown, on the CPU, and copied to the window one texel to one pixel, which the
// rasteriser does as memory; its shader path would sample three planes for every pixel. Only for
// a frame on whole pixels, unmasked, and not shown larger than it is.
class CopiedVideoSgNode : public QSGNode {
public:
    quint64 serial = 0;
    QSize shownAt;

    // Whether a frame of this format and size can be shown so on `rhi`.
    static bool suits(QRhi* rhi, const QVideoFrame& frame, QRectF source, QSize out) {
        if (!softwareDevice(rhi) || out.isEmpty() || !rhi->isTextureFormatSupported(QRhiTexture::BGRA8))
            return false;
        const FrameLayout l = layoutFor(frame.surfaceFormat(), frame.size());
        return !l.convert && out.width() <= source.width() * frame.width() + 0.5 &&
               out.height() <= source.height() * frame.height() + 0.5;
    }

    bool upload(QQuickWindow* window, QVideoFrame frame, QRectF source, QSize out) {
        auto* rhi = static_cast<QRhi*>(
            window->rendererInterface()->getResource(window, QSGRendererInterface::RhiResource));
        if (!rhi)
            return false;
        const FrameLayout layout = layoutFor(frame.surfaceFormat(), frame.size());
        PlaneData data;
        if (mapPlanes(frame, layout, data) != Mapping::Mapped)
            return false;
        if (!texture_ || !texture_->fits(QRhiTexture::BGRA8, out)) {
            auto made = std::make_unique<PlaneTexture>(rhi, QRhiTexture::BGRA8, out);
            if (!made->ok()) {
                frame.unmap();
                return false;
            }
            texture_ = std::move(made);
        }
        // The image stays until the device has read it, at the next draw.
        if (image_.size() != out || !image_.isDetached())
            image_ = QImage(out, QImage::Format_RGB32);
        convertForCopy(layout, data, frame.size(), source, image_);
        frame.unmap();
        texture_->write(image_.constBits(), int(image_.bytesPerLine()), out.width() * 4);
        shownAt = out;
        ++framesCopiedCount;
        return true;
    }

    void place(QRectF rect) {
        quad_ = placeCopyQuad(this, quad_, texture_.get(), rect);
        // The texture's pixels are new: the draw that uploads them must happen.
        quad_->markDirty(DirtyMaterial);
    }

private:
    std::unique_ptr<PlaneTexture> texture_;
    QImage image_;
    QSGGeometryNode* quad_ = nullptr; // a child: deleted with this node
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

int VideoNode::framesCopied() {
    return framesCopiedCount.load();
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
    // On a software rasteriser, a frame on whole pixels is turned into them on the CPU; one whose
    // planes cannot be read so (a backend's own layout of odd sizes) takes the shader's path.
    {
        const std::optional<QRectF> snapped = ctx.snapped(contentBounds());
        const std::optional<QRectF> device =
            snapped && ctx.drawsPlainly(*snapped) ? ctx.onDevice(*snapped) : std::nullopt;
        const QSize out = device ? device->size().toSize() : QSize();
        auto* rhi = static_cast<QRhi*>(
            ctx.window->rendererInterface()->getResource(ctx.window, QSGRendererInterface::RhiResource));
        if (rhi && device && CopiedVideoSgNode::suits(rhi, frame_, source_, out)) {
            auto* node = dynamic_cast<CopiedVideoSgNode*>(old);
            const bool fresh = !node;
            if (fresh)
                node = new CopiedVideoSgNode;
            bool ready = true;
            if (fresh || node->serial != frameSerial_ || node->shownAt != out) {
                ready = node->upload(ctx.window, frame_, source_, out);
                if (ready)
                    node->serial = frameSerial_;
            }
            if (ready) {
                ctx.drewPlainly = true;
                node->place(*snapped);
                return node;
            }
            if (fresh)
                delete node;
        }
    }
    auto* node = dynamic_cast<VideoSgNode*>(old);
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
    // A frame a fraction of a pixel off whole pixels is put on them, where it is drawn plainly:
    // a moving picture is not seen to be half a pixel larger or further.
    QRectF rect = contentBounds();
    const std::optional<QRectF> snapped = ctx.snapped(rect);
    const bool plain = snapped && ctx.drawsPlainly(*snapped);
    if (plain) {
        rect = *snapped;
        ctx.drewPlainly = true;
    }
    node->place(rect, source_, ctx.maskOver(rect), ctx.devicePixel(), plain);
    return node;
}

} // namespace panoply::stage
