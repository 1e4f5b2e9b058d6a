#pragma once
// One player per user session: the Run key, the Start-menu entry and an installer's relaunch
// could otherwise start two on the same settings, download folder and log file.

#include <memory>
#include <string>

namespace panoply::platform {

class InstanceLock {
public:
    virtual ~InstanceLock() = default;
};

// Held for as long as the returned object lives; null when another process of this user holds
// it. Windows: a named mutex in the session's namespace; elsewhere a lock file in the user's
// runtime folder (or the app-data folder where there is none), freed by the system when its
// holder dies. A lock that cannot be made at all is reported as held by this process: a screen
// is never kept dark for it.
std::unique_ptr<InstanceLock> acquireInstanceLock(const std::string& name);

} // namespace panoply::platform
