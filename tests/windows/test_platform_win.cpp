// The Windows platform layer, cross-compiled with mingw-w64 and run under wine: the Run key,
// DPAPI, known folders, the process clock and the rotating log file, against the real Win32
// calls.

#include "Autostart.h"
#include "DisplayAwake.h"
#include "KnownFolders.h"
#include "LogFile.h"
#include "ProcessClock.h"
#include "SecretProtection.h"
#include "SessionEndWin.h"
#include "ShellLaunch.h"
#include "Supervision.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace panoply::platform;

namespace {

// Each failed check adds one here and the run goes on; main turns a count above zero into exit
// code 1.
int failures = 0;

void check(bool ok, const char* what, int line) {
    std::printf("%s: %s (line %d)\n", ok ? "PASS" : "FAIL", what, line);
    if (!ok)
        ++failures;
}
// A macro, because the text of the check (#x) and the line of the call can only be taken where the
// check is written.
#define CHECK(x) check((x), #x, __LINE__)

const wchar_t* const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// rc is the result of the last open or query, so type and data count only when it is
// ERROR_SUCCESS. data is raw bytes, terminator included.
struct Value {
    LONG rc = 0;
    DWORD type = 0;
    std::vector<BYTE> data;
};

Value readValue() {
    Value v;
    HKEY key = nullptr;
    v.rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key);
    if (v.rc != ERROR_SUCCESS)
        return v;
    DWORD size = 0;
    // Asked twice: the first call has no buffer and only reports the size in bytes, the second
    // fills data once it has that size.
    v.rc = RegQueryValueExW(key, L"Panoply", nullptr, &v.type, nullptr, &size);
    if (v.rc == ERROR_SUCCESS) {
        v.data.resize(size);
        v.rc = RegQueryValueExW(key, L"Panoply", nullptr, &v.type, v.data.data(), &size);
    }
    RegCloseKey(key);
    return v;
}

