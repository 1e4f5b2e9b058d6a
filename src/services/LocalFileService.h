#pragma once
// Files in the app data folder, on worker threads; download pieces through sinks.

#include "AppFolderGuard.h"
#include "HostServices.h"

#include <QObject>
#include <QThreadPool>

namespace panoply::host {

class LocalFileService : public QObject, public FileService {
public:
    explicit LocalFileService(QString appData, QObject* parent = nullptr);
    void exists(const QString& path, Callback<bool> done) override;
    void makeDirs(const QString& path, Callback<Done> done) override;
    void list(const QString& path, Callback<std::vector<FileEntry>> done) override;
    void size(const QString& path, Callback<qint64> done) override;
    void write(const QString& path, const QByteArray& bytes, Callback<Done> done) override;
    void remove(const QString& path, Callback<Done> done) override;
    Result<std::shared_ptr<FileSink>> openSink(const QString& path) override;
    // Where pieces of downloads wait for their commit; cleared when the service starts.
    QString partialFolder() const;
    // For tests: until every piece handed to a sink, and the start-up clean-up, is done.
    void waitForWriter();

private:
    template <typename T, typename Fn> void run(const QString& path, Callback<T> done, Fn work);
    FolderGuard guard_;
    QThreadPool sinkWriter_; // one thread: the pieces of a file land in order
};

} // namespace panoply::host
