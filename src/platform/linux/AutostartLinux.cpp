/*
 * Turns starting at login on or off through one desktop entry in the user's autostart folder. The
 * entry's presence is the whole state: nothing is cached, and switching and asking build the same
 * path. Enabling writes a neighbouring temporary file and renames it over the entry, so a failed
 * write leaves an earlier entry as it was.
 */
#include "Autostart.h"

#include "KnownFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace panoply::platform {

namespace {

std::string osError(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::filesystem::path entryPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (config && *config && std::filesystem::path(config).is_absolute()) {
        base = config;
    } else {
        const auto home = homeFolder();
        if (home.empty())
            return {}; // no folder of this user's to put it in
        base = home / ".config";
    }
    return base / "autostart" / "Panoply.desktop";
}

// Desktop entries quote Exec arguments with double quotes; these characters are escaped.
std::string quoted(const std::string& path) {
    // For example, /opt/a$b becomes "/opt/a\$b", with the outer quotes part of the result.
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

bool setAutostart(bool enable, std::string* why) {
    auto failed = [why](int code) {
        if (why)
            *why = osError(code);
        return false;
    };
    const auto path = entryPath();
    if (path.empty())
        return failed(ENOENT);
    if (!enable) {
        // An entry or folder that does not exist counts as already off, so disabling twice
        // succeeds.
        if (std::remove(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
            return failed(errno);
        return true;
    }
    const auto exe = executablePath();
    if (exe.empty())
        return failed(ENOENT);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return failed(ec.value());
    const auto temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out)
            return failed(errno ? errno : EACCES);
        out << "[Desktop Entry]\nType=Application\nName=Panoply\nExec=" << quoted(exe.string())
            << "\nX-GNOME-Autostart-enabled=true\n";
        // Flushing here makes a full disk show up before the rename; the block then closes the
        // file.
        if (!out.flush())
            return failed(errno ? errno : EIO);
    }
    std::filesystem::rename(temp, path, ec); // replaces whatever stood there
    if (ec) {
        std::remove(temp.c_str());
        return failed(ec.value());
    }
    return true;
}

// Looks only for a regular file, following links; what the entry says is not read.
bool autostartEnabled() {
    struct stat st {};
    const auto path = entryPath();
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace panoply::platform