void writeValue(DWORD type, const std::wstring& text) {
    HKEY key = nullptr;
    // Opens the key, or creates it when absent, which is how autostart() gets the key back after
    // deleting it.
    RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    RegSetValueExW(key, L"Panoply", 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                   DWORD((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

bool runKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void autostart() {
    writeValue(REG_SZ, L"placeholder"); // makes sure the Run key exists

    CHECK(setAutostart(true));
    CHECK(autostartEnabled());
    const Value v = readValue();
    const std::wstring expected = L"\"" + executablePath().wstring() + L"\"";
    CHECK(v.rc == ERROR_SUCCESS);
    CHECK(v.type == REG_SZ);
    CHECK(v.data.size() == (expected.size() + 1) * sizeof(wchar_t)); // the terminator counted
    CHECK(std::wstring(reinterpret_cast<const wchar_t*>(v.data.data())) == expected);

    CHECK(setAutostart(false));
    CHECK(!autostartEnabled());
    CHECK(readValue().rc == ERROR_FILE_NOT_FOUND);
    CHECK(setAutostart(false)); // already absent: not an error

    // Any text type reads as enabled; other types do not.
    for (DWORD type : {DWORD(REG_EXPAND_SZ), DWORD(REG_MULTI_SZ)}) {
        writeValue(type, L"x");
        CHECK(autostartEnabled());
    }
    writeValue(REG_BINARY, L"x");
    CHECK(!autostartEnabled());
    CHECK(setAutostart(false));

    // The Run key is opened, never created: without it, enabling fails with the system's text.
    CHECK(RegDeleteKeyW(HKEY_CURRENT_USER, kRunKey) == ERROR_SUCCESS);
    std::string why;
    CHECK(!setAutostart(true, &why));
    std::printf("error text: %s\n", why.c_str());
    CHECK(why.size() > 14 && why.find(" (os error 2)") == why.size() - 13);
    CHECK(!runKeyExists());
    CHECK(!autostartEnabled());
    CHECK(setAutostart(false)); // nothing to remove
    CHECK(!runKeyExists());
    writeValue(REG_SZ, L"placeholder");
    CHECK(setAutostart(false));
}

void secrets() {
    const std::string plain = "s3cret-\xE5\xB1\x8F"; // with a UTF-8 character
    const auto sealed = protectForUser(plain);
    CHECK(sealed.has_value());
    CHECK(sealed && *sealed != plain && sealed->find("s3cret") == std::string::npos);
    const auto back = sealed ? unprotectForUser(*sealed) : std::nullopt;
    CHECK(back && *back == plain);
    CHECK(!unprotectForUser("not a protected blob").has_value());
    // If sealing failed there is still one byte to change; back() on an empty string is undefined.
    std::string tampered = sealed.value_or("x");
    tampered.back() ^= 0x55;
    CHECK(!unprotectForUser(tampered).has_value());
}

void foldersAndClock() {
    const auto roaming = roamingAppDataFolder();
    const auto local = localAppDataFolder();
    CHECK(!roaming.empty() && roaming.is_absolute());
    CHECK(!local.empty() && local.is_absolute() && local != roaming);
    const auto exe = executablePath();
    CHECK(exe.is_absolute() && exe.filename() == L"test_platform_win.exe");
    const auto age = processAgeMs();
    // 600000 ms is ten minutes, so this also limits how long the tests before it may take.
    CHECK(age >= 0 && age < 600000);
}

// The log file a Windows operator reads: renaming onto the older file must work here too.
void logFile() {
    const auto folder = localAppDataFolder() / L"panoply-test-logs";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    const auto path = folder / L"panoply.log";
    {
        panoply::host::RotatingLogFile log(path, 64);
        for (int i = 0; i < 20; ++i)
            CHECK(log.write("line " + std::to_string(i) + " ......"));
    }
    auto older = path;
    older += L".1";
    CHECK(std::filesystem::exists(path) && std::filesystem::exists(older));
    CHECK(std::filesystem::file_size(path) <= 64 && std::filesystem::file_size(older) <= 64);
    std::FILE* f = _wfopen(path.c_str(), L"rb");
    char buf[128] = {};
    const size_t n = f ? std::fread(buf, 1, sizeof buf - 1, f) : 0;
    if (f)
        std::fclose(f);
    CHECK(n > 0 && std::string(buf, n).find("line 19 ......\n") != std::string::npos);

    // Another program holds the log open so that it cannot be moved or removed (a viewer, a
    // virus scanner): the cap holds all the same.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    CHECK(held != INVALID_HANDLE_VALUE);
    {
        panoply::host::RotatingLogFile log(path, 64);
        for (int i = 0; i < 40; ++i)
            log.write("held " + std::to_string(i) + " ......");
    }
    CHECK(std::filesystem::file_size(path) <= 64);
    CloseHandle(held);
    std::filesystem::remove_all(folder, ec);
}

} // namespace

// An installer started through the shell gets the arguments as one command line, untouched.
void shellStartsAnInstaller() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path folder = std::filesystem::path(self).parent_path();
    const std::filesystem::path out = folder / "standin-args.txt";
    // An old file would end the wait below at once, with the command line of an earlier run.
    std::filesystem::remove(out);
    SetEnvironmentVariableW(L"STANDIN_OUT", out.wstring().c_str());
    const std::string args = "/P /R /UPDATE /ARGS --kiosk \"two words\" \"say \\\"hi\\\"\"";
    CHECK(shellOpen(folder / "standin.exe", args));
    std::wstring line;
    for (int i = 0; i < 200 && line.empty(); ++i) {
        Sleep(50);
        // standin.exe writes with no sharing, so this open fails while it is still at work and the
        // loop tries again; an empty read is repeated too. 200 tries of 50 ms give it about ten
        // seconds.
        HANDLE f = CreateFileW(out.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            continue;
        wchar_t buf[512] = {};
        DWORD read = 0;
        ReadFile(f, buf, sizeof buf - sizeof(wchar_t), &read, nullptr);
        CloseHandle(f);
        line.assign(buf, read / sizeof(wchar_t));
    }
    const std::wstring tail = L"/P /R /UPDATE /ARGS --kiosk \"two words\" \"say \\\"hi\\\"\"";
    // Only the end is compared, since the line begins with the program's own name. The length test
    // guards the subtraction, which would wrap for a shorter line.
    CHECK(line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0);
    CHECK(!shellOpen(folder / "no-such-installer.exe", ""));
}

// The display is held awake (display and system required, continuously) while the hold lives,
// and let go with it.
void displayAwake() {
    std::string whyNot;
    {
        const auto hold = keepDisplayAwake("Panoply", "test", &whyNot);
        CHECK(hold != nullptr);
        // The call returns the thread's previous state, so setting the same flags again reads what
        // the hold had set. It also leaves them set on this thread, so the check after the block
        // passes only if the hold clears them as it ends.
        const EXECUTION_STATE now = SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
        CHECK((now & (ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED)) ==
              (ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED));
    }
    const EXECUTION_STATE after = SetThreadExecutionState(ES_CONTINUOUS);
    CHECK((after & ES_DISPLAY_REQUIRED) == 0);
}

// The supervisor's child on Windows: how it ended is told apart, a crash ends it at once with no
// dialog to wait for, and a child still running when the supervisor lets go of it is ended.
void supervision() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path standin = std::filesystem::path(self).parent_path() / "standin.exe";
    // A child held by a dialog would never end: the test fails instead of hanging.
    std::thread([] {
        Sleep(120000);
        std::printf("FAIL: a supervised child did not end within 120 s\n");
        std::fflush(stdout);
        ExitProcess(3);
    }).detach();
    struct Case {
        const char* mode;
        bool exited;
        unsigned long code;
    };
    SetEnvironmentVariableW(L"STANDIN_OUT", (std::filesystem::path(self).parent_path() / "standin-out.txt").wstring().c_str());
    for (const Case& c : {Case{"crash", false, 0xC0000005ul}, Case{"abort", false, 0x40000015ul}, Case{"", true, 0ul}}) {
        std::string why;
        auto child = startChild(standin, "STANDIN_MODE", c.mode, &why);
        CHECK(child != nullptr);
        if (!child)
            continue;
        const ChildEnd end = child->wait();
        std::printf("  %s: %s\n", *c.mode ? c.mode : "plain", end.describe.c_str());
        CHECK(end.exited == c.exited && end.code == c.code);
    }
    std::string why;
    auto sleeper = startChild(standin, "STANDIN_MODE", "sleep", &why);
    CHECK(sleeper != nullptr);
    if (sleeper) {
        HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(sleeper->pid()));
        CHECK(h != nullptr);
        CHECK(WaitForSingleObject(h, 500) == WAIT_TIMEOUT);
        sleeper.reset();
        CHECK(WaitForSingleObject(h, 20000) == WAIT_OBJECT_0);
        CloseHandle(h);
    }
    CHECK(!startChild(standin.parent_path() / "no-such-program.exe", "STANDIN_MODE", "", &why) && !why.empty());
}

std::wstring readText(const std::filesystem::path& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return {};
    wchar_t buf[512] = {};
    DWORD read = 0;
    ReadFile(f, buf, sizeof buf - sizeof(wchar_t), &read, nullptr);
    CloseHandle(f);
    return std::wstring(buf, read / sizeof(wchar_t));
}

// A running child of this process started from `exe`, to wait for; null when none runs.
HANDLE childFrom(const std::filesystem::path& exe) {
    HANDLE found = nullptr;
    std::error_code ec;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snap, &entry); !found && more; more = Process32NextW(snap, &entry)) {
        if (entry.th32ParentProcessID != GetCurrentProcessId())
            continue;
        HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        wchar_t image[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        if (p && QueryFullProcessImageNameW(p, 0, image, &size) &&
            std::filesystem::equivalent(std::filesystem::path(image), exe, ec))
            found = p;
        else if (p)
            CloseHandle(p);
    }
    CloseHandle(snap);
    return found;
}

