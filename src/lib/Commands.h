#pragma once
// The host commands: heartbeat, exit_app, autostart_enabled, set_autostart.

#include "HostServices.h"
#include "Watchdog.h"

namespace panoply::host {

// Whether exit_app was called: the one end of the event loop that is an ordinary end.
bool ordinaryExitAsked();

class Commands : public HostCommands {
public:
    explicit Commands(Watchdog& record) : record_(record) {}
    void heartbeat() override { record_.beat(); }
    void exit_app() override { exitApp(); }
    static void exitApp();
    bool autostart_enabled() override;
    Result<Done> set_autostart(bool enable) override;

private:
    Watchdog& record_;
};

} // namespace panoply::host
