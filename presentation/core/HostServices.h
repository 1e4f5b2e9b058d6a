#pragma once
// What the host offers the presentation. Each service enforces its own limit: a call outside it
// fails with an error to that caller and changes nothing. Completions arrive on the caller's
// (GUI) thread; file and store work runs on worker threads.

#include "AbortToken.h"
#include "Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace panoply {

template <typename T> using Callback = std::function<void(Result<T>)>;

struct FileEntry {
    QString name;
    bool isFile = false;
    qint64 size = 0; // files only; 0 when it cannot be read
};

// A file being written piece by piece: the pieces go to a temporary file outside the target
// folder, and only commit() moves it to its final name, so a file is never seen half-written.
class FileSink {
public:
    virtual ~FileSink() = default;
    virtual void append(const QByteArray& bytes) = 0;
    // Bytes handed to append() that have not reached the file yet.
    virtual qint64 pendingBytes() const = 0;
    // Whether a piece could not be written (disk full, read-only); later pieces are dropped.
    virtual bool failed() const = 0;
    virtual QString error() const = 0;
    virtual void commit(Callback<Done> done) = 0;
    // Drops what was written; also what the destructor does when nothing was committed.
    virtual void discard() = 0;
};

// Paths are relative to the app-data folder; anything that leads out of it is refused.
class FileService {
public:
    virtual ~FileService() = default;
    virtual void exists(const QString& path, Callback<bool> done) = 0;
    virtual void makeDirs(const QString& path, Callback<Done> done) = 0;
    virtual void list(const QString& path, Callback<std::vector<FileEntry>> done) = 0;
    virtual void size(const QString& path, Callback<qint64> done) = 0;
    virtual void write(const QString& path, const QByteArray& bytes, Callback<Done> done) = 0;
    virtual void remove(const QString& path, Callback<Done> done) = 0;
    // Moves a file (within the app-data folder), replacing the target.
    virtual Result<std::shared_ptr<FileSink>> openSink(const QString& path) = 0;
};

// One store file below the app-data folder, replaced whole and atomically on every write.
class StoreFile {
public:
    virtual ~StoreFile() = default;
    // The file's bytes; an empty result with ok when the file does not exist.
    virtual void read(Callback<QByteArray> done) = 0;
    virtual void write(const QByteArray& bytes, Callback<Done> done) = 0;
    // Keeps a copy of the file as it is now under its name plus `suffix`, replacing an older
    // copy; done at once when there is no file. Runs in order with the writes.
    virtual void keepAside(const QString& suffix, Callback<Done> done) = 0;
};

class StoreService {
public:
    virtual ~StoreService() = default;
    virtual Result<std::shared_ptr<StoreFile>> open(const QString& name) = 0;
};

class PathService {
public:
    virtual ~PathService() = default;
    virtual QString appDataFolder() const = 0;
    virtual QString join(const QStringList& parts) const = 0;
};

// Addresses for cached media files: only files below the "media" folder of the app data.
class MediaUrlService {
public:
    virtual ~MediaUrlService() = default;
    virtual Result<QString> mediaUrl(const QString& absolutePath) const = 0;
};

struct HttpRequest {
    QByteArray method = "GET";
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// One running request: status and headers first, then the body in pieces, then the end.
// Exactly one of finished() and failed() is emitted last.
class HttpReply : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void abort() = 0;
    virtual int status() const = 0;
    virtual QString contentType() const = 0;
    // The body's length as the headers state it; -1 when they do not.
    virtual qint64 declaredLength() const { return -1; }
    // A header of the answer, once the status is known; empty when absent.
    virtual QByteArray header(const QByteArray&) const { return {}; }
    // While paused, the body is not read: the transport's small buffer fills and the peer
    // waits. Resuming delivers what has gathered.
    virtual void setPaused(bool paused) = 0;

signals:
    void headersReceived(int status);
    void chunk(const QByteArray& bytes);
    void finished();
    void failed(const QString& error);
};

class HttpService {
public:
    virtual ~HttpService() = default;
    // http and https only. The reply belongs to the caller (delete it, or deleteLater()).
    virtual Result<HttpReply*> request(const HttpRequest& request) = 0;
};

// Starts the program again from its executable and ends this process once the new one runs;
// fails (and this one goes on) when the new one did not start.
class RestartService {
public:
    virtual ~RestartService() = default;
    virtual Result<Done> restart() = 0;
};

// The platform's per-user secret protection, in a text form a reader can tell from a plain value.
class SecretProtector {
public:
    virtual ~SecretProtector() = default;
    virtual Result<QString> protect(const QString& plain) = 0;
    // Whether a stored text is in protected form (else it is a legacy plain value).
    virtual bool isProtected(const QString& stored) const = 0;
    virtual Result<QString> unprotect(const QString& stored) = 0;
};

// The host commands the presentation calls by name.
class HostCommands {
public:
    virtual ~HostCommands() = default;
    virtual void heartbeat() = 0;
    virtual void exit_app() = 0;
    virtual bool autostart_enabled() = 0;
    virtual Result<Done> set_autostart(bool enable) = 0;
};

// The host's update service with the platform's installer: what the panel's update action uses.
class AppUpdater {
public:
    virtual ~AppUpdater() = default;
    // The newer release's version, or none when there is no newer one.
    virtual void check(Callback<std::optional<QString>> done) = 0;
    // What the download reports, in order: started (with the total length when known), the
    // length of each piece, finished.
    struct Event {
        enum class Kind { Started, Progress, Finished };
        Kind kind = Kind::Progress;
        std::optional<qint64> total;
        qint64 length = 0;
    };
    // Downloads, verifies and installs the release the last check found.
    virtual void downloadAndInstall(std::function<void(const Event&)> events, Callback<Done> done) = 0;
};

// The display's power, for the schedule's power windows: asked to sleep, what keeps it awake
// steps aside; woken, it is held awake again.
class DisplayPower {
public:
    virtual ~DisplayPower() = default;
    virtual void setDisplayOn(bool on) = 0;
};

// What the host knows of the program, for the screen's status message and its log on request.
class HostStatus {
public:
    virtual ~HostStatus() = default;
    // version, platform, started_at, uptime_s, restarts, graphics: cheap, read at once.
    virtual QJsonObject program() = 0;
    // resources: the program's memory (both processes), its CPU over the last minute, the
    // cache's bytes and its disk's free space; read off the calling thread, `done` on it.
    virtual void resources(std::function<void(QJsonObject)> done) = 0;
    // The local log's lines from `since` on (all when invalid), oldest first, at most `maxBytes`
    // of them, across its rotated files; read off the calling thread, `done` on it.
    struct LogLines {
        QStringList lines;
        bool truncated = false;
    };
    virtual void logLines(const QDateTime& since, int maxBytes, std::function<void(LogLines)> done) = 0;
};

struct HostServices {
    StoreService* store = nullptr;
    FileService* files = nullptr;
    HttpService* http = nullptr;
    RestartService* restart = nullptr;
    PathService* paths = nullptr;
    MediaUrlService* mediaUrls = nullptr;
    SecretProtector* secrets = nullptr;
    HostCommands* commands = nullptr;
    AppUpdater* updater = nullptr; // none: updates are not configured in this build
    DisplayPower* display = nullptr; // none: the display's power is left alone
    HostStatus* status = nullptr;    // none: the status says what the presentation knows
};

} // namespace panoply
