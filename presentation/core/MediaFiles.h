#pragma once
// The media cache's folder ("media" in the app-data folder) through the host's file service:
// listing, streamed writes, removal, clearing, and a file's loadable source.

#include "HostServices.h"

#include <vector>

namespace panoply {

struct CacheUsage {
    qint64 files = 0;
    qint64 bytes = 0;
};

class MediaFiles {
public:
    MediaFiles(FileService* files, PathService* paths, MediaUrlService* urls);

    // Makes the folder when it is missing (again, if it was removed meanwhile).
    void ensureDir(Callback<Done> done);
    void list(Callback<std::vector<FileEntry>> done);
    void write(const QString& name, const QByteArray& bytes, Callback<Done> done);
    // A sink for a file in the folder; call it after ensureDir.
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
    std::vector<Callback<Done>> dirWaiting_; // callers of the folder check under way
    QString folder_;
};

} // namespace panoply
