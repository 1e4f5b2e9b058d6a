#pragma once
// The watchdog thread: every 15 s it checks the last heartbeat and, after more than 90 s of
// silence, asks the GUI thread to reload the presentation. A GUI thread that is itself hung
// cannot run that reload; when a requested reload has still not run at the next check, the
// program is restarted instead.

#include "Watchdog.h"

#include <atomic>
#include <chrono>
#include <functional>

namespace panoply::host {

class WatchdogLoop {
public:
    using Clock = Watchdog::Clock;
    static constexpr std::chrono::seconds kCheckInterval{15};
    static constexpr std::chrono::seconds kTimeout{90};

    enum class Action { None, Reload, Restart };

    // `requestReload` hands the reload to the GUI thread and does not wait; the GUI side calls
    // reloadRan() once it has done it. `restartProgram` starts the executable again and ends.
    WatchdogLoop(Watchdog& record, std::function<void()> requestReload, std::function<void()> restartProgram,
                 std::function<void(const char*)> writeLine = {});

    // One check at `now` (the thread calls it after each sleep).
    Action check(Clock::time_point now);
    void reloadRan() { reloadPending_ = false; }
    // The event loop has ended: what the checks would call (the GUI thread's reload, the
    // application) is going, so they do nothing from now on.
    void stop() { stopped_ = true; }
    // Starts the thread; it is never joined and ends with the process. False when it cannot start.
    bool start();

private:
    Watchdog& record_;
    std::function<void()> requestReload_;
    std::function<void()> restart_;
    std::function<void(const char*)> writeLine_;
    std::atomic<bool> reloadPending_{false};
    std::atomic<bool> stopped_{false};
};

} // namespace panoply::host
