// panoply-wayback.exe: the way back of an update. The player starts it (from the update's own
// temporary folder, so that nothing of the installed program is in use) in place of the
// installer:
//
//   panoply-wayback.exe GRACE_SECONDS END_AFTER_SECONDS HELD "PROGRAM" "INSTALLER" [INSTALLER ARGUMENTS...]
//
// HELD is a process handle it inherited (0: none), the program's supervisor, taken while it
// certainly ran: it waits for that process to end (and ends it after END_AFTER_SECONDS), so that
// the installer finds nothing in use and never ends a process that merely took the same id.
// Then it starts the installer, waits for it to end, waits GRACE_SECONDS more and starts PROGRAM.
// After an update that went well the new program holds the session's lock by then, and that
// start ends at once; an installer that died before it started anything (quarantined, crashed,
// killed) leaves the screen to this start instead of the desktop until the next logon.
// Plain Win32: no Qt, statically linked, nothing beside it needed.

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <string>

namespace {
// The rest of the command line after the first `skip` arguments, as it was written.
const wchar_t* restAfter(const wchar_t* line, int skip) {
    bool quoted = false;
    for (int seen = 0; *line;) {
        while (*line == L' ' || *line == L'\t')
            ++line;
        if (seen == skip)
            return line;
        while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
            if (*line == L'"')
                quoted = !quoted;
            ++line;
        }
        ++seen;
    }
    return line;
}
} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 6)
        return 2;
    const DWORD grace = DWORD(std::wcstoul(argv[1], nullptr, 10));
    const DWORD endAfter = DWORD(std::wcstoul(argv[2], nullptr, 10));
    const auto held = reinterpret_cast<HANDLE>(std::uintptr_t(std::wcstoull(argv[3], nullptr, 10)));
    const std::wstring program = argv[4];
    const std::wstring installer = argv[5];
    const std::wstring arguments = restAfter(GetCommandLineW(), 6);

    if (held) {
        // The program ends right after it started this; one that hangs in its end is ended.
        if (WaitForSingleObject(held, endAfter * 1000) == WAIT_TIMEOUT) {
            TerminateProcess(held, 1);
            WaitForSingleObject(held, 10 * 1000);
        }
        CloseHandle(held);
    }

    SHELLEXECUTEINFOW run{};
    run.cbSize = sizeof run;
    run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    run.lpVerb = L"open";
    run.lpFile = installer.c_str();
    run.lpParameters = arguments.c_str();
    run.nShow = SW_SHOW;
    if (ShellExecuteExW(&run) && run.hProcess) {
        // An installer that never ends (hung in a driver, a dialog nobody sees) is not waited
        // for beyond this.
        WaitForSingleObject(run.hProcess, 10 * 60 * 1000);
        CloseHandle(run.hProcess);
    }
    Sleep(grace * 1000);
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", program.c_str(), nullptr, nullptr, SW_SHOW));
    LocalFree(argv);
    return started > 32 ? 0 : 1;
}
