#include "ShellLaunch.h"

#include <windows.h>

#include <shellapi.h>

namespace panoply::platform {

namespace {
std::wstring wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}
} // namespace

bool shellOpen(const std::filesystem::path& program, const std::string& arguments) {
    const std::wstring args = wide(arguments);
    // Above 32 means started; no working folder is given.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", program.wstring().c_str(), args.c_str(), nullptr, SW_SHOW));
    return result > 32;
}

bool startInstallerWithWayBack(const std::filesystem::path& installer, const std::string& arguments,
                               const std::filesystem::path& relaunch, int graceSeconds) {
    // The watcher is copied beside the installer, in its temporary folder: nothing of the
    // installed program may be in use while the installer replaces it.
    const std::filesystem::path watcher = relaunch.parent_path() / L"panoply-wayback.exe";
    const std::filesystem::path copy = installer.parent_path() / L"panoply-wayback.exe";
    if (!CopyFileW(watcher.wstring().c_str(), copy.wstring().c_str(), FALSE))
        return false;
    const std::wstring args = std::to_wstring(graceSeconds) + L" \"" + relaunch.wstring() + L"\" \"" +
                              installer.wstring() + L"\" " + wide(arguments);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", copy.wstring().c_str(), args.c_str(), nullptr, SW_SHOW));
    return result > 32;
}

} // namespace panoply::platform
