#pragma once
// The host's one piece of shared state: when the presentation last sent a heartbeat, on the
// monotonic clock. Its one lock guards only that time value.

#include <chrono>
#include <mutex>

namespace panoply::host {

class Watchdog {
public:
    using Clock = std::chrono::steady_clock;
    explicit Watchdog(Clock::time_point now = Clock::now()) : last_(now) {}

    void beat(Clock::time_point now = Clock::now()) {
        std::lock_guard lock(mutex_);
        last_ = now;
    }
    Clock::time_point lastHeartbeat() const {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    mutable std::mutex mutex_;
    Clock::time_point last_;
};

} // namespace panoply::host
