#include "KnownFolders.h"

#include <cstdlib>
#include <system_error>

namespace panoply::platform {

namespace {
std::filesystem::path home() {
    const char* h = std::getenv("HOME");
    return h && *h ? std::filesystem::path(h) : std::filesystem::path("/tmp");
}

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdg(const char* name, const char* fallbackBelowHome) {
    const char* v = std::getenv(name);
    if (v && *v && std::filesystem::path(v).is_absolute())
        return v;
    return home() / fallbackBelowHome;
}
} // namespace

std::filesystem::path roamingAppDataFolder() {
    return xdg("XDG_DATA_HOME", ".local/share");
}
std::filesystem::path localAppDataFolder() {
    return xdg("XDG_STATE_HOME", ".local/state");
}

std::filesystem::path executablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

} // namespace panoply::platform
