#pragma once
// The host's side of the screen's status and of its log on request: what the program is and
// runs on, how its player has been started, what it draws with, and what it costs; and the
// local log's lines. Files and /proc are read on the thread pool, never on the GUI thread.

#include "HostServices.h"

#include <QJsonObject>
#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <mutex>

namespace panoply::host {

class GraphicsCheck;

class LocalHostStatus : public HostStatus {
public:
    // `logFiles`: the log's files, each with its rotated older one beside it (".1").
    LocalHostStatus(QString mediaFolder, QStringList logFiles, GraphicsCheck* graphics);
    QJsonObject program() override;
    void resources(std::function<void(QJsonObject)> done) override;
    void logLines(const QDateTime& since, int maxBytes, std::function<void(LogLines)> done) override;

    // The lines of `files` (older ones first: "x.1" before "x") from `since` on, by their time,
    // oldest first, at most `maxBytes` of them.
    static LogLines readLogs(const QStringList& files, const QDateTime& since, int maxBytes);

private:
    QObject context_; // the completions come back to its thread, and not after it is gone
    QString mediaFolder_;
    QStringList logFiles_;
    GraphicsCheck* graphics_;
    std::mutex cpuLock_;
    std::int64_t cpuAtMs_ = -1, cpuUsedMs_ = -1; // the last reading: wall time and CPU time
    QJsonObject platform_;                       // the system's name and version, once read
    // Last: it goes first, waiting for what it runs, which uses the members above.
    QThreadPool pool_;
};

} // namespace panoply::host
