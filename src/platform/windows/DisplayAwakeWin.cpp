/*
 * Keeps the display and the system awake until the returned object is destroyed. Windows ties the
 * request to the calling thread, so the object must be destroyed on the thread that made it.
 */
#include "DisplayAwake.h"

#include <windows.h>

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

} // namespace panoply::platform
