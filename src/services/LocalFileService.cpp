/*
 * Offers file operations below one application folder and answers them through callbacks. A path
 * goes through the folder guard first, and run hands the resolved path to the work function.
 * Downloads go through a sink instead: openSink assigns it a temporary file, append queues pieces
 * on a pool with one thread, and commit moves the finished file to its final path. The sink and
 * its queued tasks share a State object, so a task can still finish after the sink is gone.
 */
#include "LocalFileService.h"

#include "Async.h"
#include "DurableWrite.h"
#include "Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent>

#include <atomic>
#include <mutex>

namespace panoply::host {

LocalFileService::LocalFileService(QString appData, QObject* parent)
    : QObject(parent), guard_(std::move(appData)) {
    // With one thread, tasks run in the order they were queued. The sinks rely on this: pieces
    // land in the file in sequence, and a commit or discard comes after the pieces appended before
    // it.
    sinkWriter_.setMaxThreadCount(1);
    // Pieces of downloads that a crash, a kill or a restart cut short; on the writer's thread,
    // so it is done before any new piece is written.
    (void)QtConcurrent::run(&sinkWriter_, [folder = partialFolder()] {
        // The folder name was copied into the task, so nothing here touches the service itself. A
        // folder that does not exist yet lists nothing.
        QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
            dir.remove(name);
    });
}

QString LocalFileService::partialFolder() const {
    return guard_.root() + QStringLiteral("/.partial");
}

// Blocks the caller until the queued sink work is done, the cleanup from the constructor included.
void LocalFileService::waitForWriter() {
    sinkWriter_.waitForDone();
}

// Shared path of the callback operations: resolve, then run the work on the absolute path. The
// work function is copied and runs after the caller has returned, so it must own what it uses;
// write, for one, captures its bytes by value.
template <typename T, typename Fn>
void LocalFileService::run(const QString& path, Callback<T> done, Fn work) {
    auto resolved = guard_.resolve(path);
    if (!resolved.ok()) {
        // Refused at once, still answered later like every other call.
        QMetaObject::invokeMethod(
            this, [done, e = resolved.error()] { done(Error{e}); }, Qt::QueuedConnection);
        return;
    }
    runThen(
        this, [work, abs = resolved.value()]() -> Result<T> { return work(abs); }, std::move(done));
}

void LocalFileService::exists(const QString& path, Callback<bool> done) {
    run<bool>(path, std::move(done),
              [](const QString& abs) -> Result<bool> { return QFileInfo::exists(abs); });
}

void LocalFileService::makeDirs(const QString& path, Callback<Done> done) {
    run<Done>(path, std::move(done), [](const QString& abs) -> Result<Done> {
        // mkpath also succeeds when the folder is already there, so repeating the call does no
        // harm.
        if (!QDir().mkpath(abs))
            return fail(QStringLiteral("cannot create folder ") + abs);
        return Done{};
    });
}

void LocalFileService::list(const QString& path, Callback<std::vector<FileEntry>> done) {
    run<std::vector<FileEntry>>(
        path, std::move(done), [](const QString& abs) -> Result<std::vector<FileEntry>> {
            QDir dir(abs);
            if (!dir.exists())
                return fail(QStringLiteral("no such folder ") + abs);
            std::vector<FileEntry> out;
            // Hidden and system entries must be asked for, or Qt leaves them out. Folders are
            // listed too, with size 0.
            for (const QFileInfo& fi :
                 dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                out.push_back({fi.fileName(), fi.isFile(), fi.isFile() ? fi.size() : 0});
            return out;
        });
}

void LocalFileService::size(const QString& path, Callback<qint64> done) {
    run<qint64>(path, std::move(done), [](const QString& abs) -> Result<qint64> {
        const QFileInfo fi(abs);
        if (!fi.exists())
            return fail(QStringLiteral("no such file ") + abs);
        return fi.size();
    });
}

void LocalFileService::write(const QString& path, const QByteArray& bytes, Callback<Done> done) {
    run<Done>(path, std::move(done),
              [bytes](const QString& abs) -> Result<Done> { return writeFileAtomically(abs, bytes, false); });
}

void LocalFileService::remove(const QString& path, Callback<Done> done) {
    run<Done>(path, std::move(done), [](const QString& abs) -> Result<Done> {
        // Folders are refused, and a file that does not exist is an error as well.
        if (QFileInfo(abs).isDir() || !QFile::remove(abs))
            return fail(QStringLiteral("cannot remove ") + abs);
        return Done{};
    });
}

namespace {
// The temporary file lives in ".partial" beside the target folders, on the same file system, so
// the final move is a rename.
class LocalFileSink : public FileSink {
public:
    // Opens nothing yet: the temporary file is created by the first piece, or by commit if there
    // was none.
    LocalFileSink(QString finalPath, QString tempPath, QThreadPool* pool, QObject* ctx)
        : state_(std::make_shared<State>()), pool_(pool), ctx_(ctx) {
        state_->finalPath = std::move(finalPath);
        state_->tempPath = std::move(tempPath);
    }
    ~LocalFileSink() override {
        // A sink dropped without commit or discard removes its temporary file by itself.
        if (!committed_)
            discard();
    }
    qint64 pendingBytes() const override { return state_->pending.load(); }
    bool failed() const override { return state_->failed.load(); }
    QString error() const override {
        if (!state_->failed.load())
            return {};
        std::lock_guard lock(state_->mutex); // the writer no longer writes once it failed
        return state_->error;
    }
    void append(const QByteArray& bytes) override {
        // Counted before the task is queued, so pendingBytes covers pieces still waiting. With
        // pieces of 4096 and 1000 bytes it goes from 5096 to 1000 to 0 as they are settled.
        state_->pending += bytes.size();
        (void)QtConcurrent::run(pool_, [st = state_, bytes] {
            // Its destructor takes the bytes off the count on each way out, also for pieces that
            // are skipped or fail; a plain subtraction at the end would miss the early returns.
            struct Done {
                State* s;
                qint64 n;
                ~Done() { s->pending -= n; }
            } settle{st.get(), bytes.size()};
            std::lock_guard lock(st->mutex);
            // Pieces queued behind a failure or a discard must stop here. The file is closed by
            // then, so the next piece would open it again, truncated, and write the middle of the
            // download as its start.
            if (st->dropped || !st->error.isEmpty())
                return;
            if (!st->file.isOpen()) {
                QDir().mkpath(QFileInfo(st->tempPath).absolutePath());
                st->file.setFileName(st->tempPath);
                if (!st->file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    st->setError(st->file.errorString());
                    return;
                }
            }
            // Unbuffered, so a full disk shows with this piece rather than at the close.
            if (st->file.write(bytes) != bytes.size() || !st->file.flush()) {
                // The recorded error is what makes the later pieces and the commit give up.
                st->setError(st->file.errorString());
                st->file.close();
                QFile::remove(st->tempPath);
            }
        });
    }
    void commit(Callback<Done> done) override {
        // Set before the task is queued, so the sink may be destroyed right after this call
        // without its destructor discarding the file.
        committed_ = true;
        runThen(ctx_, [st = state_]() -> Result<Done> {
            std::lock_guard lock(st->mutex);
            // Errors of earlier pieces surface here, since append itself reports nothing to its
            // caller.
            if (!st->error.isEmpty()) {
                st->file.remove();
                return fail(QStringLiteral("cannot write %1: %2").arg(st->finalPath, st->error));
            }
            if (!st->file.isOpen()) { // an empty body: an empty file
                st->file.setFileName(st->tempPath);
                QDir().mkpath(QFileInfo(st->tempPath).absolutePath());
                if (!st->file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    return fail(
                        QStringLiteral("cannot write %1: %2").arg(st->finalPath, st->file.errorString()));
            }
            // The order matters: contents to disk, close, rename, then the folder entry. With the
            // rename first, a power cut could leave the final name on a file whose contents never
            // reached the disk.
            const bool synced = syncFile(st->file);
            st->file.close();
            if (!synced) {
                QFile::remove(st->tempPath);
                return fail(QStringLiteral("cannot write %1: %2").arg(st->finalPath, st->file.errorString()));
            }
            // Until this succeeds the final path is not touched, so a failed download leaves an
            // earlier file there as it was.
            if (auto moved = replaceFile(st->tempPath, st->finalPath); !moved.ok()) {
                QFile::remove(st->tempPath);
                return fail(QStringLiteral("cannot store %1: %2").arg(st->finalPath, moved.error()));
            }
            syncFolder(QFileInfo(st->finalPath).absolutePath());
            return Done{};
        }, std::move(done), pool_);
    }
    void discard() override {
        committed_ = true;
        // Set without taking the mutex, hence atomic: the caller does not wait for a piece being
        // written, and pieces still queued see it and return.
        state_->dropped = true;
        (void)QtConcurrent::run(pool_, [st = state_] {
            std::lock_guard lock(st->mutex);
            if (st->file.isOpen())
                st->file.close();
            // Queued behind the earlier pieces, so none of them can create the file again
            // afterwards.
            QFile::remove(st->tempPath);
        });
    }

private:
    // Kept alive by the sink and by each queued task. The mutex guards the file and the error
    // text; the atomics can be read without it, so pendingBytes and failed do not wait for a disk
    // write.
    struct State {
        std::mutex mutex;
        QFile file;
        QString finalPath, tempPath, error;
        std::atomic<bool> dropped{false};
        std::atomic<bool> failed{false};
        std::atomic<qint64> pending{0};
        void setError(const QString& e) { // under the mutex
            // The text must not stay empty, because append and commit recognise a failure by a
            // non-empty error.
            error = e.isEmpty() ? QStringLiteral("write failed") : e;
            failed = true;
        }
    };
    std::shared_ptr<State> state_;
    QThreadPool* pool_;
    // Turns null by itself if the context object is destroyed before the sink.
    QPointer<QObject> ctx_;
    bool committed_ = false;
};
} // namespace

Result<std::shared_ptr<FileSink>> LocalFileService::openSink(const QString& path) {
    auto resolved = guard_.resolve(path);
    // Unlike the callback operations, a refused path is returned to the caller directly.
    if (!resolved.ok())
        return Error{resolved.error()};
    // Process id and a running number keep temporary names apart, even for two downloads to the
    // same target: the second sink of process 4321 gets "4321-2.part".
    static std::atomic<int> serial{0};
    const QString temp =
        partialFolder() + QStringLiteral("/%1-%2.part").arg(QCoreApplication::applicationPid()).arg(++serial);
    return std::shared_ptr<FileSink>(
        std::make_shared<LocalFileSink>(resolved.value(), temp, &sinkWriter_, this));
}

} // namespace panoply::host
