#include "Supervision.h"

#include "KnownFolders.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <dlfcn.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace panoply::platform {

namespace {
std::atomic<pid_t> lastChild{0};

void stopSignals(sigset_t* set) {
    sigemptyset(set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(set, sig);
}
volatile std::sig_atomic_t stopSignal = 0;

void onStop(int sig) {
    stopSignal = sig;
    if (const pid_t child = lastChild.load())
        ::kill(child, SIGTERM);
}

class LinuxChild : public Child {
public:
    explicit LinuxChild(pid_t pid) : pid_(pid) {}
    ~LinuxChild() override {
        if (!reaped_) { // never left running unwatched
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    long pid() const override { return pid_; }
    ChildEnd wait() override {
        int status = 0;
        for (;;) {
            const pid_t got = ::waitpid(pid_, &status, 0);
            if (got == pid_)
                break;
            if (got < 0 && errno != EINTR) {
                reaped_ = true;
                return {false, 0, std::string("lost: ") + std::strerror(errno)};
            }
        }
        reaped_ = true;
        if (lastChild.load() == pid_)
            lastChild = 0;
        ChildEnd end;
        if (WIFEXITED(status)) {
            end.exited = true;
            end.code = (unsigned long)WEXITSTATUS(status);
            end.describe = "exit status " + std::to_string(end.code);
        } else if (WIFSIGNALED(status)) {
            end.code = (unsigned long)WTERMSIG(status);
            const char* name = ::strsignal(WTERMSIG(status));
            end.describe = "killed by signal " + std::to_string(end.code) + " (" + (name ? name : "?") + ")";
        }
        return end;
    }

private:
    pid_t pid_;
    bool reaped_ = false;
};
} // namespace

std::unique_ptr<Child> startChild(const std::filesystem::path& exe, const std::string& name,
                                  const std::string& value, std::string* why) {
    const std::string path = exe.string();
    const std::string entry = name + "=" + value;
    // Everything the child needs is made before the fork: between fork and exec only
    // async-signal-safe calls.
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, entry.c_str(), name.size() + 1) != 0)
            env.push_back(*e);
    env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const pid_t parent = ::getpid();
    // A stop that arrives while the child is being made waits until it is recorded, and is then
    // passed on to it.
    sigset_t stops, before;
    stopSignals(&stops);
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        if (why)
            *why = std::strerror(errno);
        return nullptr;
    }
    if (pid == 0) {
        // Ends with the supervisor, however that ends; a supervisor already gone ends it now.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        ::execve(argv[0], argv, env.data());
        ::_exit(127);
    }
    lastChild = pid;
    if (stopRequested())
        ::kill(pid, SIGTERM); // asked before the fork
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return std::make_unique<LinuxChild>(pid);
}

void forwardStopRequests() {
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a waiting supervisor wakes to look
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

bool stopRequested() {
    return stopSignal != 0;
}

void endAtOnceOnCrash() {}

namespace {
long supervisorPid = 0;
}

void setChildVariable(const std::string& name, const std::string& value) {
    if (value.empty())
        ::unsetenv(name.c_str());
    else
        ::setenv(name.c_str(), value.c_str(), 1);
}

long takeSupervisorMark() {
    const char* value = std::getenv(kSupervisorVariable);
    const long named = value ? std::strtol(value, nullptr, 10) : 0;
    ::unsetenv(kSupervisorVariable);
    supervisorPid = named > 0 && named == long(::getppid()) ? named : 0;
    return supervisorPid;
}

long supervisorProcessId() {
    return supervisorPid;
}

unsigned long long processStartTime(long) {
    return 0; // the Debian package's helper replaces no running program
}

long currentProcessId() {
    return long(::getpid());
}

void sleepFor(std::chrono::milliseconds ms) {
    // The stop signals are let in only inside the wait itself, so that one arriving between the
    // look at stopRequested() and the wait still ends the wait.
    sigset_t stops, before;
    stopSignals(&stops);
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long end = (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000 + ms.count();
    while (!stopRequested()) {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left = end - ((long long)now.tv_sec * 1000 + now.tv_nsec / 1000000);
        if (left <= 0)
            break;
        const timespec wait{time_t(left / 1000), long(left % 1000) * 1000000L};
        ::ppoll(nullptr, 0, &wait, &before);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

PlayerEntry loadPlayerModule(std::string* why) {
    const std::filesystem::path folder = executablePath().parent_path();
    std::string tried;
    for (const std::filesystem::path& module :
         {folder / "libpanoply-player.so", folder.parent_path() / "lib/panoply/libpanoply-player.so"}) {
        std::error_code ec;
        if (!std::filesystem::exists(module, ec)) {
            tried += (tried.empty() ? "" : ", ") + module.string();
            continue;
        }
        // Global, as the libraries it links would be in a program that linked them itself:
        // what they load later (plugins, drivers) may look their symbols up.
        void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_GLOBAL);
        if (!handle) {
            *why = ::dlerror();
            return nullptr;
        }
        if (auto entry = reinterpret_cast<PlayerEntry>(::dlsym(handle, "panoply_player_main")))
            return entry;
        *why = module.string() + " has no entry point";
        return nullptr;
    }
    *why = "no player module (" + tried + ")";
    return nullptr;
}

} // namespace panoply::platform
