#include "KnownFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace panoply::platform {

std::filesystem::path homeFolder() {
    const char* h = std::getenv("HOME");
    if (h && *h && std::filesystem::path(h).is_absolute())
        return h;
    // Without HOME, the account's own entry; never a folder that other users share.
    if (const passwd* pw = ::getpwuid(::getuid());
        pw && pw->pw_dir && *pw->pw_dir && std::filesystem::path(pw->pw_dir).is_absolute())
        return pw->pw_dir;
    return {};
}

namespace {
// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdg(const char* name, const char* fallbackBelowHome) {
    const char* v = std::getenv(name);
    if (v && *v && std::filesystem::path(v).is_absolute())
        return v;
    const auto home = homeFolder();
    return home.empty() ? home : home / fallbackBelowHome;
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
    if (ec)
        return {};
    // A package upgrade replaces the file while the program runs; the kernel then names the old
    // one "<path> (deleted)", and the path without the mark is the new program.
    static constexpr std::string_view kReplaced = " (deleted)";
    std::string text = p.string();
    if (text.ends_with(kReplaced)) {
        text.resize(text.size() - kReplaced.size());
        return std::filesystem::path(text);
    }
    return p;
}

} // namespace panoply::platform
