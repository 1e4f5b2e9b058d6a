#pragma once
// The composition root: runs the start-up sequence and wires the host's parts together.

#include <cstddef>

namespace panoply::host {

int run(int argc, char** argv);

// Writes log lines to the standard error stream as they are, tag first (and on Windows to the
// log file in the local-data folder as well).
void installLogHandler();

} // namespace panoply::host
