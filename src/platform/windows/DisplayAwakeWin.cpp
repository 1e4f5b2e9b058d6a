#include "DisplayAwake.h"

#include <windows.h>

#include <string>

namespace panoply::platform {

namespace {
class ExecutionState : public AwakeHold {
public:
    // ES_CONTINUOUS alone clears the display and system requests made earlier.
    ~ExecutionState() override { SetThreadExecutionState(ES_CONTINUOUS); }
};
} // namespace

std::unique_ptr<AwakeHold> keepDisplayAwake(const std::string&, const std::string&, std::string* whyNot) {
    if (SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) == 0) {
        if (whyNot)
            *whyNot = "SetThreadExecutionState failed (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    return std::make_unique<ExecutionState>();
}

bool setDisplayPower(bool on, std::string* whyNot) {
    // The monitor-power system command, as the power plan sends it: 2 asleep, -1 on.
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, on ? LPARAM(-1) : LPARAM(2),
                             SMTO_ABORTIFHUNG, 2000, &result)) {
        if (whyNot)
            *whyNot = "the monitor-power command was not taken (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    if (on) {
        // Some displays wake only on input: a move of no distance, and the display required.
        INPUT nudge{};
        nudge.type = INPUT_MOUSE;
        nudge.mi.dwFlags = MOUSEEVENTF_MOVE;
        SendInput(1, &nudge, sizeof nudge);
        SetThreadExecutionState(ES_DISPLAY_REQUIRED);
    }
    return true;
}

} // namespace panoply::platform
