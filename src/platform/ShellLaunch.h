#pragma once
// Starts a program the way the desktop shell would, detached, with its arguments as one
// command-line text (an installer that must outlive this process). Windows: ShellExecuteW with
// "open" and SW_SHOW. Linux: the text is split by the same quoting rule and the program is
// started directly (no shell).

#include <filesystem>
#include <string>

namespace panoply::platform {

// Whether the program was started; `arguments` is UTF-8.
bool shellOpen(const std::filesystem::path& program, const std::string& arguments);

} // namespace panoply::platform
