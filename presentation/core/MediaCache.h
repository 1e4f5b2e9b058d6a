#pragma once
// The media cache: one file per content hash in the app-data "media" folder, downloads that
// stream to a temporary file and enter the cache only when complete, pruning, and the source
// map the scene engine loads from.

#include "HostServices.h"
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

struct CacheUsage {
    qint64 files = 0;
    qint64 bytes = 0;
};

QString formatBytes(qint64 n);
// The base name of a cached file: the part before the last dot, unless that dot is the first.
QString baseName(const QString& fileName);
// ".jpg", … from the content type, else from the address, else ".bin".
QString extensionFor(const QString& contentType, const QString& url);

class MediaFiles {
public:
    MediaFiles(FileService* files, PathService* paths, MediaUrlService* urls);

    void ensureDir(Callback<Done> done);
    void list(Callback<std::vector<FileEntry>> done);
    void write(const QString& name, const QByteArray& bytes, Callback<Done> done);
    Result<std::shared_ptr<FileSink>> openSink(const QString& name);
    void remove(const QString& name, std::function<void()> done);
    // Removes every cached file; fails when the folder cannot be listed or a file stays, saying
    // how many.
    void clear(Callback<Done> done);
    QString src(const QString& name);
    void usage(Callback<CacheUsage> done);

private:
    FileService* files_;
    PathService* paths_;
    MediaUrlService* urls_;
    std::optional<Result<Done>> dir_; // the folder check, once per presentation
    std::vector<Callback<Done>> dirWaiting_;
    QString folder_;
};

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

// What the download passes tell the progress bar.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual void show() = 0;
    virtual void update(double done, double total) = 0;
    virtual void done() = 0;
    virtual void hide() = 0;
};

// The controller's download passes for one configuration: true when every missing medium is
// stored, false when the token was aborted. Failed media are retried in passes after waits of
// 1, 2, 4, 8, 16 and then 30 s.
void downloadMedia(MediaCache* cache, const std::vector<MediaItem>& items, AbortPtr token,
                   ProgressView* progress, Timers* timers, std::function<void(const QString&)> sendErrorLog,
                   std::function<void(bool)> done);

} // namespace panoply
