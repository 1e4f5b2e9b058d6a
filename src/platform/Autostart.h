#pragma once
// Login autostart of the running executable. Windows: the value "Panoply" under the per-user
// Run key. Linux: an XDG autostart entry with the same on/off meaning. Plain standard C++, so
// like every call of this layer that can fail it says whether it worked and, when not, puts the
// system's words in `why`; the host turns that into its Result.

#include <string>

namespace panoply::platform {

// Whether it was done; when not, `why` gets the system's message, then " (os error N)".
bool setAutostart(bool enable, std::string* why = nullptr);
// Never fails: every failure reads as false.
bool autostartEnabled();

} // namespace panoply::platform
