/*
 * Keeps scene media on disk under their content hash and fetches what is absent. downloadMedia
 * asks MediaCache::missing for items without a file, then runs them one at a time through
 * MediaCache::download, in passes with growing waits, until none is left or the token is aborted.
 * Each download streams into a FileSink that MediaFiles opens in the cache folder. Files are found
 * again by listing that folder and comparing base names, so the extension plays no part in a
 * lookup. The callbacks capture raw pointers, so the objects behind them must still exist when one
 * runs.
 */
#include "MediaCache.h"

#include "JsonText.h"
#include "Log.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cmath>

namespace panoply {

namespace {
// Given to the file service as a relative path; src joins the same name to the app-data folder.
const QString kFolder = QStringLiteral("media");

QString idText(const QJsonValue& id) {
    return json::valueText(id);
}
} // namespace

// Entries that are not objects are dropped, and a value that is not an array gives an empty list.
// A missing hash or url becomes an empty string, which cacheable() and isRemoteAddress() later
// turn down.
std::vector<MediaItem> MediaItem::listFrom(const QJsonValue& media) {
    std::vector<MediaItem> out;
    for (const QJsonValue& v : media.toArray()) {
        const QJsonObject o = v.toObject();
        if (!v.isObject())
            continue;
        // Zero stands for an unknown size; text, negative and infinite values end there too.
        // startDownload then sets no body limit, and the item adds nothing to the progress total.
        const double size = o.value(QLatin1String("size")).toDouble(0);
        out.push_back({o.value(QLatin1String("id")), o.value(QLatin1String("hash")).toString(),
                       o.value(QLatin1String("url")).toString(), std::isfinite(size) && size > 0 ? size : 0});
    }
    return out;
}

// Steps of 1024: 1536 gives "1.5 KB" and 5242880 gives "5.0 MB".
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
    // "abc.jpg" has its last dot at 3 and gives "abc"; ".bin" has it at 0 and "abc" has none (-1),
    // so both come back whole.
    const int dot = int(fileName.lastIndexOf(QLatin1Char('.')));
    return dot > 0 ? fileName.left(dot) : fileName;
}

bool isFileNameHash(const QString& hash) {
    if (hash.isEmpty() || hash.size() > 200)
        return false;
    // QChar::isDigit also accepts decimal digits of other scripts; the test below 128 narrows it
    // to 0-9. No dot or path separator passes, so the hash cannot lead out of the cache folder.
    for (QChar c : hash)
        if (!(c.isDigit() && c.unicode() < 128) && !(c >= u'a' && c <= u'z') && !(c >= u'A' && c <= u'Z') &&
            c != u'_' && c != u'-')
            return false;
    // Names that Windows gives to devices, whatever follows the dot.
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])$"),
                                           QRegularExpression::CaseInsensitiveOption);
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
    // Parameters are cut off first: "image/png; charset=x" is looked up as "image/png".
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed();
    for (const auto& [t, ext] : byType)
        if (type == QLatin1String(t))
            return QLatin1String(ext);
    const QUrl u(url);
    if (u.isValid()) {
        static const QRegularExpression tail(QStringLiteral("\\.(jpg|jpeg|png|webp|gif|mp4|webm)$"));
        // path() leaves out the query and the lower case makes the match blind to case, so an
        // address ending in "/a.JPEG?w=2" gives ".jpg".
        const auto m = tail.match(u.path().toLower());
        if (m.hasMatch())
            return m.captured(1) == QLatin1String("jpeg") ? QStringLiteral(".jpg")
                                                          : QLatin1Char('.') + m.captured(1);
    }
    return QStringLiteral(".bin");
}

// --- MediaFiles -------------------------------------------------------------------------------

MediaFiles::MediaFiles(FileService* files, PathService* paths, MediaUrlService* urls)
    : files_(files), paths_(paths), urls_(urls) {}

