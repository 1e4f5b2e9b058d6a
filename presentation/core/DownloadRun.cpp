/*
 * Downloads the media the cache lacks, one at a time, and goes over the failures again until none
 * is left or the token is aborted. downloadMedia() reports refused items, asks the cache what is
 * missing and hands the answer to a Run. There each step() starts one download whose completion
 * calls step() again, and afterPass() either ends the run or waits and starts another pass. These
 * methods share the pending list, which shrinks with each success, and the byte counts behind the
 * progress bar.
 */
#include "DownloadRun.h"

#include "JsonText.h"
#include "Log.h"

namespace panoply {

// Substring match in any case, so a path or code around the words does not matter. A message
// worded otherwise, such as a translated one, counts as an ordinary failure.
bool isOutOfSpace(const QString& error) {
    // The systems' own words: ENOSPC on Linux, ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL on
    // Windows.
    return error.contains(QLatin1String("No space left on device"), Qt::CaseInsensitive) ||
           error.contains(QLatin1String("not enough space on the disk"), Qt::CaseInsensitive) ||
           error.contains(QLatin1String("disk is full"), Qt::CaseInsensitive);
}

namespace {
constexpr int kFirstWaitMs = 1000;
constexpr int kLongestWaitMs = 30000;

// Holds itself through its pending download and wait; nothing else holds it.
struct Run : std::enable_shared_from_this<Run> {
    MediaCache* cache;
    // Not stored yet; within a pass, the items before `index` have already failed in it.
    std::vector<MediaItem> pending;
    AbortPtr token;
    ProgressView* progress;
    TimerSlot waitTimer;
    Timers* timers = nullptr; // the retries' waits are spread by its source
    std::function<void(const QString&)> sendErrorLog;
    std::function<void(bool)> done;
    // doneBytes grows only by whole stored items; the bytes of a running download are added on top
    // for display alone.
    double total = 0, doneBytes = 0;
    int wait = kFirstWaitMs;
    size_t index = 0; // within the current pass
    AbortToken::Subscription waitAbort;
    bool ended = false;
    bool spaceReported = false; // a full disk is told to the server once for the configuration
    Lifetime lifetime; // for the abort listener, which must not hold the run

    // The first call wins. Only a failed end hides the bar here; on success afterPass() has
    // already called its done().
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

    void step() {
        if (token->aborted()) {
            end(false);
            return;
        }
        if (index >= pending.size()) {
            afterPass();
            return;
        }
        // A copy, since the completion erases from `pending` and still needs the item's id for its
        // messages.
        const MediaItem item = pending[index];
        const double size = std::max(0.0, item.size);
        auto received = std::make_shared<double>(0);
        auto self = shared_from_this();
        DownloadOptions opt;
        opt.signal = token;
        opt.onBytes = [self, size, received](qint64 n) {
            // Without a known size the item has no share in the total, so its bytes do not move
            // the bar. Otherwise they stop at its share: size 100 with pieces of 60 and 60 shows
            // 60, then 100.
            if (size <= 0)
                return;
            *received = std::min(size, *received + double(n));
            if (self->progress)
                self->progress->update(self->doneBytes + *received, self->total);
        };
        cache->download(item, opt, [self, item, size](Result<QString> r) {
            if (r.ok()) {
                // The next item slides into this index, so only a failure advances it. With A, B,
                // C where B fails: A goes, B moves to 0 and fails, index becomes 1, C goes, and
                // the pass ends with B left.
                self->pending.erase(self->pending.begin() + qsizetype(self->index));
                self->doneBytes += size;
                if (self->progress)
                    self->progress->update(self->doneBytes, self->total);
            } else {
                // A failure after an abort ends the run without being logged or reported as a
                // media error.
                if (self->token->aborted()) {
                    self->end(false);
                    return;
                }
                const QString id = json::valueText(item.id);
                log::warn(log::Area::App, QStringLiteral("media download failed: %1 %2").arg(id, r.error()));
                const bool noSpace = isOutOfSpace(r.error());
                // Each failure is logged locally; only repeated disk-full reports to the server
                // are held back, other errors are sent every time.
                if (self->sendErrorLog && !(noSpace && self->spaceReported))
                    self->sendErrorLog(
                        noSpace ? QStringLiteral("media download failed: not enough disk space for the new "
                                                 "content: %1: %2")
                                      .arg(id, r.error())
                                : QStringLiteral("media download failed: %1: %2").arg(id, r.error()));
                self->spaceReported = self->spaceReported || noSpace;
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
        waitTimer.start(spreadWait(wait, timers), [self] {
            self->waitAbort.reset();
            // Doubled after each wait and not reset when a pass stores something: 16000 becomes
            // 32000, cut to 30000.
            self->wait = std::min(self->wait * 2, kLongestWaitMs);
            self->pass();
        });
        // An abort during the wait ends the run at once.
        waitAbort = token->onAbort(lifetime.wrap([this] {
            // With no wait pending, the token checks in step() and in the download's completion
            // deal with the abort.
            if (!waitTimer.active())
                return;
            auto keep = shared_from_this(); // cancelling the wait lets go of the run's last holder
            waitTimer.cancel();
            end(false);
        }));
    }
};
} // namespace

// The run keeps `cache`, `progress` and `timers` as plain pointers, so they must outlive it.
// `progress` and `sendErrorLog` may be empty; `token` and `done` are used unchecked.
void downloadMedia(MediaCache* cache, const std::vector<MediaItem>& items, AbortPtr token,
                   ProgressView* progress, Timers* timers, std::function<void(const QString&)> sendErrorLog,
                   std::function<void(bool)> done) {
    auto refuse = [&](const QString& text) {
        log::warn(log::Area::App, QStringLiteral("") + text);
        if (sendErrorLog)
            sendErrorLog(text);
    };
    for (const MediaItem& it : items)
        if (!it.hash.isEmpty() && !it.cacheable())
            refuse(QStringLiteral("media item refused: %1: hash is not a file name")
                       .arg(json::valueText(it.id)));
    for (const auto& [i, why] : cache->caseCollisions(items))
        refuse(why);
    // The capture by value copies `items` too, so the callback does not depend on the caller's
    // list.
    cache->missing(items, [=](Result<std::vector<MediaItem>> r) {
        std::vector<MediaItem> missing;
        // If the cache cannot say what is missing, every cacheable item is treated as missing.
        if (r.ok())
            missing = r.value();
        else
            std::copy_if(items.begin(), items.end(), std::back_inserter(missing),
                         [](const MediaItem& it) { return it.cacheable(); });
        // Nothing to fetch: the bar is never shown.
        if (missing.empty()) {
            done(!token->aborted());
            return;
        }
        auto run = std::make_shared<Run>();
        run->cache = cache;
        run->pending = missing;
        run->token = token;
        run->progress = progress;
        run->waitTimer.setTimers(timers);
        run->timers = timers;
        run->sendErrorLog = sendErrorLog;
        run->done = done;
        // Negative sizes count as zero, as in step(), so the shares add up to this total.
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
