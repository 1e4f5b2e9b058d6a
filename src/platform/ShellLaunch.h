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

// Starts an installer that is to replace this program, with a way back: once the installer has
// ended, and `graceSeconds` later, `relaunch` is started. After an update that went well the new
// program holds the session's lock by then and that start ends at once; an installer that died
// before it started anything (quarantined, crashed) leaves the program to that start. Windows
// only (panoply-wayback.exe, beside `relaunch`, runs the sequence from the installer's folder);
// false when it did not start.
bool startInstallerWithWayBack(const std::filesystem::path& installer, const std::string& arguments,
                               const std::filesystem::path& relaunch, int graceSeconds);

} // namespace panoply::platform
