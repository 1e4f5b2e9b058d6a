/*
 * Matches the media items of a configuration against the files in the cache folder: which items
 * still need a download, which files may go, and which source each item loads from. Both sides
 * meet in fileKey, applied to an item's hash and to a stored file's base name, so the extension
 * plays no part in a lookup. missing, prune and buildSrcMap each take a fresh listing from
 * MediaFiles and answer through a callback. Their handlers use this object, so it must outlive a
 * listing under way.
 */
#include "MediaCache.h"

#include "JsonText.h"
#include "Log.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cmath>

namespace panoply {

namespace {

QString idText(const QJsonValue& id) {
    return json::valueText(id);
}
} // namespace

// A value that is no array gives an empty list. Entries that are no objects are skipped, so an
// index here can differ from the one in the JSON.
std::vector<MediaItem> MediaItem::listFrom(const QJsonValue& media) {
    std::vector<MediaItem> out;
    for (const QJsonValue& v : media.toArray()) {
        const QJsonObject o = v.toObject();
        if (!v.isObject())
            continue;
        const double size = o.value(QLatin1String("size")).toDouble(0);
        // A size that is absent, not a number or negative becomes 0, which startDownload takes as
        // undeclared: the body then has no size limit.
        out.push_back({o.value(QLatin1String("id")), o.value(QLatin1String("hash")).toString(),
                       o.value(QLatin1String("url")).toString(), std::isfinite(size) && size > 0 ? size : 0});
    }
    return out;
}

QString formatBytes(qint64 n) {
    if (n < 1024)
        return QStringLiteral("%1 B").arg(n);
    if (n < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(double(n) / 1024, 0, 'f', 1);
    if (n < 1024ll * 1024 * 1024)
        return QStringLiteral("%1 MB").arg(double(n) / 1048576, 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(double(n) / 1073741824, 0, 'f', 2);
}

QString baseName(const QString& fileName) {
    const int dot = int(fileName.lastIndexOf(QLatin1Char('.')));
    // "ab12.jpg" gives "ab12"; "ab12" (no dot, -1) and ".tmp" (dot at 0) stay whole. A valid hash
    // holds no dot, so its stored name gives back exactly that hash.
    return dot > 0 ? fileName.left(dot) : fileName;
}

bool isFileNameHash(const QString& hash) {
    if (hash.isEmpty() || hash.size() > 200)
        return false;
    // isDigit also accepts the digits of other scripts, hence the bound of 128. With dots and
    // slashes ruled out, a hash cannot name a path outside the folder.
    for (QChar c : hash)
        if (!(c.isDigit() && c.unicode() < 128) && !(c >= u'a' && c <= u'z') && !(c >= u'A' && c <= u'Z') &&
            c != u'_' && c != u'-')
            return false;
    // Names that Windows gives to devices, whatever follows the dot.
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])$"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The pattern is anchored at both ends: "con" and "COM1" are refused, "console" and "com10"
    // pass.
    return !device.match(hash).hasMatch();
}

bool isRemoteAddress(const QString& url) {
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString extensionFor(const QString& contentType, const QString& url) {
    static const std::pair<const char*, const char*> byType[] = {
        {"image/jpeg", ".jpg"}, {"image/png", ".png"}, {"image/webp", ".webp"},
        {"image/gif", ".gif"},  {"video/mp4", ".mp4"}, {"video/webm", ".webm"}};
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed();
    for (const auto& [t, ext] : byType)
        if (type == QLatin1String(t))
            return QLatin1String(ext);
    const QUrl u(url);
    if (u.isValid()) {
        static const QRegularExpression tail(QStringLiteral("\\.(jpg|jpeg|png|webp|gif|mp4|webm)$"));
        // The query is not part of the path, so an address ending in "/a.JPEG?v=2" still gives
        // ".jpg".
        const auto m = tail.match(u.path().toLower());
        if (m.hasMatch())
            return m.captured(1) == QLatin1String("jpeg") ? QStringLiteral(".jpg")
                                                          : QLatin1Char('.') + m.captured(1);
    }
    return QStringLiteral(".bin");
}

// --- MediaCache -------------------------------------------------------------------------------

std::vector<std::pair<size_t, QString>> MediaCache::caseCollisions(const std::vector<MediaItem>& items) const {
    std::vector<std::pair<size_t, QString>> out;
    if (!caseBlind_)
        return out;
    std::unordered_map<QString, size_t> first; // file key → the item that names it first
    for (size_t i = 0; i < items.size(); ++i) {
        const MediaItem& it = items[i];
        if (!it.cacheable())
            continue;
        // try_emplace leaves an existing entry alone, so the first item keeps the key. For the
        // hashes "aB1", "ab1", "aB1" only index 1 is reported: index 2 repeats the first hash and
        // is a plain duplicate.
        const auto [at, fresh] = first.try_emplace(fileKey(it.hash), i);
        if (!fresh && items[at->second].hash != it.hash)
            out.emplace_back(i, QStringLiteral("media item refused: %1: its hash differs from that of %2 only in "
                                               "letter case, which this disk does not tell apart")
                                    .arg(idText(it.id), idText(items[at->second].id)));
    }
    return out;
}

void MediaCache::missing(const std::vector<MediaItem>& items, Callback<std::vector<MediaItem>> done) {
    std::vector<bool> refused(items.size(), false);
    for (const auto& [i, why] : caseCollisions(items))
        refused[i] = true;
    files_->list([this, items, refused, done](Result<std::vector<FileEntry>> r) {
        QSet<QString> cached;
        // A failed listing leaves `cached` empty, so the caller is given every usable item as
        // missing instead of an error.
        if (!r.ok())
            log::warn(log::Area::Media, QStringLiteral("list cache failed: ") + r.error());
        else
            for (auto& e : r.value())
                cached.insert(fileKey(baseName(e.name)));
        // Items that share a hash share a file, so only the first of them is handed out for
        // download.
        QSet<QString> taken;
        std::vector<MediaItem> out;
        for (size_t i = 0; i < items.size(); ++i) {
            const MediaItem& it = items[i];
            const QString key = fileKey(it.hash);
            if (!it.cacheable() || refused[i] || taken.contains(key) || cached.contains(key))
                continue;
            taken.insert(key);
            out.push_back(it);
        }
        done(out);
    });
}

void MediaCache::prune(const std::vector<MediaItem>& items, std::function<void(int)> done) {
    QSet<QString> keep;
    // Only these keys survive: an empty item list removes every file in the folder.
    for (auto& it : items)
        keep.insert(fileKey(it.hash));
    files_->list([this, keep, done](Result<std::vector<FileEntry>> r) {
        if (!r.ok()) {
            log::warn(log::Area::Media, QStringLiteral("prune failed: ") + r.error());
            done(0);
            return;
        }
        auto doomed = std::make_shared<QStringList>();
        for (auto& e : r.value())
            if (!keep.contains(fileKey(baseName(e.name))))
                *doomed << e.name;
        // Taken now because the chain below empties the list. It counts the files picked for
        // removal, also those whose removal then fails.
        const int count = int(doomed->size());
        auto next = std::make_shared<std::function<void()>>();
        *next = [this, doomed, weak = std::weak_ptr<std::function<void()>>(next), done, count] {
            if (doomed->isEmpty()) {
                done(count);
                return;
            }
            // Files go one at a time. The pending completion holds the chain's only lasting strong
            // reference; the function itself keeps a weak one, since a strong one would be a cycle
            // that never frees.
            files_->remove(doomed->takeFirst(), [self = weak.lock()] { (*self)(); });
        };
        (*next)();
    });
}

void MediaCache::buildSrcMap(const std::vector<MediaItem>& items,
                             std::function<void(std::vector<std::pair<QJsonValue, QString>>)> done) {
    std::vector<bool> refused(items.size(), false);
    for (const auto& [i, why] : caseCollisions(items))
        refused[i] = true;
    files_->list([this, items, refused, done](Result<std::vector<FileEntry>> r) {
        std::unordered_map<QString, QString> byBase;
        // Without a listing no item finds a file, and those with a remote address fall back to it.
        if (r.ok())
            for (auto& e : r.value())
                byBase[fileKey(baseName(e.name))] = e.name;
        std::vector<std::pair<QJsonValue, QString>> out;
        for (size_t i = 0; i < items.size(); ++i) {
            const MediaItem& it = items[i];
            // A refused item's key names another item's file: it gets no source at all.
            if (refused[i])
                continue;
            // The cached file wins over the address. An item with neither is left out of the map.
            auto f = it.cacheable() ? byBase.find(fileKey(it.hash)) : byBase.end();
            if (f != byBase.end())
                out.emplace_back(it.id, files_->src(f->second));
            else if (isRemoteAddress(it.url))
                out.emplace_back(it.id, it.url);
            // Anything else in `url` could be a local path or another scheme: never a source.
        }
        done(std::move(out));
    });
}

} // namespace panoply
