#include "Supervisor.h"

#include "GraphicsSteps.h"
#include "Identity.h"
#include "KnownFolders.h"
#include "LogFile.h"
#include "SingleInstance.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

namespace panoply::host {

namespace {
std::string seconds(std::chrono::milliseconds ms) {
    char text[32];
    std::snprintf(text, sizeof text, ms.count() % 1000 ? "%.1f" : "%.0f", double(ms.count()) / 1000.0);
    return text;
}

// The supervisor's log: each line to standard error as it is and, dated, to its file in the
// local-data folder (where a Windows operator finds it, and what a server may ask for).
RotatingLogFile* logFile = nullptr;

// One line stays one line, whatever the system's words quoted in it hold.
std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", unsigned(u));
            out += code;
        } else
            out += c;
    }
    return out;
}

// The local time to the millisecond, as the player's log file dates its lines.
std::string now() {
    const auto t = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &secs);
#else
    localtime_r(&secs, &local);
#endif
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03d", int(ms));
    return text;
}

void say(const std::string& line) {
    const std::string text = oneLine(line);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (logFile)
        logFile->write(now() + ' ' + text);
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : ",") + p;
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::filesystem::path localDataFolder() {
    const std::filesystem::path base = platform::localAppDataFolder();
    return base.empty() ? base : base / identity::kIdentifier;
}
} // namespace

RestartPolicy::Decision RestartPolicy::judge(const platform::ChildEnd& end, std::chrono::milliseconds ranFor,
                                             bool ordinary, bool ladderExhausted) {
    Decision d;
    std::string how = end.describe;
    const bool cannotDraw = end.exited && platform::isCannotDrawStatus(end.code);
    cannotDrawRun_ = cannotDraw ? cannotDrawRun_ + 1 : 0;
    if (end.exited && end.code == 0 && ordinary) {
        d.line = "[supervisor] the player ended (exit status 0): not started again";
        return d;
    }
    d.again = true;
    if (end.exited && end.code == (unsigned long)platform::kStartAgainStatus) {
        // A hand-over to a new program (an update, the restart service): no failure, and no
        // proof of a steady run either.
        d.line = "[supervisor] the player asked for a new start: starting it again";
        return d;
    }
    if (cannotDraw && !ladderExhausted && cannotDrawRun_ < platform::kLadderSteps) {
        // Each step of the ladder is tried once. Not a quick end of its own, and none forgotten
        // either; a run of them longer than the ladder (or the last step's) backs off below.
        d.delay = kLadderDelay;
        d.line = "[supervisor] the player cannot draw on its graphics API: starting it on the next one";
        return d;
    }
    if (cannotDraw)
        how += ", no graphics API could draw";
    if (end.exited && end.code == 0)
        how += ", ended from outside";
    if (ranFor >= kSteadyRun)
        quickEnds_ = 0;
    ++quickEnds_;
    const int doublings = std::min(quickEnds_ - 1, 16);
    d.delay = std::min<std::chrono::milliseconds>(kFirstDelay * (1ll << doublings), kLongestDelay);
    d.line = "[supervisor] the player ended abnormally (" + how + ") after " + seconds(ranFor) + " s; ";
    if (quickEnds_ > 1)
        d.line += std::to_string(quickEnds_) + " times in a row within " + std::to_string(kSteadyRun.count()) +
                  " s of its start, backing off: ";
    d.line += "starting it again in " + seconds(d.delay) + " s";
    return d;
}

std::string LadderCarry::beforeStart(Clock::time_point now) {
    if (!failed_.empty() && now - since_ >= kForgetAfter)
        failed_.clear();
    return joined(failed_);
}

bool LadderCarry::ended(const platform::ChildEnd& end, Clock::time_point now) {
    if (end.exited && end.code == (unsigned long)platform::kStartAgainStatus) {
        failed_.clear(); // a new program, or a new adapter: from the top
        return false;
    }
    if (!end.exited || !platform::isCannotDrawStatus(end.code))
        return false;
    const std::size_t place = end.code - (unsigned long)platform::kCannotDrawStatus;
    const std::string step = place < ladder_.size() ? ladder_[place] : std::string();
    if (failed_.empty())
        since_ = now;
    if (!step.empty() && !contains(failed_, step))
        failed_.push_back(step);
    for (const std::string& s : ladder_)
        if (!contains(failed_, s))
            return false;
    failed_.clear();
    return true;
}

