#include "TextureCache.h"

#include "Async.h"
#include "BodyFetch.h"
#include "Log.h"
#include "MediaCache.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>

#include <atomic>

namespace panoply::stage {

namespace {
constexpr qint64 kMaxRemoteBytes = 256ll * 1024 * 1024;
constexpr int kRemoteTimeoutMs = 30000;

// Gives a path QFile can open: "qrc:/a/b.png" becomes ":/a/b.png", and a source with neither
// prefix is taken as a path unchanged.
QString localPath(const QString& source) {
    if (source.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QUrl(source).toLocalFile();
    if (source.startsWith(QLatin1String("qrc:"), Qt::CaseInsensitive))
        return QLatin1Char(':') + QUrl(source).path();
    return source;
}
} // namespace

namespace {
// Atomic because decodes read it on worker threads through decodeSize() while the stage may set
// it.
std::atomic<int> gpuMaxSide{TextureCache::kMaxSide};
} // namespace

int TextureCache::maxSide() {
    return std::min(kMaxSide, gpuMaxSide.load());
}

void TextureCache::setGpuMaxSide(int side) {
    if (side > 0)
        gpuMaxSide = side;
}

// Shrinks to the smallest size of the same aspect that covers `want` on both sides, then applies
// the cap. A 4000 x 3000 picture wanted at 1000 x 1000 is decoded at 1333 x 1000.
QSize decodeSize(QSize size, QSize want) {
    if (!size.isValid() || size.isEmpty())
        return size;
    QSize target = size;
    if (want.isValid() && !want.isEmpty() && (want.width() < size.width() || want.height() < size.height())) {
        const QSize cover = size.scaled(want, Qt::KeepAspectRatioByExpanding);
        // One side of `want` may be smaller while covering it would still enlarge the picture:
        // 5000 x 1000 asked of 4000 x 3000 gives a cover of 5000 x 3750, so the own size stays.
        if (cover.width() < size.width())
            target = cover;
    }
    const int cap = TextureCache::maxSide();
    if (std::max(target.width(), target.height()) > cap)
        target = target.scaled(cap, cap, Qt::KeepAspectRatio);
    // Integer scaling can bring a thin picture's short side to 0: 20000 x 1 capped at 8192 comes
    // out as 8192 x 0, and is raised to 8192 x 1.
    return target.expandedTo(QSize(1, 1));
}

namespace {
// Whether a JPEG is coded in one sequential pass (baseline or extended Huffman): only such a file
// decodes at 1/2, 1/4 or 1/8 of its size without ever holding the whole picture. A progressive
// one keeps every coefficient of the full picture while it decodes.
bool sequentialJpeg(QIODevice& d) {
    const qint64 start = d.pos();
    // The image reader shares this device and has already read from it, so its position is put
    // back on every way out.
    const auto restore = qScopeGuard([&] { d.seek(start); });
    uchar b[4];
    if (!d.seek(0))
        return false;
    if (d.read(reinterpret_cast<char*>(b), 2) != 2 || b[0] != 0xff || b[1] != 0xd8)
        return false;
    // Walks the segments up to the frame header. The bound ends the walk in a malformed file, and
    // a file without a recognised header counts as not sequential, which leaves it under the
    // stricter whole-picture limit.
    for (int segments = 0; segments < 1000; ++segments) {
        if (d.read(reinterpret_cast<char*>(b), 4) != 4 || b[0] != 0xff)
            return false;
        uchar marker = b[1];
        while (marker == 0xff) { // fill bytes before a marker
            b[2] = b[3];
            if (d.read(reinterpret_cast<char*>(b + 3), 1) != 1)
                return false;
            marker = b[2];
        }
        if (marker == 0xc0 || marker == 0xc1)
            return true;
        // The three values left out lie in this range but do not start a frame, so they are
        // stepped over like other segments.
        if (marker >= 0xc2 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
            return false; // progressive, lossless or arithmetic
        // The length is big-endian and counts its own two bytes, which are already read: 0x0010
        // means 16, so 14 more are skipped.
        const int length = (b[2] << 8) | b[3];
        if (length < 2 || !d.seek(d.pos() + length - 2))
            return false;
    }
    return false;
}

// Each halving of a sequential JPEG's sides on decode quarters what it holds: the largest
// target that keeps the decode within `maxPixels`, for a source of `size` (at most 1/8).
QSize withinDctScale(QSize size, QSize target, qint64 maxPixels) {
    // A 12000 x 10000 source holds 120 million pixels, over a limit of 100 million; at half size
    // it holds 30 million, so the target is bounded to 6000 x 5000. If even an eighth is too
    // large, the invalid size returned tells the caller to refuse.
    for (int d = 1; d <= 8; d *= 2) {
        const QSize scaled(size.width() / d, size.height() / d);
        if (qint64(scaled.width()) * scaled.height() <= maxPixels)
            return d == 1 ? target : target.boundedTo(size.scaled(scaled, Qt::KeepAspectRatio));
    }
    return {};
}
} // namespace

Result<QImage> decodeImage(const QByteArray& bytes, const QString& path, const QString& source, QSize want,
                           QSize* sourceSize) {
    // Qt refuses any image above 256 MB by default; what is decoded here is held to
    // kMaxPixels (a little more while it is scaled to the size shown), and nothing needs beyond.
    static const bool limitSet = [] {
        QImageReader::setAllocationLimit(int((TextureCache::kMaxPixels * 4) >> 20) + 1);
        return true;
    }();
    (void)limitSet;
    QBuffer buffer;
    QFile file;
    QIODevice* device = &buffer;
    if (bytes.isEmpty()) {
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot decode image %1: %2").arg(source, file.errorString()));
        device = &file;
    } else {
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
    }
    QImageReader reader(device);
    // Judge by content, not by name: cached media carry whatever extension the server implied.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid()) {
        // The reader scales before it turns the picture upright.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            want.transpose();
        QSize target = decodeSize(size, want);
        // A sequential JPEG decodes at a reduced scale, so its own size is no limit: only what
        // the decode holds is. Every other picture is decoded whole before it is scaled.
        const bool scalable = reader.format() == "jpeg" && sequentialJpeg(*device);
        if (scalable)
            target = withinDctScale(size, target, TextureCache::kMaxPixels);
        if (!target.isValid() || (!scalable && qint64(size.width()) * size.height() > TextureCache::kMaxPixels))
            return fail(QStringLiteral("cannot decode image %1: %2 x %3 is more than %4 megapixels")
                            .arg(source)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(TextureCache::kMaxPixels / 1000000));
        if (target != size)
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return fail(QStringLiteral("cannot decode image %1: %2").arg(source, reader.errorString()));
    if (sourceSize)
        *sourceSize =
            (reader.transformation() & QImageIOHandler::TransformationRotate90) ? size.transposed() : size;
    // In the byte order of the window's own pixels (BGRA on the PCs this runs on), and without
    // an alpha channel when the picture has none: a picture shown at its pixel size is then
    // copied to the window rather than blended into it, which a software rasteriser does many
    // times faster.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

namespace {
QSize fullSize() {
    return {};
}

// The larger of two wishes; empty means the picture's own size, the largest of all.
QSize unite(QSize a, QSize b, bool first) {
    // A new entry's wish is still empty, which would otherwise read as "own size" and win over
    // `b`. After that the sides grow separately: 200 x 100 and 100 x 300 unite to 200 x 300.
    if (first)
        return b;
    if (a.isEmpty() || b.isEmpty())
        return fullSize();
    return a.expandedTo(b);
}
} // namespace

TextureCache::TextureCache(QObject* parent) : QObject(parent) {}

TextureCache::~TextureCache() = default;

namespace {
std::atomic<int> decodes{0};
} // namespace

int TextureCache::decodesStarted() {
    return decodes.load();
}

void TextureCache::setSourceRules(std::function<bool(const QString&)> allowed, HttpService* http,
                                  Timers* timers) {
    allowed_ = std::move(allowed);
    http_ = http;
    timers_ = timers;
}

namespace {
// No address or path holds this character.
constexpr QChar kApart = QChar(0);
} // namespace

// For source "a.png" and owner "viewer" the key is "a.png", a null character and "viewer";
// sourceOf() cuts at the first null, and so returns a plain source unchanged.
QString TextureCache::apart(const QString& source, QStringView owner) {
    return source + kApart + owner.toString();
}

QString TextureCache::sourceOf(const QString& key) {
    const qsizetype at = key.indexOf(kApart);
    return at < 0 ? key : key.left(at);
}

void TextureCache::load(const QString& key, Done done, QSize shownAtMost) {
    // Has to be asked before operator[] creates the entry, since unite() treats a first wish
    // differently.
    const bool fresh = entries_.count(key) == 0;
    Entry& e = entries_[key];
    e.want = unite(e.want, shownAtMost, fresh);
    if (e.texture) {
        // Posted so that `done` never runs inside load(). The lambda holds its own reference, so
        // the texture reaches the caller even if the entry is released in the meantime.
        QTimer::singleShot(0, this, [done = std::move(done), t = e.texture] { done(t); });
        grow(key);
        return;
    }
    e.waiting.push_back(std::move(done));
    // A decode already running answers this caller too; if it was started for a smaller size,
    // finish() calls grow() for the rest.
    if (e.loading)
        return;
    e.loading = true;
    decode(sourceOf(key), e.want, [this, key](Result<Decoded> r) { finish(key, std::move(r)); });
}

void TextureCache::decode(const QString& source, QSize want, Landed landed) {
    if (allowed_ && !allowed_(source)) {
        QTimer::singleShot(0, this, [source, landed] {
            landed(fail(QStringLiteral("cannot load image %1: source not allowed").arg(source)));
        });
        return;
    }
    if (isRemoteAddress(source)) {
        fetch(source, want, std::move(landed));
        return;
    }
    const QString path = localPath(source);
    ++decodes;
    runThen(this, [path, source, want]() -> Result<Decoded> {
        if (!QFile::exists(path))
            return fail(QStringLiteral("cannot load image %1: no such file").arg(source));
        Decoded d;
        auto r = decodeImage({}, path, source, want, &d.sourceSize);
        if (!r.ok())
            return Error{r.error()};
        d.image = std::move(r).value();
        return d;
    }, std::move(landed));
}

void TextureCache::fetch(const QString& source, QSize want, Landed landed) {
    auto failLater = [this, source, landed](const QString& why) {
        QTimer::singleShot(0, this, [source, why, landed] {
            landed(fail(QStringLiteral("cannot load image %1: %2").arg(source, why)));
        });
    };
    if (!http_ || !timers_) {
        failLater(QStringLiteral("no network access"));
        return;
    }
    HttpRequest req;
    req.url = source;
    auto r = http_->request(req);
    if (!r.ok()) {
        failLater(r.error());
        return;
    }
    // Owned by this cache: it goes with the cache, and with it the fetch, untold.
    r.value()->setParent(this);
    FetchLimits limits;
    limits.maxBytes = kMaxRemoteBytes;
    limits.silenceMs = kRemoteTimeoutMs;
    auto refuseStatus = [](int status) {
        return status >= 400 ? QStringLiteral("HTTP %1").arg(status) : QString();
    };
    fetchBody(
        r.value(), timers_, limits,
        [this, source, want, landed](FetchEnd e) {
            QString why;
            switch (e.why) {
            case FetchEnd::Why::Done:
                if (e.body.isEmpty())
                    why = QStringLiteral("empty body");
                break;
            case FetchEnd::Why::Silent:
                why = QStringLiteral("timed out");
                break;
            case FetchEnd::Why::TooLarge:
                why = QStringLiteral("larger than %1 MiB").arg(kMaxRemoteBytes >> 20);
                break;
            default:
                why = e.error;
            }
            if (!why.isEmpty()) {
                landed(fail(QStringLiteral("cannot load image %1: %2").arg(source, why)));
                return;
            }
            ++decodes;
            runThen(
                this,
                [bytes = std::move(e.body), source, want]() -> Result<Decoded> {
                    Decoded d;
                    auto r = decodeImage(bytes, {}, source, want, &d.sourceSize);
                    if (!r.ok())
                        return Error{r.error()};
                    d.image = std::move(r).value();
                    d.encoded = bytes;
                    return d;
                },
                landed);
        },
        refuseStatus);
}

void TextureCache::finish(const QString& source, Result<Decoded> decoded) {
    auto it = entries_.find(source);
    if (it == entries_.end())
        return;
    std::vector<Done> waiting = std::move(it->second.waiting);
    it->second.loading = false;
    if (!decoded.ok()) {
        entries_.erase(it);
        for (auto& d : waiting)
            d(Error{decoded.error()});
        return;
    }
    Decoded d = std::move(decoded).value();
    auto texture = std::make_shared<Texture>(std::move(d.image));
    texture->setSourceSize(d.sourceSize);
    makeReloadable(source, texture, std::move(d.encoded));
    it->second.texture = texture;
    // A caller that asked for more while this decode ran gets it next.
    grow(source);
    for (auto& done : waiting)
        done(texture);
    // Nobody took a use: the cache keeps nothing it does not need.
    it = entries_.find(source);
    if (it != entries_.end() && it->second.uses == 0 && !it->second.loading && !it->second.growing)
        entries_.erase(it);
}

void TextureCache::makeReloadable(const QString& source, const TexturePtr& texture, QByteArray encoded) {
    std::weak_ptr<Texture> weak = texture;
    // Asked during a sync, while the GUI thread waits: only posts, to the cache, which drops the
    // post if it goes first.
    texture->makePicture([this, alive = lifetime_.token(), source, weak, encoded] {
        if (alive.expired())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, source, weak, encoded] {
                TexturePtr t = weak.lock();
                if (!t)
                    return;
                auto landed = [weak, source](Result<Decoded> r) {
                    TexturePtr t = weak.lock();
                    if (!t)
                        return;
                    if (!r.ok()) {
                        log::warn(log::Area::Image, QStringLiteral("cannot show again: ") + r.error());
                        return;
                    }
                    t->setImage(std::move(r).value().image);
                };
                if (encoded.isEmpty()) {
                    decode(sourceOf(source), t->pixelSize(), landed);
                    return;
                }
                ++decodes;
                runThen(
                    this,
                    [encoded, source, want = t->pixelSize()]() -> Result<Decoded> {
                        Decoded d;
                        auto r = decodeImage(encoded, {}, source, want, &d.sourceSize);
                        if (!r.ok())
                            return Error{r.error()};
                        d.image = std::move(r).value();
                        return d;
                    },
                    landed);
            },
            Qt::QueuedConnection);
    });
}

// Compares what the united wish needs with what the texture holds: 400 x 300 loaded from 4000 x
// 3000 is decoded again once 800 x 600 is wanted, but not for 401 x 301. A remote source is
// fetched again for this.
void TextureCache::grow(const QString& source) {
    auto it = entries_.find(source);
    if (it == entries_.end() || !it->second.texture || it->second.growing)
        return;
    const TexturePtr& t = it->second.texture;
    const QSize need = decodeSize(t->sourceSize(), it->second.want);
    if (need.width() <= t->width() + 1 && need.height() <= t->height() + 1)
        return;
    it->second.growing = true;
    decode(sourceOf(source), it->second.want, [this, source, weak = std::weak_ptr<Texture>(t)](Result<Decoded> r) {
        auto it = entries_.find(source);
        if (it != entries_.end())
            it->second.growing = false;
        TexturePtr t = weak.lock();
        if (!t || !r.ok())
            return;
        // Replaces the picture inside the same texture, so those already holding it get the larger
        // one without a new pointer.
        t->setImage(std::move(r).value().image);
        // release() leaves an entry alone while it grows, so one whose last use went meanwhile is
        // dropped here. Otherwise the wish is compared again, as it may have risen during the
        // decode.
        if (it != entries_.end() && it->second.uses == 0 && !it->second.loading)
            entries_.erase(it);
        else
            grow(source);
    });
}

// Makes the entry anew if it was dropped between the load and this call. A texture already cached
// under the key is kept, and `texture` is then ignored.
void TextureCache::acquire(const QString& source, const TexturePtr& texture) {
    Entry& e = entries_[source];
    if (!e.texture)
        e.texture = texture;
    ++e.uses;
}

void TextureCache::release(const QString& source) {
    auto it = entries_.find(source);
    if (it == entries_.end())
        return;
    // Must pair with one acquire(), or the entry goes while others still use it. A running decode
    // keeps the entry even at zero uses, so that its callback finds it and finish() can answer
    // those waiting.
    if (--it->second.uses <= 0 && !it->second.loading && !it->second.growing)
        entries_.erase(it);
}

int TextureCache::uses(const QString& source) const {
    auto it = entries_.find(source);
    return it == entries_.end() ? 0 : it->second.uses;
}

} // namespace panoply::stage
