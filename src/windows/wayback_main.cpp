// panoply-wayback.exe: the way back of an update. The player starts it (from the installer's
// own temporary folder, so that nothing of the installed program is in use) in place of the
// installer:
//
//   panoply-wayback.exe GRACE_SECONDS "PROGRAM" "INSTALLER" [INSTALLER ARGUMENTS...]
//
// It starts the installer, waits for it to end, waits GRACE_SECONDS more and starts PROGRAM.
// After an update that went well the new program holds the session's lock by then, and that
// start ends at once; an installer that died before it started anything (quarantined, crashed,
// killed) leaves the screen to this start instead of the desktop until the next logon.
// Plain Win32: no Qt, statically linked, nothing beside it needed.

#include <windows.h>

#include <shellapi.h>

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
    if (!argv || argc < 4)
        return 2;
    const DWORD grace = DWORD(std::wcstoul(argv[1], nullptr, 10));
    const std::wstring program = argv[2];
    const std::wstring installer = argv[3];
    const std::wstring arguments = restAfter(GetCommandLineW(), 4);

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
