/*
 * Asks Windows for the user's application data folders and for the path of the running program. An
 * empty path tells the caller that the system gave no answer.
 */
#include "KnownFolders.h"

// windows.h first: the other Windows headers depend on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace panoply::platform {

namespace {
std::filesystem::path knownFolder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    std::filesystem::path out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw)) && raw)
        out = std::filesystem::path(raw);
    // Needed after a failed call as well; a null pointer is accepted.
    CoTaskMemFree(raw);
    return out;
}
} // namespace

std::filesystem::path roamingAppDataFolder() {
    return knownFolder(FOLDERID_RoamingAppData);
}
std::filesystem::path localAppDataFolder() {
    return knownFolder(FOLDERID_LocalAppData);
}

std::filesystem::path executablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0)
            return {};
        // A result equal to the buffer size means the path was cut off, so the buffer doubles,
        // from 260 to 520 characters and on, and the call is repeated.
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

} // namespace panoply::platform
