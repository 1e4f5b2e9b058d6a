#pragma once
// A signage PC must not let its display go dark after the power plan's idle time while it
// shows content. Windows: the thread's execution state (display and system required); Linux:
// the desktop's screen-saver inhibition over D-Bus, where a desktop offers one.

#include <memory>
#include <string>

namespace panoply::platform {

class AwakeHold {
public:
    virtual ~AwakeHold() = default; // lets the display sleep again
};

// Keeps the display awake for as long as the returned object lives; null when this system
// offers no way to, with the reason in `whyNot`. Windows: to be held on a thread that lives as
// long as it (the GUI thread).
std::unique_ptr<AwakeHold> keepDisplayAwake(const std::string& application, const std::string& reason,
                                            std::string* whyNot);

// Asks the display to sleep (`on` false) or to wake. Linux: X11's DPMS, where the X server has
// it (enabled for the sleep, and left as it was found once awake); Windows: the monitor-power
// system command. False, with the reason, where this system cannot.
bool setDisplayPower(bool on, std::string* whyNot);

} // namespace panoply::platform
