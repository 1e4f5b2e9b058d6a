#include "Supervision.h"

#include "KnownFolders.h"

#include "SupervisionWin.h"

#include <windows.h>
#include <tlhelp32.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace panoply::platform {

namespace {
std::string hex(unsigned long v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", v);
    return buf;
}

std::string systemText(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = "error " + std::to_string(code);
    if (text) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(size_t(n > 0 ? n - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
        while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' '))
            utf8.pop_back();
        out += ": " + utf8;
        LocalFree(text);
    }
    return out;
}

class WinChild : public Child {
public:
    WinChild(HANDLE process, HANDLE job, DWORD pid) : process_(process), job_(job), pid_(pid) {}
    ~WinChild() override {
        CloseHandle(process_);
        CloseHandle(job_); // the last handle: whatever still runs in the job is ended
    }
    long pid() const override { return long(pid_); }
    ChildEnd wait() override {
        WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        ChildEnd end;
        end.code = code;
        // An unhandled exception ends a process with its code (0xC0000005 for an access
        // violation, 0xC0000409 for a failed check, 0x40000015 for abort()).
        if (code >= 0xC0000000ul || code == 0x40000015ul) {
            end.describe = "ended by exception " + hex(code);
        } else {
            end.exited = true;
            end.describe = "exit status " + std::to_string(code);
        }
        return end;
    }

private:
    HANDLE process_;
    HANDLE job_;
    DWORD pid_;
};

LONG WINAPI endNow(EXCEPTION_POINTERS* info) {
    // Nothing after this may wait for a person: the supervisor starts the player again.
    const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0xC0000001ul;
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

void onAbort(int) {
    TerminateProcess(GetCurrentProcess(), 0x40000015ul);
}
} // namespace

namespace {
std::wstring wide(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring out(size_t(n > 0 ? n - 1 : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
    return out;
}
} // namespace

std::unique_ptr<Child> startChild(const std::filesystem::path& exe, const std::string& name,
                                  const std::string& value, std::string* why) {
    // The child inherits this process's environment, marker included.
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) {
        if (why)
            *why = "cannot make a job object: " + systemText(GetLastError());
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Killed with the supervisor; no crash dialog; what the player starts (the installer of an
    // update) is not in the job and outlives both.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                              JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                              JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    std::wstring command = L"\"" + exe.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.wstring().c_str(), command.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi)) {
        if (why)
            *why = systemText(GetLastError());
        CloseHandle(job);
        return nullptr;
    }
    // A job that cannot take it (an older system whose own job forbids nesting) still leaves a
    // supervised player; only the kill-with-parent is lost.
    AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    return std::make_unique<WinChild>(pi.hProcess, job, pi.dwProcessId);
}

void forwardStopRequests() {
    // A program of the graphical subsystem without a window is not asked to stop at log-off:
    // the system ends it, and the job ends the player with it.
}

bool stopRequested() {
    return false;
}

void endAtOnceOnCrash() {
    // The error mode is inherited by what this process starts.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Windows Error Reporting's window; looked up, since not every system has the call.
    using WerSetFlagsFn = HRESULT(WINAPI*)(DWORD);
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll"))
        if (auto set = reinterpret_cast<WerSetFlagsFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "WerSetFlags"))))
            set(0x00000020 /* WER_FAULT_REPORTING_NO_UI */);
    SetUnhandledExceptionFilter(endNow);
    // abort() and a failed std::terminate would show the runtime's message box first.
    std::signal(SIGABRT, onAbort);
    _set_error_mode(_OUT_TO_STDERR);
}

namespace {
long supervisorPid = 0;
// Held for the player's life: while it is open, the supervisor's id names no other process.
HANDLE supervisor = nullptr;

unsigned long long startTimeOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!process || !GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

DWORD parentOf(DWORD pid) {
    DWORD parent = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry))
        if (entry.th32ProcessID == pid) {
            parent = entry.th32ParentProcessID;
            break;
        }
    CloseHandle(snap);
    return parent;
}
} // namespace

void setChildVariable(const std::string& name, const std::string& value) {
    const std::wstring n = wide(name);
    // The system's block, which CreateProcessW hands on, and the C runtime's copy alike.
    SetEnvironmentVariableW(n.c_str(), value.empty() ? nullptr : wide(value).c_str());
    _wputenv_s(n.c_str(), value.empty() ? L"" : wide(value).c_str());
}

long takeSupervisorMark() {
    wchar_t value[32] = {};
    const std::wstring name(kSupervisorVariable, kSupervisorVariable + std::strlen(kSupervisorVariable));
    const DWORD n = GetEnvironmentVariableW(name.c_str(), value, 32);
    const long named = n > 0 && n < 32 ? std::wcstol(value, nullptr, 10) : 0;
    // Out of the C runtime's copy and, through it, the system's block (which ShellExecuteW
    // hands on).
    _wputenv_s(name.c_str(), L"");
    supervisorPid = named > 0 && DWORD(named) == parentOf(GetCurrentProcessId()) ? named : 0;
    // Held now, while it certainly runs (it waits for this process): an update hands it on.
    supervisor = supervisorPid ? OpenProcess(kHeldProcessRights, FALSE, DWORD(supervisorPid)) : nullptr;
    return supervisorPid;
}

long supervisorProcessId() {
    return supervisorPid;
}

unsigned long long processStartTime(long pid) {
    if (pid > 0 && DWORD(pid) == GetCurrentProcessId())
        return startTimeOf(GetCurrentProcess());
    return pid > 0 && pid == supervisorPid ? startTimeOf(supervisor) : 0;
}

HANDLE heldProcess(long pid, bool inheritable) {
    if (pid <= 0)
        return nullptr;
    if (pid != supervisorPid || !supervisor)
        return OpenProcess(kHeldProcessRights, inheritable, DWORD(pid));
    HANDLE out = nullptr;
    return DuplicateHandle(GetCurrentProcess(), supervisor, GetCurrentProcess(), &out, 0, inheritable,
                           DUPLICATE_SAME_ACCESS)
               ? out
               : nullptr;
}

long currentProcessId() {
    return long(GetCurrentProcessId());
}

void sleepFor(std::chrono::milliseconds ms) {
    Sleep(DWORD(ms.count()));
}

PlayerEntry loadPlayerModule(std::string* why) {
    const std::filesystem::path module = executablePath().parent_path() / L"panoply-player.dll";
    // Its own folder first for what it links (the Qt and runtime DLLs beside it).
    HMODULE handle = LoadLibraryExW(module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!handle) {
        *why = "cannot load " + module.string() + ": " + systemText(GetLastError());
        return nullptr;
    }
    if (auto entry = reinterpret_cast<PlayerEntry>(reinterpret_cast<void*>(GetProcAddress(handle, "panoply_player_main"))))
        return entry;
    *why = module.string() + " has no entry point";
    return nullptr;
}

} // namespace panoply::platform
