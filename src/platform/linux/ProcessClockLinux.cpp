/*
 * Reads process and boot figures afresh from /proc and the kernel's clocks, keeping no state
 * between calls and answering with -1, 0 or an empty string when a source cannot be read.
 */
#include "ProcessClock.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace panoply::platform {

std::int64_t processAgeMs() {
    // Field 22 of /proc/self/stat is the start time in clock ticks after boot; the command name
    // (field 2) may hold blanks, so counting starts after its closing parenthesis.
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skipping the parenthesis and the blank makes field 3 the first word; the loop drops fields 3
    // to 21.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long startTicks = 0;
    if (!(fields >> startTicks))
        return -1;
    const long hz = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (hz <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return -1;
    const std::int64_t nowMs = std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    // With 100 ticks a second, 12345 ticks give 123450 ms; at 125000 ms after boot the age is 1550
    // ms.
    const std::int64_t startMs = std::int64_t(startTicks) * 1000 / hz;
    return nowMs >= startMs ? nowMs - startMs : 0;
}

std::int64_t processCpuMs() {
    timespec used{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0)
        return -1;
    return std::int64_t(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
}

std::uint64_t processMemoryBytes(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    std::uint64_t kib = 0;
    while (in >> key) {
        // The exact match passes over longer names such as Pss_Dirty; 2048 KiB returns 2097152.
        if (key == "Pss:" && in >> kib)
            return kib * 1024;
        in.ignore(4096, '\n');
    }
    return 0;
}

std::string bootIdentity() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

} // namespace panoply::platform
