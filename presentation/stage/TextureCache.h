#pragma once
// Textures loaded by source (a local file, a file: or qrc: URL, or an http/https URL, as the
// owner's source rule allows; remote ones through the host's HTTP service), decoded
// on worker threads as still images (an animated image gives its first frame), and shared by
// source. Users count per source: a texture stays while any user holds the source and is
// dropped from the cache when the last one releases it.

#include "HostServices.h"
#include "Lifetime.h"
#include "Result.h"
#include "Texture.h"
#include "Timers.h"

#include <QObject>
#include <QString>

#include <functional>
#include <unordered_map>
#include <vector>

namespace panoply::stage {

// Decodes an image file's bytes (or the file at `path` when `bytes` is empty), no larger than
// needed to cover `want` device pixels (the picture's own size, capped, when `want` is empty).
// `sourceSize` receives the picture's own size.
Result<QImage> decodeImage(const QByteArray& bytes, const QString& path, const QString& source,
                           QSize want = {}, QSize* sourceSize = nullptr);
// The size a picture of `size` is decoded at to cover `want` (never larger than itself).
QSize decodeSize(QSize size, QSize want);

class TextureCache : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(Result<TexturePtr>)>;
    // Larger pictures are scaled down on decode: no GPU takes arbitrarily large textures.
    static constexpr int kMaxSide = 8192;
    // The longest side decoded: kMaxSide, or less where the GPU says so (told by the stage).
    static int maxSide();
    static void setGpuMaxSide(int side);
    // The largest picture that decodes: a camera's 100 megapixels, at four bytes a pixel.
    static constexpr qint64 kMaxPixels = 100'000'000;

    explicit TextureCache(QObject* parent = nullptr);
    ~TextureCache() override;

    // `allowed` judges every source before anything is opened (every source when not set);
    // http and https sources are fetched through `http`, timed on `timers` (none: they fail).
    void setSourceRules(std::function<bool(const QString&)> allowed, HttpService* http, Timers* timers);

    // Completes later, on this object's thread, never from within the call. `shownAtMost` is
    // the largest size, in device pixels, the caller will show the picture at (empty: its own
    // size); a picture already loaded smaller than a later caller needs is decoded again, larger,
    // into the same texture.
    void load(const QString& source, Done done, QSize shownAtMost = {});
    // A key under which `source` is cached apart from its other uses, for `owner`: what the
    // owner enlarges (the viewer's full-size copy) is not what the scene keeps, and goes when the
    // owner gives it up. Every call below takes a source or such a key.
    static QString apart(const QString& source, QStringView owner);
    // The source a key names.
    static QString sourceOf(const QString& key);

    // Records one use of a loaded source / gives one up.
    void acquire(const QString& source, const TexturePtr& texture);
    void release(const QString& source);

    int uses(const QString& source) const;
    bool holds(const QString& source) const { return entries_.count(source) > 0; }
    // For tests and benchmarks: picture decodes started by every cache so far.
    static int decodesStarted();
    int size() const { return int(entries_.size()); }

private:
    struct Entry {
        TexturePtr texture;
        int uses = 0;
        bool loading = false;
        QSize want; // the largest size asked for; empty: the picture's own
        bool growing = false;
        std::vector<Done> waiting;
    };
    struct Decoded {
        QImage image;
        QSize sourceSize;
        QByteArray encoded; // a remote picture's bytes, kept to decode it again offline
    };
    using Landed = std::function<void(Result<Decoded>)>;
    void decode(const QString& source, QSize want, Landed landed);
    void finish(const QString& source, Result<Decoded> decoded);
    void fetch(const QString& source, QSize want, Landed landed);
    void grow(const QString& source);
    // `encoded`: a remote picture's bytes, decoded again from memory (the network may be gone
    // when a lost device asks for the picture again); empty: decoded again from the source.
    void makeReloadable(const QString& source, const TexturePtr& texture, QByteArray encoded = {});

    std::unordered_map<QString, Entry> entries_;
    std::function<bool(const QString&)> allowed_;
    HttpService* http_ = nullptr;
    Timers* timers_ = nullptr;
    Lifetime lifetime_; // a picture asking to be shown again after the cache went is not heard
};

} // namespace panoply::stage
