#include "SingleInstance.h"

#include <windows.h>

#include <string>

namespace panoply::platform {

namespace {
class MutexLock : public InstanceLock {
public:
    explicit MutexLock(HANDLE h) : h_(h) {}
    ~MutexLock() override { CloseHandle(h_); }

private:
    HANDLE h_;
};
} // namespace

std::unique_ptr<InstanceLock> acquireInstanceLock(const std::string& name) {
    // "Local\": this logon session only, so that other users of the PC keep their own player.
    const std::wstring full = L"Local\\" + std::wstring(name.begin(), name.end()) + L".player";
    HANDLE h = CreateMutexW(nullptr, FALSE, full.c_str());
    if (!h)
        return std::make_unique<InstanceLock>();
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return nullptr;
    }
    return std::make_unique<MutexLock>(h);
}

} // namespace panoply::platform
