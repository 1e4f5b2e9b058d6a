// Stands in for the program in the installer's tests. Started plainly, it writes the command
// line it was started with to the file named by STANDIN_OUT, so the test can see what the shell
// handed over. "standin hold FILE SECONDS" keeps FILE open with no sharing, as a program or a
// virus scanner holding a file does; "standin run SECONDS" writes its process id and start time
// (a FILETIME as one number) to STANDIN_OUT and stays, as a program that does not end; "standin
// check PID FILE" writes to FILE whether process PID had ended when it started ("ended",
// "running"); "standin crash" and "standin abort" crash.

#include "Supervision.h"

#include <windows.h>

#include <cstdlib>

#include <string>

namespace {
bool writeTo(const wchar_t* out, const std::wstring& text) {
    HANDLE f = CreateFileW(out, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    WriteFile(f, text.c_str(), DWORD(text.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(f);
    return true;
}

bool writeOut(const std::wstring& text) {
    wchar_t out[MAX_PATH] = {};
    return GetEnvironmentVariableW(L"STANDIN_OUT", out, MAX_PATH) && writeTo(out, text);
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    // Started by the supervisor's startChild, it takes its mode from STANDIN_MODE.
    wchar_t envMode[32] = {};
    GetEnvironmentVariableW(L"STANDIN_MODE", envMode, 32);
    const std::wstring mode = argc > 1 ? argv[1] : envMode;
    if (mode == L"sleep") {
        Sleep(600000);
        return 0;
    }
    if (mode == L"hold" && argc == 4) {
        HANDLE f = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return 1;
        writeOut(L"holding");
        Sleep(DWORD(_wtoi(argv[3])) * 1000);
        CloseHandle(f);
        return 0;
    }
    if (mode == L"run" && argc == 3) {
        const long self = panoply::platform::currentProcessId();
        writeOut(std::to_wstring(self) + L" " + std::to_wstring(panoply::platform::processStartTime(self)));
        Sleep(DWORD(_wtoi(argv[2])) * 1000);
        return 0;
    }
    if (mode == L"check" && argc == 4) {
        // The test holds that process, so its id is still its own.
        HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, DWORD(_wtoi(argv[2])));
        const bool ended = !p || WaitForSingleObject(p, 0) == WAIT_OBJECT_0;
        if (p)
            CloseHandle(p);
        return writeTo(argv[3], ended ? L"ended" : L"running") ? 0 : 1;
    }
    // "standin crash" and "standin abort" end as a crashing program ends, with what the player
    // does first against the system's dialogs.
    if (mode == L"crash" || mode == L"abort") {
        panoply::platform::endAtOnceOnCrash();
        writeOut(L"crashing");
        if (mode == L"abort")
            std::abort();
        *static_cast<volatile int*>(nullptr) = 1;
        return 0;
    }
    return writeOut(GetCommandLineW()) ? 0 : 1;
}