// The way back of an update: its watcher runs from the update's own folder, whatever folder
// the installer is in (msiexec.exe is in System32), and the installer starts only once the
// process handed over has ended: the watcher ends it when it does not end by itself.
void wayBack() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path here = std::filesystem::path(self).parent_path();
    const auto update = here / L"wayback-update";
    const auto system = here / L"wayback-system";
    std::error_code ec;
    for (const auto& folder : {update, system}) {
        std::filesystem::remove_all(folder, ec);
        std::filesystem::create_directories(folder, ec);
    }
    CHECK(CopyFileW((here / L"standin.exe").c_str(), (system / L"installer.exe").c_str(), FALSE));
    const auto checked = here / L"wayback-installer.txt";
    std::filesystem::remove(checked, ec);

    // The supervisor's stand-in: it does not end by itself.
    SetEnvironmentVariableW(L"STANDIN_OUT", (here / L"wayback-held.txt").c_str());
    std::wstring line = L"\"" + (here / L"standin.exe").wstring() + L"\" run 600";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION held{};
    CHECK(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &held));
    CloseHandle(held.hThread);
    SetEnvironmentVariableW(L"STANDIN_OUT", (here / L"wayback-relaunched.txt").c_str());

    WayBack way;
    way.relaunch = here / L"standin.exe"; // panoply-wayback.exe is beside it
    way.folder = update;
    way.waitFor = long(held.dwProcessId);
    way.endAfterSeconds = 0; // ended at once rather than waited for
    way.graceSeconds = 0;
    const std::string args = "check " + std::to_string(held.dwProcessId) + " \"" + checked.string() + "\"";
    CHECK(startInstallerWithWayBack(system / L"installer.exe", args, way));
    CHECK(std::filesystem::exists(update / L"panoply-wayback.exe"));
    CHECK(!std::filesystem::exists(system / L"panoply-wayback.exe"));

    CHECK(WaitForSingleObject(held.hProcess, 60000) == WAIT_OBJECT_0);
    DWORD code = 0;
    CHECK(GetExitCodeProcess(held.hProcess, &code) && code == 1); // ended by the watcher
    // The watcher ends once the installer has ended and the program has been started again.
    if (HANDLE watcher = childFrom(update / L"panoply-wayback.exe")) {
        CHECK(WaitForSingleObject(watcher, 60000) == WAIT_OBJECT_0);
        CloseHandle(watcher);
    }
    CHECK(readText(checked) == L"ended");
    TerminateProcess(held.hProcess, 0);
    CloseHandle(held.hProcess);

    // A folder that is not one (SYSTEMROOT unset leaves msiexec.exe without one) is refused.
    way.folder = L"relative";
    CHECK(!startInstallerWithWayBack(L"msiexec.exe", "", way));
    CHECK(!std::filesystem::exists(L"panoply-wayback.exe"));
}

