/*
 * Runs the cache folder's operations on the host's file service, with results handed to callbacks.
 * list goes through ensureDir, and clear and usage build on list, so a folder that was removed
 * counts as an empty cache and not as an error. Overlapping folder checks share the queue
 * dirWaiting_. The handlers of ensureDir, list, write and clear use this object, which must
 * outlive them.
 */
#include "MediaFiles.h"

#include "Log.h"

namespace panoply {

namespace {
const QString kFolder = QStringLiteral("media");
} // namespace

MediaFiles::MediaFiles(FileService* files, PathService* paths, MediaUrlService* urls)
    : files_(files), paths_(paths), urls_(urls) {}

void MediaFiles::ensureDir(Callback<Done> done) {
    // Made (or found) again each time: the folder may be removed while the player runs (a user,
    // a cleaner, a disk check), and every later download would then fail at its final move.
    // Calls that overlap share one check.
    dirWaiting_.push_back(std::move(done));
    // The first caller in the queue has started the check and its result answers the later ones
    // too: three overlapping calls make one makeDirs.
    if (dirWaiting_.size() > 1)
        return;
    files_->makeDirs(kFolder, [this](Result<Done> r) {
        // The queue is emptied before anyone is told. A callback that calls ensureDir again then
        // starts a new check, instead of growing the vector this loop walks.
        auto waiting = std::move(dirWaiting_);
        for (auto& w : waiting)
            w(r);
    });
}

void MediaFiles::list(Callback<std::vector<FileEntry>> done) {
    ensureDir([this, done](Result<Done> d) {
        if (!d.ok()) {
            done(Error{d.error()});
            return;
        }
        files_->list(kFolder, [done](Result<std::vector<FileEntry>> r) {
            if (!r.ok()) {
                done(std::move(r));
                return;
            }
            // Subfolders are dropped here, so pruning, clearing and the usage figures deal with
            // files only.
            std::vector<FileEntry> onlyFiles;
            for (auto& e : r.value())
                if (e.isFile)
                    onlyFiles.push_back(e);
            done(std::move(onlyFiles));
        });
    });
}

void MediaFiles::write(const QString& name, const QByteArray& bytes, Callback<Done> done) {
    ensureDir([this, name, bytes, done](Result<Done> d) {
        if (!d.ok())
            done(std::move(d));
        else
            files_->write(kFolder + QLatin1Char('/') + name, bytes, done);
    });
}

Result<std::shared_ptr<FileSink>> MediaFiles::openSink(const QString& name) {
    // The sink is returned at once, so there is no waiting for a folder check here;
    // MediaCache::download makes that check first.
    return files_->openSink(kFolder + QLatin1Char('/') + name);
}

void MediaFiles::remove(const QString& name, std::function<void()> done) {
    files_->remove(kFolder + QLatin1Char('/') + name, [name, done](Result<Done> r) {
        // A failure is only logged and `done` runs either way, which lets the chain in
        // MediaCache::prune go on to the next file.
        if (!r.ok())
            log::warn(log::Area::MediaFs, QStringLiteral("remove failed: %1 %2").arg(name, r.error()));
        if (done)
            done();
    });
}

void MediaFiles::clear(Callback<Done> done) {
    list([this, done](Result<std::vector<FileEntry>> r) {
        if (!r.ok()) {
            done(fail(QStringLiteral("cannot list the media cache: ") + r.error()));
            return;
        }
        // The state shared by the chain of removals. `names` shrinks as it runs, so the total for
        // the message is kept apart.
        struct Run {
            QStringList names;
            int total = 0;
            int failed = 0;
            QString firstError;
        };
        auto run = std::make_shared<Run>();
        for (auto& e : r.value())
            run->names << e.name;
        run->total = int(run->names.size());
        // Each removal's completion holds the chain; a completion that never comes (the
        // presentation went) frees it, with no cycle left behind.
        auto next = std::make_shared<std::function<void()>>();
        *next = [this, run, weak = std::weak_ptr<std::function<void()>>(next), done] {
            if (run->names.isEmpty()) {
                if (run->failed == 0)
                    done(Done{});
                else
                    done(fail(QStringLiteral("%1 of %2 cached files could not be removed: %3")
                                  .arg(run->failed)
                                  .arg(run->total)
                                  .arg(run->firstError)));
                return;
            }
            const QString name = run->names.takeFirst();
            files_->remove(kFolder + QLatin1Char('/') + name,
                           [run, name, self = weak.lock()](Result<Done> removed) {
                               // A failure does not stop the run. The old value of `failed` is
                               // tested, so only the first failure leaves its text: with 2 of 5
                               // files failing, the message counts 2 and quotes the first.
                               if (!removed.ok() && run->failed++ == 0)
                                   run->firstError = name + QStringLiteral(": ") + removed.error();
                               (*self)();
                           });
        };
        (*next)();
    });
}

QString MediaFiles::src(const QString& name) {
    // The folder's path is worked out on first use and kept from then on.
    if (folder_.isEmpty())
        folder_ = paths_->join({paths_->appDataFolder(), kFolder});
    auto url = urls_->mediaUrl(paths_->join({folder_, name}));
    // A failed conversion reaches the caller as an empty string, without a reason.
    return url.ok() ? url.value() : QString();
}

void MediaFiles::usage(Callback<CacheUsage> done) {
    list([done](Result<std::vector<FileEntry>> r) {
        if (!r.ok()) {
            done(Error{r.error()});
            return;
        }
        CacheUsage u;
        // Counts every file in the folder, whether or not a configuration still names it.
        for (auto& e : r.value()) {
            ++u.files;
            u.bytes += e.size;
        }
        done(u);
    });
}

} // namespace panoply
