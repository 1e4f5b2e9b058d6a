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

} // namespace panoply::platform
