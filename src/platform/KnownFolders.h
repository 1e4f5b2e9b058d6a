#pragma once
// The per-user folders the program keeps its files in. Plain standard C++ so that the Windows
// implementation needs nothing but Win32.

#include <filesystem>

namespace panoply::platform {

// Windows: the known folder RoamingAppData. Linux: $XDG_DATA_HOME or ~/.local/share.
std::filesystem::path roamingAppDataFolder();
// Windows: the known folder LocalAppData. Linux: $XDG_STATE_HOME or ~/.local/state.
std::filesystem::path localAppDataFolder();
// The running executable's absolute path.
std::filesystem::path executablePath();

} // namespace panoply::platform
