#include "ProcessClock.h"

#include "SupervisionWin.h"

#include <windows.h>

#include <psapi.h>

namespace panoply::platform {

std::int64_t processAgeMs() {
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    GetSystemTimePreciseAsFileTime(&now);
    auto ticks = [](const FILETIME& t) {
        return (std::int64_t(t.dwHighDateTime) << 32) | std::int64_t(t.dwLowDateTime);
    };
    const std::int64_t age = ticks(now) - ticks(created); // 100 ns units
    // 25000000 units make 2500 ms; a system clock set back since the start gives 0.
    return age > 0 ? age / 10000 : 0;
}

std::int64_t processCpuMs() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    auto ticks = [](const FILETIME& t) {
        return (std::int64_t(t.dwHighDateTime) << 32) | std::int64_t(t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 10000;
}

std::uint64_t processMemoryBytes(long pid) {
    const bool self = pid == long(GetCurrentProcessId());
    HANDLE process = self ? GetCurrentProcess() : heldProcess(pid, false);
    if (!process)
        return 0;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    const bool read =
        GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
    if (!self)
        CloseHandle(process);
    return read ? std::uint64_t(counters.PrivateUsage) : 0;
}

std::string bootIdentity() {
    // Windows counts its boots; where it does not say (older systems, wine), the moment of the
    // boot to ten minutes stands in (a clock set by hours within one boot costs one more try).
    DWORD id = 0, size = sizeof(id);
    if (RegGetValueW(HKEY_LOCAL_MACHINE,
                     L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management\\PrefetchParameters",
                     L"BootId", RRF_RT_REG_DWORD, nullptr, &id, &size) == ERROR_SUCCESS)
        return "boot " + std::to_string(id);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::int64_t nowMs =
        ((std::int64_t(now.dwHighDateTime) << 32) | std::int64_t(now.dwLowDateTime)) / 10000;
    const std::int64_t bootMs = nowMs - std::int64_t(GetTickCount64());
    return "booted " + std::to_string(bootMs / 600000);
}

} // namespace panoply::platform
