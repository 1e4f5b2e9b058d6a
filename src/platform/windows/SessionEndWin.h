#pragma once
// Whether the user's session or the system is ending, as the window messages tell it: Windows
// asks with WM_QUERYENDSESSION and decides with WM_ENDSESSION, whose wParam is FALSE when the
// end was cancelled (a program refused, the user went back). The Restart Manager closes one
// program with the same messages and ENDSESSION_CLOSEAPP: that is no end of the session.

#include <atomic>
#include <cstdint>

namespace panoply::platform {

class SessionEndWatch {
public:
    enum class Change { None, Asked, Ending, Cancelled };
    // Every window message of the process; a message goes to each top-level window, so only
    // the first of a kind is a change.
    Change onMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    bool ending() const { return ending_.load(); }

private:
    std::atomic<bool> asked_{false};
    std::atomic<bool> ending_{false};
};

} // namespace panoply::platform
