#include "ShellLaunch.h"

#include "SupervisionWin.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <vector>

namespace panoply::platform {

namespace {
std::wstring wide(const std::string& utf8) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered beforehand.
    if (utf8.empty())
        return {};
    // The first call measures, the second fills.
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
                               const WayBack& way) {
    // The watcher runs from the update's own folder, never from the installer's (msiexec.exe is
    // in System32) nor from the installed program's: nothing there may be in use meanwhile.
    if (!way.folder.is_absolute())
        return false;
    const std::filesystem::path watcher = way.relaunch.parent_path() / L"panoply-wayback.exe";
    const std::filesystem::path copy = way.folder / L"panoply-wayback.exe";
    if (!CopyFileW(watcher.c_str(), copy.c_str(), FALSE))
        return false;
    // The process to wait for, handed on as an inherited handle: it names that process alone.
    // One that cannot be opened has ended already.
    HANDLE held = way.waitFor > 0 ? heldProcess(way.waitFor, true) : nullptr;
    std::wstring command = L"\"" + copy.wstring() + L"\" " + std::to_wstring(way.graceSeconds) + L" " +
                           std::to_wstring(way.endAfterSeconds) + L" " +
                           std::to_wstring(reinterpret_cast<std::uintptr_t>(held)) + L" \"" +
                           way.relaunch.wstring() + L"\" \"" + installer.wstring() + L"\" " + wide(arguments);
    // Only that handle is inherited; the watcher's working folder is the update's, so that it
    // holds no folder of the installed program while the installer swaps it.
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> buffer(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
    const bool listed = held && InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &held,
                                                  sizeof held, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = listed ? sizeof startup : sizeof startup.StartupInfo;
    startup.lpAttributeList = listed ? attributes : nullptr;
    PROCESS_INFORMATION started{};
    const BOOL ok = CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, held != nullptr,
                                   listed ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, way.folder.c_str(),
                                   &startup.StartupInfo, &started);
    if (listed)
        DeleteProcThreadAttributeList(attributes);
    if (held)
        CloseHandle(held);
    if (!ok)
        return false;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

} // namespace panoply::platform