// The first caller starts makeDirs, callers that come before its answer wait in dirWaiting_, and
// later ones are answered at once from dir_. A failure is kept as well, so this object does not
// try again.
void MediaFiles::ensureDir(Callback<Done> done) {
    if (dir_) {
        done(*dir_);
        return;
    }
    dirWaiting_.push_back(std::move(done));
    // A size above 1 means an earlier caller's makeDirs is still running and will answer this
    // caller too.
    if (dirWaiting_.size() > 1)
        return;
    files_->makeDirs(kFolder, [this](Result<Done> r) {
        // dir_ is set before the waiters run, so a waiter that calls ensureDir again is answered
        // directly. Moving the list out keeps the loop apart from dirWaiting_.
        dir_ = r;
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

// Does not start the folder check, only passes on a failure already known. MediaCache::download
// therefore runs ensureDir before a sink is opened.
Result<std::shared_ptr<FileSink>> MediaFiles::openSink(const QString& name) {
    if (dir_ && !dir_->ok())
        return Error{dir_->error()};
    return files_->openSink(kFolder + QLatin1Char('/') + name);
}

// A failure is only logged and done runs either way, which lets prune go on to the next file.
// clear, which counts failures, calls the file service directly.
void MediaFiles::remove(const QString& name, std::function<void()> done) {
    files_->remove(kFolder + QLatin1Char('/') + name, [name, done](Result<Done> r) {
        if (!r.ok())
            log::warn(QStringLiteral("[mediafs] remove failed: %1 %2").arg(name, r.error()));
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
        struct Run {
            QStringList names;
            int total = 0;
            int failed = 0;
            QString firstError;
        };
        // Shared by all steps of the chain, which may outlast this function. total is stored apart
        // because names shrinks as files are removed.
        auto run = std::make_shared<Run>();
        for (auto& e : r.value())
            run->names << e.name;
        run->total = int(run->names.size());
        // Each removal's completion holds the chain; a completion that never comes (the
        // presentation went) frees it, with no cycle left behind.
        auto next = std::make_shared<std::function<void()>>();
        *next = [this, run, weak = std::weak_ptr<std::function<void()>>(next), done] {
            // Files go one after another, and a failure does not stop the chain. If 2 of 5 files
            // stay, the error reads "2 of 5 cached files could not be removed", followed by the
            // first failure's text.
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
                               // A successful removal skips the increment. The first failure
                               // compares the old count 0 and sets firstError; later ones only add
                               // to the count.
                               if (!removed.ok() && run->failed++ == 0)
                                   run->firstError = name + QStringLiteral(": ") + removed.error();
                               (*self)();
                           });
        };
        (*next)();
    });
}

// The folder path is built on first use and kept. When no address can be made the result is an
// empty string, not an error.
QString MediaFiles::src(const QString& name) {
    if (folder_.isEmpty())
        folder_ = paths_->join({paths_->appDataFolder(), kFolder});
    auto url = urls_->mediaUrl(paths_->join({folder_, name}));
    return url.ok() ? url.value() : QString();
}

void MediaFiles::usage(Callback<CacheUsage> done) {
    list([done](Result<std::vector<FileEntry>> r) {
        if (!r.ok()) {
            done(Error{r.error()});
            return;
        }
        CacheUsage u;
        for (auto& e : r.value()) {
            ++u.files;
            u.bytes += e.size;
        }
        done(u);
    });
}

// --- MediaCache -------------------------------------------------------------------------------

std::vector<std::pair<size_t, QString>> MediaCache::caseCollisions(const std::vector<MediaItem>& items) const {
    std::vector<std::pair<size_t, QString>> out;
    // Where letter case counts, different hashes have different keys, so there is nothing to
    // report.
    if (!caseBlind_)
        return out;
    std::unordered_map<QString, size_t> first; // file key → the item that names it first
    for (size_t i = 0; i < items.size(); ++i) {
        const MediaItem& it = items[i];
        if (!it.cacheable())
            continue;
        // try_emplace keeps the first index for a key. With hashes "Ab", "ab", "Ab" at 0, 1 and 2,
        // all share the key "ab": item 1 is refused, while item 2 has the same hash as item 0 and
        // passes.
        const auto [at, fresh] = first.try_emplace(fileKey(it.hash), i);
        if (!fresh && items[at->second].hash != it.hash)
            out.emplace_back(i, QStringLiteral("media item refused: %1: its hash differs from that of %2 only in "
                                               "letter case, which this disk does not tell apart")
                                    .arg(idText(it.id), idText(items[at->second].id)));
    }
    return out;
}

// If the folder cannot be listed, cached stays empty and every cacheable item that is not refused
// counts as missing. The refusals are kept by index, so the callback holds its own copy of items
// to match them.
void MediaCache::missing(const std::vector<MediaItem>& items, Callback<std::vector<MediaItem>> done) {
    std::vector<bool> refused(items.size(), false);
    for (const auto& [i, why] : caseCollisions(items))
        refused[i] = true;
    files_->list([this, items, refused, done](Result<std::vector<FileEntry>> r) {
        QSet<QString> cached;
        if (!r.ok())
            log::warn(QStringLiteral("[media] list cache failed: ") + r.error());
        else
            for (auto& e : r.value())
                cached.insert(fileKey(baseName(e.name)));
        QSet<QString> taken;
        std::vector<MediaItem> out;
        for (size_t i = 0; i < items.size(); ++i) {
            const MediaItem& it = items[i];
            const QString key = fileKey(it.hash);
            if (!it.cacheable() || refused[i] || taken.contains(key) || cached.contains(key))
                continue;
            // Items that share a hash need one file, so only the first of them is returned.
            taken.insert(key);
            out.push_back(it);
        }
        done(out);
    });
}

// The abort check follows the folder's answer, since the token may be aborted while that is
// pending. options.signal must not be null.
void MediaCache::download(const MediaItem& item, DownloadOptions options, Callback<QString> done) {
    files_->ensureDir([this, item, options, done](Result<Done> dir) {
        if (!dir.ok())
            done(Error{dir.error()});
        else if (options.signal->aborted())
            done(fail(QStringLiteral("aborted")));
        else
            startDownload(item, options, done);
    });
}

// Ties one reply to one sink: good headers open it, chunks are appended, and the end of the body
// commits it. Once the request has started, each ending goes through finish, which calls done
// once.
void MediaCache::startDownload(const MediaItem& item, DownloadOptions options, Callback<QString> done) {
    HttpRequest req;
    req.url = item.url;
    auto r = http_->request(req);
    if (!r.ok()) {
        done(Error{r.error()});
        return;
    }
    // The download's own state, held by the reply's handlers and its timers; whichever ends it
    // first answers, the rest find it finished.
    struct State {
        explicit State(Timers* t) : timer(t), watchTimer(t) {}
        // Turns null if the reply is deleted elsewhere, so it is tested before each use in the
        // handlers.
        QPointer<HttpReply> reply;
        std::shared_ptr<FileSink> sink;
        AbortToken::Subscription onAbort;
        TimerSlot timer;
        bool finished = false;
        bool paused = false;
        TimerSlot watchTimer;
        qint64 received = 0;
        QString name;
    };
    auto st = std::make_shared<State>(timers_);
    st->reply = r.value();
    MediaFiles* files = files_;
    // A body far beyond the size the server declared is not the medium it announced.
    const qint64 limit = item.size > 0 ? qint64(item.size) * 2 + kBodySlackBytes : -1;
    auto finish = [st, done](Result<QString> out) {
        if (st->finished)
            return;
        // Set before the teardown, so a call of finish that comes during it returns at once.
        st->finished = true;
        st->onAbort.reset(); // the caller's token no longer holds this download
        st->timer.cancel();
        st->watchTimer.cancel();
        if (st->sink && !out.ok())
            st->sink->discard();
        st->sink.reset();
        if (st->reply) {
            // Disconnected first, so signals caused by abort() reach no handler here. deleteLater
            // is needed because finish may be running inside one of the reply's own signals.
            st->reply->disconnect();
            st->reply->abort();
            st->reply->deleteLater();
        }
        // Comes last, so the caller finds the timers, sink and reply released and can start the
        // next download from here.
        done(std::move(out));
    };
    // A write that failed (disk full, read-only) ends the download at once.
    auto writeFailed = [st, finish] {
        // True tells the calling handler to stop, because finish has then already run.
        if (!st->sink || !st->sink->failed())
            return false;
        finish(fail(QStringLiteral("cannot store %1: %2").arg(st->name, st->sink->error())));
        return true;
    };
    // Starts the 30 s afresh at the beginning, on good headers and after each stored chunk, so it
    // limits silence and not the total time.
    auto rearm = [st, finish] {
        st->timer.start(kInactivityMs, [finish] {
            finish(fail(QStringLiteral("no data for %1 s").arg(kInactivityMs / 1000)));
        });
    };
    rearm();
    // The caller's abort ends the request at once.
    std::weak_ptr<State> weak = st;
    st->onAbort = options.signal->onAbort([weak, finish] {
        if (weak.lock())
            finish(fail(QStringLiteral("aborted")));
    });
    if (st->finished)
        return; // the token was aborted already
    HttpReply* reply = st->reply;
    QObject::connect(reply, &HttpReply::headersReceived, reply, [st, item, files, finish, rearm](int status) {
        // Any other status ends the download before a sink exists, so the body of an error page
        // never gets a file.
        if (status < 200 || status > 299) {
            finish(fail(QStringLiteral("HTTP %1").arg(status)));
            return;
        }
        // The name is known with the headers; the body streams to a temporary file meanwhile.
        const QString name =
            item.hash + extensionFor(st->reply ? st->reply->contentType() : QString(), item.url);
        st->name = name;
        auto sink = files->openSink(name);
        if (!sink.ok()) {
            finish(Error{sink.error()});
            return;
        }
        st->sink = sink.value();
        rearm();
    });
    // While pieces wait for the disk, a watch runs: it ends the download as soon as a write
    // fails, even when no more data arrives, and resumes a paused body once the file caught up.
    // Memory stays bounded whatever the medium's size: while the file lags behind the network,
    // the body is not read and the sender waits.
    auto watch = std::make_shared<std::function<void()>>();
    *watch = [st, writeFailed, weakWatch = std::weak_ptr<std::function<void()>>(watch)] {
        if (st->finished || !st->sink || !st->reply || writeFailed())
            return;
        const qint64 pending = st->sink->pendingBytes();
        // Two marks keep the reply from switching to and fro: it is paused above 8 MiB of waiting
        // bytes and resumed at 2 MiB or less. At 5 MiB a paused reply stays paused and a running
        // one runs on.
        if (st->paused && pending <= kLowWaterBytes) {
            st->paused = false;
            st->reply->setPaused(false);
        }
        // Looks again after 5 ms while bytes are waiting and stops at zero; the next chunk starts
        // it anew. The weak reference keeps the function from owning itself.
        if (pending > 0)
            if (auto again = weakWatch.lock())
                st->watchTimer.start(kDrainPollMs, *again);
    };
    QObject::connect(
        reply, &HttpReply::chunk, reply,
        [st, options, rearm, watch, finish, writeFailed, limit](const QByteArray& bytes) {
            // An empty piece returns before rearm, so it does not count as activity.
            if (!st->sink || bytes.isEmpty() || writeFailed())
                return;
            st->received += bytes.size();
            // Tested before the append, so the piece that crosses the limit is not written.
            if (limit >= 0 && st->received > limit) {
                finish(fail(QStringLiteral("body larger than the declared size (over %1 bytes)").arg(limit)));
                return;
            }
            st->sink->append(bytes);
            if (options.onBytes)
                options.onBytes(bytes.size());
            rearm();
            if (st->sink->pendingBytes() > kHighWaterBytes && st->reply && !st->paused) {
                st->paused = true;
                st->reply->setPaused(true);
            }
            // A watch already running is left to its own 5 ms rhythm, not started a second time.
            if (!st->watchTimer.active())
                (*watch)();
        });
    QObject::connect(reply, &HttpReply::failed, reply, [finish](const QString& e) { finish(fail(e)); });
    QObject::connect(reply, &HttpReply::finished, reply, [st, finish] {
        if (st->finished || !st->sink)
            return;
        // The commit brings no more data, so silence is no longer a fault. The abort subscription
        // stays in force, and if it ends the download first, the commit's answer finds it
        // finished.
        st->timer.cancel();
        // The whole body is here: it enters the cache under its final name in one step.
        st->sink->commit([finish, name = st->name](Result<Done> r) {
            if (r.ok())
                finish(name);
            else
                finish(Error{r.error()});
        });
    });
}

// Matching goes by base name, so a kept hash holds its file whatever the extension. If the listing
// fails, nothing is removed and the answer is 0.
void MediaCache::prune(const std::vector<MediaItem>& items, std::function<void(int)> done) {
    QSet<QString> keep;
    for (auto& it : items)
        keep.insert(fileKey(it.hash));
    files_->list([this, keep, done](Result<std::vector<FileEntry>> r) {
        if (!r.ok()) {
            log::warn(QStringLiteral("[media] prune failed: ") + r.error());
            done(0);
            return;
        }
        auto doomed = std::make_shared<QStringList>();
        for (auto& e : r.value())
            if (!keep.contains(fileKey(baseName(e.name))))
                *doomed << e.name;
        // Taken before the chain empties doomed: the number of files chosen for removal.
        const int count = int(doomed->size());
        // The same chain as in MediaFiles::clear: the pending removal holds the function, which
        // holds itself only weakly.
        auto next = std::make_shared<std::function<void()>>();
        *next = [this, doomed, weak = std::weak_ptr<std::function<void()>>(next), done, count] {
            if (doomed->isEmpty()) {
                done(count);
                return;
            }
            files_->remove(doomed->takeFirst(), [self = weak.lock()] { (*self)(); });
        };
        (*next)();
    });
}

// Entries follow the order of items, but an item with neither a cached file nor a remote address
// has none. If the listing fails, byBase stays empty and only remote addresses are left as
// sources.
void MediaCache::buildSrcMap(const std::vector<MediaItem>& items,
                             std::function<void(std::vector<std::pair<QJsonValue, QString>>)> done) {
    std::vector<bool> refused(items.size(), false);
    for (const auto& [i, why] : caseCollisions(items))
        refused[i] = true;
    files_->list([this, items, refused, done](Result<std::vector<FileEntry>> r) {
        std::unordered_map<QString, QString> byBase;
        if (r.ok())
            for (auto& e : r.value())
                byBase[fileKey(baseName(e.name))] = e.name;
        std::vector<std::pair<QJsonValue, QString>> out;
        for (size_t i = 0; i < items.size(); ++i) {
            const MediaItem& it = items[i];
            // A refused item's key names another item's file: it gets no source at all.
            if (refused[i])
                continue;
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

// --- downloadMedia ------------------------------------------------------------------------------

namespace {
constexpr int kFirstWaitMs = 1000;
constexpr int kLongestWaitMs = 30000;

// Lives through the callbacks that capture self, those of the current download or of the wait
// timer, so it must be created by make_shared.
struct Run : std::enable_shared_from_this<Run> {
    MediaCache* cache;
    std::vector<MediaItem> pending;
    AbortPtr token;
    ProgressView* progress;
    TimerSlot waitTimer;
    std::function<void(const QString&)> sendErrorLog;
    std::function<void(bool)> done;
    double total = 0, doneBytes = 0;
    int wait = kFirstWaitMs;
    size_t index = 0; // within the current pass
    AbortToken::Subscription waitAbort;
    bool ended = false;

    // Calls done once at most. The view is hidden only on failure; after success afterPass has
    // already told it done().
    void end(bool ok) {
        if (ended)
            return;
        ended = true;
        waitAbort.reset();
        if (!ok && progress)
            progress->hide();
        done(ok);
    }

    void pass() {
        index = 0;
        step();
    }

    // Starts one download, whose answer calls step again. Items before index have failed in this
    // pass, and those from index on are still to be tried.
    void step() {
        if (token->aborted()) {
            end(false);
            return;
        }
        if (index >= pending.size()) {
            afterPass();
            return;
        }
        const MediaItem item = pending[index];
        const double size = std::max(0.0, item.size);
        // Fresh for each attempt, so bytes of a failed try are not counted again on the next one.
        auto received = std::make_shared<double>(0);
        auto self = shared_from_this();
        DownloadOptions opt;
        opt.signal = token;
        // Capped at the declared size: for size 100, pieces of 60 and 60 show 60 and then 100, so
        // a longer body cannot take more than its share of the bar.
        opt.onBytes = [self, size, received](qint64 n) {
            if (size <= 0)
                return;
            *received = std::min(size, *received + double(n));
            if (self->progress)
                self->progress->update(self->doneBytes + *received, self->total);
        };
        cache->download(item, opt, [self, item, size](Result<QString> r) {
            if (r.ok()) {
                // A stored item is erased and index stays, as the next one moves into its place; a
                // failure moves index on. If only A of A, B, C fails, index becomes 1, B and C are
                // each erased at 1, and A is left for the next pass.
                self->pending.erase(self->pending.begin() + qsizetype(self->index));
                self->doneBytes += size;
                if (self->progress)
                    self->progress->update(self->doneBytes, self->total);
            } else {
                // An abort also arrives as a failed download; it ends the run without a log line
                // or a retry.
                if (self->token->aborted()) {
                    self->end(false);
                    return;
                }
                const QString id = idText(item.id);
                log::warn(QStringLiteral("[app] media download failed: %1 %2").arg(id, r.error()));
                if (self->sendErrorLog)
                    self->sendErrorLog(QStringLiteral("media download failed: %1: %2").arg(id, r.error()));
                ++self->index;
            }
            self->step();
        });
    }

    void afterPass() {
        if (token->aborted()) {
            end(false);
            return;
        }
        if (pending.empty()) {
            if (progress)
                progress->done();
            end(true);
            return;
        }
        auto self = shared_from_this();
        waitTimer.start(wait, [self] {
            self->waitAbort.reset();
            // Doubled after use: 16000 would become 32000 and is cut to 30000. A pass that stores
            // some items does not set it back.
            self->wait = std::min(self->wait * 2, kLongestWaitMs);
            self->pass();
        });
        // An abort during the wait ends the run at once.
        waitAbort = token->onAbort([weak = weak_from_this()] {
            // The subscription may still exist when no wait is running, hence the test of the
            // timer. s keeps the run alive through end() even if cancelling drops the callback
            // that held it.
            if (auto s = weak.lock(); s && s->waitTimer.active()) {
                s->waitTimer.cancel();
                s->end(false);
            }
        });
    }
};
} // namespace

// Refused items are reported here and left out by missing, so they do not hold up the run:
// done(true) may come although some were refused. An empty hash is passed over without a message.
void downloadMedia(MediaCache* cache, const std::vector<MediaItem>& items, AbortPtr token,
                   ProgressView* progress, Timers* timers, std::function<void(const QString&)> sendErrorLog,
                   std::function<void(bool)> done) {
    // Captures by reference, so it may be called only before this function returns; the callback
    // given to missing copies what it needs.
    auto refuse = [&](const QString& text) {
        log::warn(QStringLiteral("[app] ") + text);
        if (sendErrorLog)
            sendErrorLog(text);
    };
    for (const MediaItem& it : items)
        if (!it.hash.isEmpty() && !it.cacheable())
            refuse(QStringLiteral("media item refused: %1: hash is not a file name").arg(idText(it.id)));
    for (const auto& [i, why] : cache->caseCollisions(items))
        refuse(why);
    cache->missing(items, [=](Result<std::vector<MediaItem>> r) {
        std::vector<MediaItem> missing;
        if (r.ok())
            missing = r.value();
        else
            std::copy_if(items.begin(), items.end(), std::back_inserter(missing),
                         [](const MediaItem& it) { return it.cacheable(); });
        if (missing.empty()) {
            // With nothing to fetch no progress is shown, but an abort during the listing still
            // gives false.
            done(!token->aborted());
            return;
        }
        auto run = std::make_shared<Run>();
        run->cache = cache;
        run->pending = missing;
        run->token = token;
        run->progress = progress;
        // Must be set before pass(), because afterPass starts this timer when an item has failed.
        run->waitTimer.setTimers(timers);
        run->sendErrorLog = sendErrorLog;
        run->done = done;
        for (auto& it : missing)
            run->total += std::max(0.0, it.size);
        if (progress) {
            progress->show();
            progress->update(0, run->total);
        }
        run->pass();
    });
}

} // namespace panoply
