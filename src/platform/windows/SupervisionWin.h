#pragma once
// What the Windows side of the update needs of the supervision beyond Supervision.h.

#include <windows.h>

namespace panoply::platform {

// SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION: enough to wait for a
// process, end it and read when it started.
inline constexpr DWORD kHeldProcessRights = SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION;

// A handle of the caller's own to process `pid`, to close after use: for the supervisor, a copy
// of the one held since takeSupervisorMark (its id cannot have passed to another process);
// for any other, opened now. Null when it cannot be had.
HANDLE heldProcess(long pid, bool inheritable);

} // namespace panoply::platform
