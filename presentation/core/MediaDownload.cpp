// One medium streamed from its address into the cache: to a temporary file that enters the
// cache under the medium's hash only when the whole body is there; never more than a few
// megabytes in memory, cut off when the server goes silent or sends far more than it declared.

#include "MediaCache.h"

#include "BodyFetch.h"

namespace panoply {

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

void MediaCache::startDownload(const MediaItem& item, DownloadOptions options, Callback<QString> done) {
    HttpRequest req;
    req.url = item.url;
    auto r = http_->request(req);
    if (!r.ok()) {
        done(Error{r.error()});
        return;
    }
    // The download's own state, held by the fetch's handlers and its timers.
    struct State {
        explicit State(Timers* t) : watchTimer(t) {}
        std::weak_ptr<BodyFetch> fetch;
        std::shared_ptr<FileSink> sink;
        AbortToken::Subscription onAbort;
        bool paused = false;
        TimerSlot watchTimer;
        QString name;
    };
    auto st = std::make_shared<State>(timers_);
    MediaFiles* files = files_;
    using Why = FetchEnd::Why;
    FetchLimits limits;
    // A body far beyond the size the server declared is not the medium it announced.
    limits.maxBytes = item.size > 0 ? qint64(item.size) * 2 + kBodySlackBytes : -1;
    limits.silenceMs = kInactivityMs;
    BodyFetch::Handlers h;
    h.ended = [st, done, limit = limits.maxBytes](FetchEnd e) {
        st->onAbort.reset(); // the caller's token no longer holds this download
        st->watchTimer.cancel();
        auto sink = std::move(st->sink);
        if (e.done()) {
            done(st->name);
            return;
        }
        if (sink)
            sink->discard();
        switch (e.why) {
        case Why::Silent:
            done(fail(QStringLiteral("no data for %1 s").arg(kInactivityMs / 1000)));
            break;
        case Why::TooLarge:
            done(fail(QStringLiteral("body larger than the declared size (over %1 bytes)").arg(limit)));
            break;
        case Why::Aborted:
            done(fail(QStringLiteral("aborted")));
            break;
        default:
            done(fail(e.error));
        }
    };
    // The name is known with the headers; the body streams to a temporary file meanwhile.
    h.headers = [st, item, files](int status) -> QString {
        if (status < 200 || status > 299)
            return QStringLiteral("HTTP %1").arg(status);
        auto f = st->fetch.lock();
        st->name =
            item.hash + extensionFor(f && f->reply() ? f->reply()->contentType() : QString(), item.url);
        auto sink = files->openSink(st->name);
        if (!sink.ok())
            return sink.error();
        st->sink = sink.value();
        return {};
    };
    // A write that failed (disk full, read-only) ends the download at once.
    auto writeFailed = [st] {
        if (!st->sink || !st->sink->failed())
            return false;
        if (auto f = st->fetch.lock())
            f->refuse(QStringLiteral("cannot store %1: %2").arg(st->name, st->sink->error()));
        return true;
    };
    // While pieces wait for the disk, a watch runs: it ends the download as soon as a write
    // fails, even when no more data arrives, and resumes a paused body once the file caught up.
    // Memory stays bounded whatever the medium's size: while the file lags behind the network,
    // the body is not read and the sender waits.
    auto watch = std::make_shared<std::function<void()>>();
    *watch = [st, writeFailed, weakWatch = std::weak_ptr<std::function<void()>>(watch)] {
        auto f = st->fetch.lock();
        if (!f || f->over() || !st->sink || !f->reply() || writeFailed())
            return;
        const qint64 pending = st->sink->pendingBytes();
        if (st->paused && pending <= kLowWaterBytes) {
            st->paused = false;
            f->reply()->setPaused(false);
        }
        if (pending > 0)
            if (auto again = weakWatch.lock())
                st->watchTimer.start(kDrainPollMs, *again);
    };
    h.piece = [st, options, watch, writeFailed](const QByteArray& bytes) {
        if (!st->sink || writeFailed())
            return;
        st->sink->append(bytes);
        if (options.onBytes)
            options.onBytes(bytes.size());
        auto f = st->fetch.lock();
        if (st->sink->pendingBytes() > kHighWaterBytes && f && f->reply() && !st->paused) {
            st->paused = true;
            f->reply()->setPaused(true);
        }
        if (!st->watchTimer.active())
            (*watch)();
    };
    // The whole body is here: it enters the cache under its final name in one step.
    h.complete = [st] {
        auto f = st->fetch.lock();
        if (!f || !st->sink) {
            if (f)
                f->refuse(QStringLiteral("no body"));
            return;
        }
        st->sink->commit([weak = st->fetch](Result<Done> r) {
            if (auto f = weak.lock()) {
                if (r.ok())
                    f->end({});
                else
                    f->refuse(r.error());
            }
        });
    };
    auto fetch = BodyFetch::start(r.value(), timers_, limits, std::move(h), BodyFetch::Body::Streamed);
    st->fetch = fetch;
    // The caller's abort ends the request at once; the listener goes when the download ends.
    st->onAbort = options.signal->onAbort([weak = st->fetch] {
        if (auto f = weak.lock())
            f->end({FetchEnd::Why::Aborted, 0, {}, {}});
    });
}

} // namespace panoply