SessionEndWatch sessionWatch;
LRESULT CALLBACK sessionWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    sessionWatch.onMessage(message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

// The end of the session as a window hears it: a shutdown asked for and then cancelled leaves
// nothing behind, so that a close after it is no ordinary end; the Restart Manager's close of
// one program is never the session's end; only WM_ENDSESSION with TRUE is.
void sessionEnd() {
    WNDCLASSW type{};
    type.lpfnWndProc = sessionWindow;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"PanoplySessionEndTest";
    CHECK(RegisterClassW(&type) != 0);
    HWND window = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  type.hInstance, nullptr);
    CHECK(window != nullptr);
    if (!window)
        return;
    auto send = [window](UINT message, WPARAM wParam, LPARAM lParam) { SendMessageW(window, message, wParam, lParam); };

    send(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    CHECK(!sessionWatch.ending()); // asked, not decided
    send(WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    CHECK(!sessionWatch.ending());
    send(WM_QUERYENDSESSION, 0, 0); // a shutdown, cancelled by another program
    send(WM_ENDSESSION, FALSE, 0);
    CHECK(!sessionWatch.ending());

    send(WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP);
    send(WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
    CHECK(!sessionWatch.ending());

    send(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    send(WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    CHECK(sessionWatch.ending());
    DestroyWindow(window);
    UnregisterClassW(type.lpszClassName, type.hInstance);
}

int main() {
    sessionEnd();
    displayAwake();
    autostart();
    secrets();
    foldersAndClock();
    logFile();
    shellStartsAnInstaller();
    wayBack();
    supervision();
    std::printf("%s: %d failed\n", failures ? "FAILED" : "OK", failures);
    return failures ? 1 : 0;
}
