#pragma once
// Work off the GUI thread with its result handed back on the thread of a context object.
//
// Qt 6.4's QFuture::then(context, ...) can run its continuation twice when it is attached just
// as the work ends (the second run uses a promise the first one moved away, and crashes), so
// results come back through a watcher owned by the context instead: it goes with the context,
// and with it the callback.

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

namespace panoply {

// Runs `work` on `pool` (the global pool when null) and then `done(result)` (or `done()` for
// void work) on the context's thread, unless the context has gone by then. Without a context
// the work still runs and its result is dropped.
template <typename Work, typename Done>
void runThen(QObject* context, Work work, Done done, QThreadPool* pool = nullptr) {
    using T = std::invoke_result_t<Work>;
    QFuture<T> future = pool ? QtConcurrent::run(pool, std::move(work)) : QtConcurrent::run(std::move(work));
    if (!context)
        return;
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, done = std::move(done)]() mutable {
                         watcher->deleteLater();
                         QFuture<T> f = watcher->future();
                         if constexpr (std::is_void_v<T>) {
                             done();
                         } else {
                             if (f.resultCount() == 0) // cancelled with its pool: nobody waits
                                 return;
                             done(f.takeResult());
                         }
                     });
    watcher->setFuture(future);
}

} // namespace panoply
