#pragma once
// The composition root: runs the start-up sequence and wires the host's parts together.

namespace panoply::host {

int run(int argc, char** argv);

// Writes log lines to the standard error stream as they are, tag first.
void installLogHandler();

} // namespace panoply::host
