#include "WatchdogLoop.h"

#include "Log.h"

#include <QtGlobal>

#include <system_error>
#include <thread>

namespace panoply::host {

WatchdogLoop::WatchdogLoop(Watchdog& record, std::function<void()> requestReload,
                           std::function<void()> restartProgram, std::function<void(const char*)> writeLine)
    : record_(record), requestReload_(std::move(requestReload)), restart_(std::move(restartProgram)),
      // The host's one log route (on Windows the log file), from this thread as from any.
      writeLine_(writeLine ? std::move(writeLine) : [](const char* line) { log::warn(QString::fromUtf8(line)); }) {}

WatchdogLoop::Action WatchdogLoop::check(Clock::time_point now) {
    if (stopped_)
        return Action::None;
    if (reloadPending_) {
        writeLine_("[watchdog] the requested reload never ran (GUI thread hung), restarting the program");
        restart_();
        return Action::Restart;
    }
    const Clock::time_point last = record_.lastHeartbeat();
    const auto elapsed = now > last ? now - last : Clock::duration::zero();
    if (elapsed <= kTimeout) // exactly 90 s still counts as alive
        return Action::None;
    writeLine_("[watchdog] webview heartbeat timeout, reloading page");
    reloadPending_ = true;
    requestReload_();
    record_.beat(now);
    return Action::Reload;
}

bool WatchdogLoop::start() {
    try {
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(kCheckInterval);
                check(Clock::now());
            }
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace panoply::host
