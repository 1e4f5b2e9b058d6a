#pragma once
// The media cache's folder ("media" in the app-data folder) through the host's file service:
// listing, streamed writes, removal, clearing, and a file's loadable source.

#include "HostServices.h"

#include <optional>
#include <vector>

namespace panoply {

struct CacheUsage {
    qint64 files = 0;
    qint64 bytes = 0;
};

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

} // namespace panoply
