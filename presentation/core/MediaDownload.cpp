// One medium streamed from its address into the cache: to a temporary file that enters the
// cache under the medium's hash only when the whole body is there; never more than a few
// megabytes in memory, cut off when the server goes silent or sends far more than it declared.

#include "MediaCache.h"

#include <QPointer>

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
    // The download's own state, held by the reply's handlers and its timers; whichever ends it
    // first answers, the rest find it finished.
    struct State {
        explicit State(Timers* t) : timer(t), watchTimer(t) {}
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
        st->finished = true;
        st->onAbort.reset(); // the caller's token no longer holds this download
        st->timer.cancel();
        st->watchTimer.cancel();
        if (st->sink && !out.ok())
            st->sink->discard();
        st->sink.reset();
        if (st->reply) {
            st->reply->disconnect();
            st->reply->abort();
            st->reply->deleteLater();
        }
        done(std::move(out));
    };
    // A write that failed (disk full, read-only) ends the download at once.
    auto writeFailed = [st, finish] {
        if (!st->sink || !st->sink->failed())
            return false;
        finish(fail(QStringLiteral("cannot store %1: %2").arg(st->name, st->sink->error())));
        return true;
    };
    auto rearm = [st, finish] {
        st->timer.start(kInactivityMs, [finish] {
            finish(fail(QStringLiteral("no data for %1 s").arg(kInactivityMs / 1000)));
        });
    };
    rearm();
    // The caller's abort ends the request at once; the listener goes when the download ends.
    st->onAbort = options.signal->onAbort([finish] { finish(fail(QStringLiteral("aborted"))); });
    if (st->finished)
        return; // the token was aborted already
    HttpReply* reply = st->reply;
    QObject::connect(reply, &HttpReply::headersReceived, reply, [st, item, files, finish, rearm](int status) {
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
        if (st->paused && pending <= kLowWaterBytes) {
            st->paused = false;
            st->reply->setPaused(false);
        }
        if (pending > 0)
            if (auto again = weakWatch.lock())
                st->watchTimer.start(kDrainPollMs, *again);
    };
    QObject::connect(
        reply, &HttpReply::chunk, reply,
        [st, options, rearm, watch, finish, writeFailed, limit](const QByteArray& bytes) {
            if (!st->sink || bytes.isEmpty() || writeFailed())
                return;
            st->received += bytes.size();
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
            if (!st->watchTimer.active())
                (*watch)();
        });
    QObject::connect(reply, &HttpReply::failed, reply, [finish](const QString& e) { finish(fail(e)); });
    QObject::connect(reply, &HttpReply::finished, reply, [st, finish] {
        if (st->finished || !st->sink)
            return;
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

} // namespace panoply
