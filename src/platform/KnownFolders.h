#pragma once
// The per-user folders the program keeps its files in. Plain standard C++ so that the Windows
// implementation needs nothing but Win32.

#include <filesystem>

namespace panoply::platform {

// Empty when the folder cannot be known (Linux: no HOME, no XDG variable and no home in the
// account's entry); the program then refuses to start rather than use a shared folder.
// Windows: the known folder RoamingAppData. Linux: $XDG_DATA_HOME or ~/.local/share.
std::filesystem::path roamingAppDataFolder();
// Windows: the known folder LocalAppData. Linux: $XDG_STATE_HOME or ~/.local/state.
std::filesystem::path localAppDataFolder();
#ifndef _WIN32
// $HOME, else the home folder of the account's entry; empty when neither is known.
std::filesystem::path homeFolder();
#endif
// The running executable's absolute path.
std::filesystem::path executablePath();

} // namespace panoply::platform
