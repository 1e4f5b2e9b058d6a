/*
 * Runs each timer as a single-shot QTimer kept in a map by id until it fires or is cancelled, and
 * supplies the random spread and monotonic clock.
 */
#include "Timers.h"

#include <QRandomGenerator>

#include <chrono>

namespace panoply {

int RealTimers::start(int ms, std::function<void()> fn) {
    const int id = next_++;
    auto* t = new QTimer(&owner_);
    t->setSingleShot(true);
    QObject::connect(t, &QTimer::timeout, &owner_, [this, id, t, fn = std::move(fn)] {
        // Forgotten first, so `fn` may cancel its own id harmlessly; deleteLater() keeps the
        // running lambda alive until it returns.
        timers_.erase(id);
        t->deleteLater();
        fn();
    });
    timers_[id] = t;
    t->start(ms);
    return id;
}

void RealTimers::cancel(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

double RealTimers::spread() {
    return QRandomGenerator::global()->generateDouble();
}

qint64 RealTimers::now() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace panoply
