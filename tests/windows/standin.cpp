// Stands in for an installer: writes the command line it was started with to the file named by
// STANDIN_OUT, so the test can see what the shell handed over.

#include <windows.h>

#include <string>

int main() {
    wchar_t out[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"STANDIN_OUT", out, MAX_PATH))
        return 1;
    const std::wstring line = GetCommandLineW();
    HANDLE f = CreateFileW(out, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(f, line.c_str(), DWORD(line.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(f);
    return 0;
}
