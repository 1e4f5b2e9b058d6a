#pragma once
// The supervisor: the process that the Run key or the autostart entry starts. It holds the
// one-per-session lock, runs the player as its child and starts it again after any end that is
// not an ordinary one (a crash, an abort, a kill, the out-of-memory killer, a failed start),
// backing off while the player keeps ending soon after its start. An ordinary end (exit_app, an
// update's installer taking over) ends the supervisor too; the player's request for a new start
// (kStartAgainStatus) is answered at once.
//
// It only waits, for months: it is plain standard C++ over the platform layer, with no Qt, so
// that the program's start as a supervisor loads no GUI, graphics or network library (the player
// is a module of its own, loaded only by the process that shows the screen).

#include "Supervision.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace panoply::host {

class RestartPolicy {
public:
    static constexpr std::chrono::milliseconds kFirstDelay{1000};
    static constexpr std::chrono::milliseconds kLongestDelay{60000};
    // A player that ran this long before it ended was not part of a crash loop.
    static constexpr std::chrono::seconds kSteadyRun{60};
    // Before the start on the next graphics API.
    static constexpr std::chrono::milliseconds kLadderDelay{500};

    struct Decision {
        bool again = false;
        std::chrono::milliseconds delay{0};
        std::string line; // for the log
    };
    // `ordinary`: the player said, just before it ended, that this end is an ordinary one. An
    // exit status 0 without it is an end from outside (a process killer's choice of status).
    // `ladderExhausted`: every graphics API of the ladder has now failed in a row.
    Decision judge(const platform::ChildEnd& end, std::chrono::milliseconds ranFor, bool ordinary,
                   bool ladderExhausted = false);

private:
    int quickEnds_ = 0;     // abnormal ends in a row, each soon after its start
    int cannotDrawRun_ = 0; // "cannot draw" ends in a row
};

// The graphics APIs that could not draw in this supervisor's runs, carried to the next start
// (the player's own record may not be writable: a full disk, a read-only folder). Forgotten
// after a day, on a new start asked for, and when every API has failed (the ladder starts again
// from its top after the back-off).
class LadderCarry {
public:
    static constexpr std::chrono::hours kForgetAfter{24};
    using Clock = std::chrono::steady_clock;

    explicit LadderCarry(std::vector<std::string> ladder) : ladder_(std::move(ladder)) {}
    // Before a start: the value of kGraphicsFailedVariable ("" for none).
    std::string beforeStart(Clock::time_point now);
    // After an end: true when every API has now failed.
    bool ended(const platform::ChildEnd& end, Clock::time_point now);

private:
    std::vector<std::string> ladder_, failed_;
    Clock::time_point since_{};
};

// Runs the player (`exe`) until it ends in an ordinary way or this process is asked to stop.
// Returns the supervisor's exit status.
int supervise(const std::filesystem::path& exe);

// The supervisor's side of a start: the folders, its log file, the one-per-session lock, then
// supervise() on this executable. Returns the process's exit status.
int runSupervisor();

// A player that cannot load its module (a damaged install): the reason goes to standard error
// and to the player's log file, where an operator looks (on Windows standard error goes nowhere).
void reportPlayerCannotStart(const std::string& why);

// What the supervisor hands each player it starts: the program's start (ms since the epoch),
// the number of this player's start, and the kind of the last end that was not an ordinary one
// ("crash", "hang or failure", "graphics", "closed by the system").
inline constexpr char kProgramStartedVariable[] = "PANOPLY_PROGRAM_STARTED";
inline constexpr char kPlayerStartsVariable[] = "PANOPLY_PLAYER_STARTS";
inline constexpr char kLastEndVariable[] = "PANOPLY_LAST_END";
std::string endKind(const platform::ChildEnd& end);

// The player's word that it ends in an ordinary way (exit_app, the window closed, an update's
// installer taking over): a file in the local-data folder that the supervisor removes before
// every start and looks for after every end. Empty when the folder cannot be known.
std::filesystem::path ordinaryEndMark();

} // namespace panoply::host
