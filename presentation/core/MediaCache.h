#pragma once
// The media cache: one file per content hash in the app-data "media" folder (MediaFiles),
// downloads that stream to a temporary file and enter the cache only when complete
// (MediaDownload.cpp), pruning, and the source map the scene engine loads from. The passes that
// download a configuration's media, with their retries, are DownloadRun's.

#include "AbortToken.h"
#include "HostServices.h"
#include "MediaFiles.h"
#include "Timers.h"

#include <QJsonValue>

#include <optional>
#include <unordered_map>

namespace panoply {

// A hash names a cached file only when it is a plain file name: [0-9A-Za-z_-], and no device name.
bool isFileNameHash(const QString& hash);
// http and https addresses, the only outside sources a medium may have.
bool isRemoteAddress(const QString& url);

struct MediaItem {
    QJsonValue id;
    QString hash;
    QString url;
    double size = 0;
    static std::vector<MediaItem> listFrom(const QJsonValue& media);
    // Whether the item has a hash that can name a file (an empty hash is simply none).
    bool cacheable() const { return isFileNameHash(hash); }
};

QString formatBytes(qint64 n);
// The base name of a cached file: the part before the last dot, unless that dot is the first.
QString baseName(const QString& fileName);
// ".jpg", … from the content type, else from the address, else ".bin".
QString extensionFor(const QString& contentType, const QString& url);

struct DownloadOptions {
    AbortPtr signal;
    std::function<void(qint64)> onBytes;
};

class MediaCache {
public:
    static constexpr int kInactivityMs = 30000;
    static constexpr qint64 kHighWaterBytes = 8 << 20;
    // A body may exceed its declared size by twice that plus this before it is cut off.
    static constexpr qint64 kBodySlackBytes = 1 << 20;
    static constexpr qint64 kLowWaterBytes = 2 << 20;
    static constexpr int kDrainPollMs = 5;
    MediaCache(MediaFiles* files, HttpService* http, Timers* timers)
        : files_(files), http_(http), timers_(timers) {}

    void missing(const std::vector<MediaItem>& items, Callback<std::vector<MediaItem>> done);
    // Gives the stored file name.
    void download(const MediaItem& item, DownloadOptions options, Callback<QString> done);
    void prune(const std::vector<MediaItem>& items, std::function<void(int)> done);
    // Media id key (see scene::mediaKey) → source; ids kept for the caller to map.
    void buildSrcMap(const std::vector<MediaItem>& items,
                     std::function<void(std::vector<std::pair<QJsonValue, QString>>)> done);
    void usage(Callback<CacheUsage> done) { files_->usage(std::move(done)); }
    void clear(Callback<Done> done) { files_->clear(std::move(done)); }

    // Whether the disk folds the letter case of file names (NTFS does): then two hashes that
    // differ only in case name one file, and the later item of such a pair is refused.
    static constexpr bool kCaseBlindDisk =
#ifdef Q_OS_WIN
        true;
#else
        false;
#endif
    void setCaseBlind(bool on) { caseBlind_ = on; }
    bool caseBlind() const { return caseBlind_; }
    // The items refused because their hash names the file of an earlier item with another
    // hash, by index, with the reason.
    std::vector<std::pair<size_t, QString>> caseCollisions(const std::vector<MediaItem>& items) const;

private:
    // What names a hash's file on this disk.
    QString fileKey(const QString& hash) const { return caseBlind_ ? hash.toLower() : hash; }
    void startDownload(const MediaItem& item, DownloadOptions options, Callback<QString> done);
    MediaFiles* files_;
    HttpService* http_;
    Timers* timers_;
    bool caseBlind_ = kCaseBlindDisk;
};

} // namespace panoply
