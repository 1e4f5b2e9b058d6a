#include "Autostart.h"

#include "KnownFolders.h"

#include <windows.h>

#include <vector>

namespace panoply::platform {

namespace {

const wchar_t* const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const kValueName = L"Panoply";

// Asks the system for the message text, trims the line break and full stop from its end and adds
// the number, so code 5 ends in "(os error 5)". For a code without a text, the number part is what
// remains.
std::string osError(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w = text ? text : L"";
    LocalFree(text);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.'))
        w.pop_back();
    // The first conversion measures, the second fills. The length is passed explicitly, so no
    // terminating zero is counted.
    std::string utf8(
        size_t(WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr)),
        '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), utf8.data(), int(utf8.size()), nullptr,
                        nullptr);
    return utf8 + " (os error " + std::to_string(code) + ")";
}

// What the system answers when the value, or the key path above it, does not exist.
bool notFound(LONG rc) {
    return rc == 2 || rc == 3 || rc == 15 || rc == 53 || rc == 67;
}

} // namespace

bool setAutostart(bool enable, std::string* why) {
    auto failed = [why](DWORD code) {
        if (why)
            *why = osError(code);
        return false;
    };
    HKEY key = nullptr;
    // Opened, never created.
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS) {
        if (!enable && notFound(rc))
            return true; // nothing to remove
        return failed(DWORD(rc));
    }
    bool done = true;
    if (enable) {
        const std::wstring exe = executablePath().wstring();
        if (exe.empty()) {
            done = failed(GetLastError());
        } else {
            const std::wstring data = L"\"" + exe + L"\"";
            rc = RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                DWORD((data.size() + 1) * sizeof(wchar_t)));
            if (rc != ERROR_SUCCESS)
                done = failed(DWORD(rc));
        }
    } else {
        rc = RegDeleteValueW(key, kValueName);
        if (rc != ERROR_SUCCESS && !notFound(rc))
            done = failed(DWORD(rc));
    }
    RegCloseKey(key);
    return done;
}

bool autostartEnabled() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    std::vector<BYTE> buffer(2048);
    DWORD type = 0;
    LONG rc;
    for (;;) {
        // Goes in as the capacity and comes back as the size needed, so it is set anew on each
        // pass.
        DWORD size = DWORD(buffer.size());
        rc = RegQueryValueExW(key, kValueName, nullptr, &type, buffer.data(), &size);
        if (rc != ERROR_MORE_DATA)
            break;
        buffer.resize(size);
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ);
}

} // namespace panoply::platform