std::string endKind(const platform::ChildEnd& end) {
    if (!end.exited)
        return "crash";
    if (platform::isCannotDrawStatus(end.code))
        return "graphics";
    if (end.code == 0 || end.code == 3)
        return "closed by the system";
    if (end.code == 1)
        return "hang or failure"; // the watchdog's end, a device lost, a failed start
    return "exit status " + std::to_string(end.code);
}

int supervise(const std::filesystem::path& exe) {
    platform::forwardStopRequests();
    RestartPolicy policy;
    // The player reads the same variable to take the same ladder.
    const char* asked = std::getenv("QSG_RHI_BACKEND");
    LadderCarry carry(graphicsLadderSteps(graphicsStepAskedOf(asked ? asked : "")));
    const std::string self = std::to_string(platform::currentProcessId());
    const std::filesystem::path mark = ordinaryEndMark();
    std::error_code ec;
    std::filesystem::create_directories(mark.parent_path(), ec);
    // What the player tells its server of the program: when it started, how many players it
    // started, and why the last one that ended otherwise than in order ended.
    const auto epochMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    platform::setChildVariable(kProgramStartedVariable, std::to_string(epochMs()));
    int starts = 0;
    for (;;) {
        std::filesystem::remove(mark, ec);
        platform::setChildVariable(kPlayerStartsVariable, std::to_string(++starts));
        const auto started = std::chrono::steady_clock::now();
        platform::setChildVariable(platform::kGraphicsFailedVariable, carry.beforeStart(started));
        std::string why;
        platform::ChildEnd end;
        if (auto child = platform::startChild(exe, platform::kSupervisorVariable, self, &why)) {
            say("[supervisor] started the player (pid " + std::to_string(child->pid()) + ")");
            end = child->wait();
        } else {
            end.describe = "it did not start: " + why;
        }
        if (platform::stopRequested()) {
            say("[supervisor] asked to stop; the player ended (" + end.describe + ")");
            return 0;
        }
        const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        const bool exhausted = carry.ended(end, std::chrono::steady_clock::now());
        const bool ordinary = std::filesystem::exists(mark, ec);
        const RestartPolicy::Decision d = policy.judge(end, ran, ordinary, exhausted);
        if (!ordinary || !end.exited || end.code != 0)
            platform::setChildVariable(kLastEndVariable, endKind(end));
        say(d.line);
        if (!d.again)
            return 0;
        platform::sleepFor(d.delay);
        if (platform::stopRequested())
            return 0;
    }
}

int runSupervisor() {
    // A crash ends the process at once, with no dialog to wait for.
    platform::endAtOnceOnCrash();
    const std::filesystem::path local = localDataFolder();
    if (local.empty() || platform::roamingAppDataFolder().empty()) {
        say("[main] no home folder for this user (HOME is not set and the account has none): nowhere to keep "
            "the settings");
        return 1;
    }
    // Never freed: nothing of this process outlives it, and a line may come at its very end.
    logFile = new RotatingLogFile(local / "logs" / "supervisor.log", kLogFileBytes);
    // One player per user session; a second start (the Run key and a shortcut, an installer's
    // relaunch) leaves the running one alone. A new start of a supervisor that is just ending (an
    // update's relaunch) waits a moment for it to go.
    std::unique_ptr<platform::InstanceLock> instance;
    for (int waited = 0; !(instance = platform::acquireInstanceLock(identity::kIdentifier)) && waited < 10000;
         waited += 250)
        platform::sleepFor(std::chrono::milliseconds(250));
    if (!instance) {
        say("[main] Panoply already runs for this user: this start ends");
        return 0;
    }
    return supervise(platform::executablePath());
}

void reportPlayerCannotStart(const std::string& why) {
    if (const std::filesystem::path local = localDataFolder(); !local.empty())
        logFile = new RotatingLogFile(local / "logs" / "panoply.log", kLogFileBytes);
    say("[main] the player cannot start: " + why);
}

std::filesystem::path ordinaryEndMark() {
    const std::filesystem::path local = localDataFolder();
    return local.empty() ? local : local / "player-ended";
}

} // namespace panoply::host
