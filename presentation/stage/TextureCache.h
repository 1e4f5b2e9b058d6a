#pragma once
// Textures loaded by source (a local file, a file: or qrc: URL, or an http/https URL, as the
// owner's source rule allows; remote ones through the host's HTTP service), decoded
// on worker threads as still images (an animated image gives its first frame), and shared by
// source. Users count per source: a texture stays while any user holds the source and is
// dropped from the cache when the last one releases it.

#include "HostServices.h"
#include "Result.h"
#include "Texture.h"

#include <QObject>
#include <QString>

#include <functional>
#include <unordered_map>
#include <vector>

namespace panoply::stage {

// Decodes an image file's bytes (or the file at `path` when `bytes` is empty).
Result<QImage> decodeImage(const QByteArray& bytes, const QString& path, const QString& source);

class TextureCache : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(Result<TexturePtr>)>;
    // Larger pictures are scaled down on decode: no GPU takes arbitrarily large textures.
    static constexpr int kMaxSide = 8192;

    explicit TextureCache(QObject* parent = nullptr);
    ~TextureCache() override;

    // `allowed` judges every source before anything is opened (every source when not set);
    // http and https sources are fetched through `http` (none: they fail).
    void setSourceRules(std::function<bool(const QString&)> allowed, HttpService* http);

    // Completes later, on this object's thread, never from within the call.
    void load(const QString& source, Done done);
    // Records one use of a loaded source / gives one up.
    void acquire(const QString& source, const TexturePtr& texture);
    void release(const QString& source);

    int uses(const QString& source) const;
    bool holds(const QString& source) const { return entries_.count(source) > 0; }
    int size() const { return int(entries_.size()); }

private:
    struct Entry {
        TexturePtr texture;
        int uses = 0;
        bool loading = false;
        std::vector<Done> waiting;
    };
    void finish(const QString& source, Result<QImage> image);
    void fetch(const QString& source);

    std::unordered_map<QString, Entry> entries_;
    std::function<bool(const QString&)> allowed_;
    HttpService* http_ = nullptr;
};

} // namespace panoply::stage
