#include "SessionEndWin.h"

#include <windows.h>

namespace panoply::platform {

SessionEndWatch::Change SessionEndWatch::onMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    const bool oneProgram = (lParam & ENDSESSION_CLOSEAPP) != 0;
    if (message == WM_QUERYENDSESSION && !oneProgram)
        return asked_.exchange(true) ? Change::None : Change::Asked;
    if (message != WM_ENDSESSION)
        return Change::None;
    if (!wParam) {
        // Cancelled: a close after this (taskkill, Alt+F4, the Restart Manager) is no end of the
        // session.
        const bool was = asked_.exchange(false);
        return ending_.exchange(false) || was ? Change::Cancelled : Change::None;
    }
    if (oneProgram)
        return Change::None;
    asked_ = false;
    return ending_.exchange(true) ? Change::None : Change::Ending;
}

} // namespace panoply::platform
