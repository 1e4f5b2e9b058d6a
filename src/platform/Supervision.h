#pragma once
// What the supervisor needs of the system: start the player as a child that never outlives it,
// learn how the child ended, pass a request to stop on to it, and make a crashing process end
// at once (on Windows no error-reporting dialog may keep a dead player on the screen).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace panoply::platform {

// How a child ended.
struct ChildEnd {
    // Ended by itself through exit with `code`; otherwise it was killed (a signal, a crash, an
    // unhandled exception, the out-of-memory killer) and `code` is the signal or exception code.
    bool exited = false;
    unsigned long code = 0;
    std::string describe; // for the log: "exit status 1", "killed by signal 9 (Killed)", …
};

class Child {
public:
    virtual ~Child() = default;
    virtual long pid() const = 0;
    // Blocks until the child has ended.
    virtual ChildEnd wait() = 0;
};

// Starts `exe` with no arguments and `name`=`value` added to its environment. The child ends
// with this process, however this one ends (Linux: the parent-death signal; Windows: a job
// object that kills its processes when the last handle goes, while what the child starts, an
// installer, breaks away). Null with the system's words in `why` when it cannot start.
std::unique_ptr<Child> startChild(const std::filesystem::path& exe, const std::string& name,
                                  const std::string& value, std::string* why);

// Sets `name` to `value` in the environment of the children started from now on; an empty
// value removes it.
void setChildVariable(const std::string& name, const std::string& value);

// A request to stop this process (Linux: SIGTERM, SIGINT, SIGHUP) is passed on to the child
// that `startChild` made last, and remembered: stopRequested() then holds.
void forwardStopRequests();
bool stopRequested();

// Makes this process end at once with a failure status when it crashes: no system dialog, no
// debugger prompt, no error-report window (Windows); a no-op where the system never waits.
void endAtOnceOnCrash();

long currentProcessId();

// The player's mark, read once at its start: the supervisor's process id when this process is
// the player that supervisor started (its parent, named in kSupervisorVariable), otherwise 0.
// The variable is removed from this process's environment, so that nothing this process starts
// (an update's installer and the program that installer starts) takes itself for a player.
long takeSupervisorMark();
// What takeSupervisorMark() found.
long supervisorProcessId();
// When process `pid` started, in the system's units (Windows: its FILETIME as one number), for
// this process and the supervisor takeSupervisorMark() found; 0 for any other, and on Linux.
// With the id it tells that process from a later one given the same id.
unsigned long long processStartTime(long pid);
void sleepFor(std::chrono::milliseconds ms);

// The player module's entry point, loaded from this executable's folder (Linux: beside it, or
// its package's lib/panoply folder), never from a search path. Null with the reason in `why`.
using PlayerEntry = int (*)(int argc, char** argv);
PlayerEntry loadPlayerModule(std::string* why);

} // namespace panoply::platform

namespace panoply::platform {

// Set in the player's environment by its supervisor, to the supervisor's process id: a process
// that finds it is the player; one that does not is the supervisor.
inline constexpr const char* kSupervisorVariable = "PANOPLY_SUPERVISOR_PID";
// The player's exit status that asks its supervisor for a new start at once (a hung GUI thread,
// a release just installed): the one way the program starts itself again.
inline constexpr int kStartAgainStatus = 75;
// The player's exit status when its graphics API cannot draw, plus the API's place on the
// ladder (76 for the first, 77, 78): its supervisor starts it again soon, and the new start
// takes the next API. The supervisor carries what failed to the next start (kGraphicsFailed-
// Variable), so that the ladder moves on even where the player's record cannot be written.
inline constexpr int kCannotDrawStatus = 76;
inline constexpr int kLadderSteps = 3;
inline constexpr bool isCannotDrawStatus(unsigned long code) {
    return code >= (unsigned long)kCannotDrawStatus && code < (unsigned long)(kCannotDrawStatus + kLadderSteps);
}
// The steps that could not draw in this supervisor's earlier starts, comma-separated.
inline constexpr const char* kGraphicsFailedVariable = "PANOPLY_GRAPHICS_FAILED";

} // namespace panoply::platform
