#pragma once
// Login autostart of the running executable. Windows: the value "Panoply" under the per-user
// Run key. Linux: an XDG autostart entry with the same on/off meaning. Plain standard C++.

#include <string>

namespace panoply::platform {

struct AutostartResult {
    bool ok = true;
    std::string error; // the system's message, then " (os error N)"
};

AutostartResult setAutostart(bool enable);
// Never fails: every failure reads as false.
bool autostartEnabled();

} // namespace panoply::platform
