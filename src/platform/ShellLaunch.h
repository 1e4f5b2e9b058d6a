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

// The way back of an update, for startInstallerWithWayBack.
struct WayBack {
    std::filesystem::path relaunch; // started again once the installer has ended
    std::filesystem::path folder;   // the update's own temporary folder: the watcher runs there
    long waitFor = 0;               // the process that ends before the installer starts (0: none)
    int endAfterSeconds = 20;       // ...ended by the watcher when it still runs after this
    int graceSeconds = 30;          // from the installer's end to the start of `relaunch`
};

// Starts an installer that is to replace this program, with a way back: `waitFor` is held by a
// handle taken now, while it certainly runs, so that no other process can take its id; once it
// has ended the installer starts, and `graceSeconds` after the installer has ended `relaunch` is
// started. After an update that went well the new program holds the session's lock by then and
// that start ends at once; an installer that died before it started anything (quarantined,
// crashed) leaves the program to that start. Windows only (panoply-wayback.exe, beside
// `relaunch`, is copied into `folder`, whatever folder the installer is in); false when it did
// not start.
bool startInstallerWithWayBack(const std::filesystem::path& installer, const std::string& arguments,
                               const WayBack& way);

} // namespace panoply::platform
