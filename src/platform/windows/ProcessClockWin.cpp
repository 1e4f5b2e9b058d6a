/*
 * Measures the age of this process in milliseconds as the system time now minus its creation time,
 * or gives -1 if Windows does not tell the times.
 */
#include "ProcessClock.h"

#include <windows.h>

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

} // namespace panoply::platform
