#pragma once
// Single-shot timers behind a seam, so that back-off, idle limits and time-outs are tested on a
// manual clock instead of by waiting.

#include "Lifetime.h"

#include <QDateTime>
#include <QObject>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace panoply {

class Timers {
public:
    virtual ~Timers() = default;
    // Calls `fn` once after `ms`; the id cancels it.
    virtual int start(int ms, std::function<void()> fn) = 0;
    virtual void cancel(int id) = 0;
    // Milliseconds on this source's monotonic clock, for measuring how long since something.
    virtual qint64 now() const = 0;
    // A number in [0, 1] for spreading waits (random on real timers; set by tests).
    virtual double spread() { return 1.0; }
    // The wall clock (ms since the epoch) and the system's time zone, which may jump and change
    // under the monotonic clock above: what a schedule is evaluated on.
    virtual qint64 wallNow() const { return QDateTime::currentMSecsSinceEpoch(); }
    virtual QByteArray zoneId() const { return QTimeZone::systemTimeZoneId(); }
    // Expires with the source, so that work outliving it (a request's state) can still let go.
    std::weak_ptr<const void> token() const { return life_.token(); }

private:
    Lifetime life_;
};

// One pending timer at most: starting it again replaces the pending one, and it is cancelled
// when the slot goes. The "cancel, then forget the id" routine in one place. A slot may outlive
// its source (a request's state held by a reply): it then only forgets.
class TimerSlot {
public:
    explicit TimerSlot(Timers* timers = nullptr)
        : timers_(timers), source_(timers ? timers->token() : Token()) {}
    ~TimerSlot() { cancel(); }
    TimerSlot(const TimerSlot&) = delete;
    TimerSlot& operator=(const TimerSlot&) = delete;

    void setTimers(Timers* timers) {
        cancel();
        timers_ = timers;
        source_ = timers ? timers->token() : Token();
    }
    void start(int ms, std::function<void()> fn) {
        cancel();
        if (!timers_ || source_.expired())
            return;
        id_ = timers_->start(ms, [this, fn = std::move(fn)] {
            id_ = 0; // before the call, which may start this slot again or end its owner
            fn();
        });
    }
    void cancel() {
        if (id_ && timers_ && !source_.expired())
            timers_->cancel(id_);
        id_ = 0;
    }
    bool active() const { return id_ != 0; }

private:
    using Token = std::weak_ptr<const void>;
    Timers* timers_;
    Token source_;
    int id_ = 0;
};

// Qt timers on the calling thread; they die with this object.
class RealTimers : public Timers {
public:
    int start(int ms, std::function<void()> fn) override;
    void cancel(int id) override;
    qint64 now() const override;
    double spread() override;

private:
    QObject owner_;
    std::map<int, QTimer*> timers_;
    int next_ = 1;
};

// Timers over another source whose pending calls all end with this object: what one
// presentation started never fires after it has gone, whoever owns the clock.
class TimerScope : public Timers {
public:
    explicit TimerScope(Timers* inner) : inner_(inner) {}
    ~TimerScope() override {
        for (int id : live_)
            inner_->cancel(id);
    }
    int start(int ms, std::function<void()> fn) override {
        auto self = std::make_shared<int>(0);
        const int id = inner_->start(ms, [this, self, fn = std::move(fn)] {
            live_.erase(*self);
            fn();
        });
        *self = id;
        live_.insert(id);
        return id;
    }
    void cancel(int id) override {
        if (live_.erase(id))
            inner_->cancel(id);
    }
    qint64 now() const override { return inner_->now(); }
    double spread() override { return inner_->spread(); }
    qint64 wallNow() const override { return inner_->wallNow(); }
    QByteArray zoneId() const override { return inner_->zoneId(); }

private:
    Timers* inner_;
    std::set<int> live_;
};

// Timers that fire only when the test advances the clock.
class ManualTimers : public Timers {
public:
    int start(int ms, std::function<void()> fn) override {
        const int id = next_++;
        pending_[id] = {now_ + ms, std::move(fn)};
        return id;
    }
    void cancel(int id) override { pending_.erase(id); }
    qint64 now() const override { return now_; }
    // By default every wait is its band's longest, the sequence of the plain back-off; a test
    // of the spread gives its own source.
    double spread() override { return spread_ ? spread_() : 1.0; }
    void setSpread(std::function<double()> source) { spread_ = std::move(source); }
    // The wall clock moves with advance(); a test sets it (a jump) and the zone on their own.
    qint64 wallNow() const override { return wall_ + now_; }
    void setWall(qint64 msSinceEpoch) { wall_ = msSinceEpoch - now_; }
    QByteArray zoneId() const override { return zone_; }
    void setZone(const QByteArray& id) { zone_ = id; }
    int pending() const { return int(pending_.size()); }
    // Moves the clock forward, firing due timers in time order.
    void advance(qint64 ms) {
        const qint64 end = now_ + ms;
        for (;;) {
            auto due = pending_.end();
            for (auto it = pending_.begin(); it != pending_.end(); ++it)
                if (it->second.at <= end && (due == pending_.end() || it->second.at < due->second.at))
                    due = it;
            if (due == pending_.end())
                break;
            now_ = due->second.at;
            auto fn = std::move(due->second.fn);
            pending_.erase(due);
            fn();
        }
        now_ = end;
    }
    // Time until the next timer fires, or -1.
    qint64 nextDue() const {
        qint64 best = -1;
        for (auto& [id, t] : pending_)
            if (best < 0 || t.at - now_ < best)
                best = t.at - now_;
        return best;
    }

private:
    std::function<double()> spread_;
    struct Pending {
        qint64 at;
        std::function<void()> fn;
    };
    std::map<int, Pending> pending_;
    qint64 now_ = 0;
    qint64 wall_ = 1798761600000; // 2027-01-01T00:00:00Z
    QByteArray zone_ = "UTC";
    int next_ = 1;
};

// A wait drawn from the band below a back-off's delay, [delay / 2, delay]: screens that lost
// their server in the same instant spread over the band instead of coming back as one wave,
// and none waits longer than the plain back-off says.
inline int spreadWait(int delayMs, Timers* timers) {
    const double unit = timers ? timers->spread() : 1.0;
    const int half = delayMs - delayMs / 2;
    return delayMs / 2 + int(std::lround(std::clamp(unit, 0.0, 1.0) * double(half)));
}

} // namespace panoply
