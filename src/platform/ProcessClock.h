#pragma once
// How long this process has existed, measured from its creation by the system (not from
// main()), so start-up figures include loading the program and its libraries.

#include <cstdint>
#include <string>

namespace panoply::platform {

// Milliseconds since the process was created; -1 when the system cannot tell.
std::int64_t processAgeMs();

// Which boot of the machine this is: the same in every process until the machine starts again.
// "" when the system cannot tell.
std::string bootIdentity();

// The CPU time this process has used, in ms (user and system); -1 where it cannot be read.
std::int64_t processCpuMs();
// The memory process `pid` holds for itself, in bytes (Linux: its proportional set size;
// Windows: its private bytes); 0 where it cannot be read. Windows can read only this process
// and the supervisor it was started by.
std::uint64_t processMemoryBytes(long pid);

} // namespace panoply::platform
