#pragma once
// The settings file's keys, each declared once: its name and how its stored value reads. The
// start, the panel, the content pipeline, the session and the store's protection of secrets take
// them from here, so that what one writes is what another reads.

#include <QLatin1String>

namespace panoply::stored {

// true or false; anything else reads as `fallback`.
struct FlagKey {
    QLatin1String name;
    bool fallback;
};
// An object, read by its own type's fromJson (anything else reads as absent).
struct ObjectKey {
    QLatin1String name;
};

// The screen's server, code, password and session token (`ScreenConfig`).
inline constexpr ObjectKey kConfig{QLatin1String("config")};
// The content last applied (`ContentConfig`): what the screen shows at the next start.
inline constexpr ObjectKey kLastConfig{QLatin1String("last_config")};
// The last content whose scene went live, while it is not the one under kLastConfig (a push
// whose scene could not be built, or not yet): what a start shows when that one cannot be built.
// Absent: the content under kLastConfig is the one that went live.
inline constexpr ObjectKey kLastLive{QLatin1String("last_live")};
// What the schedule knows of the clock: {"offset_ms": the server's clock minus this one at the
// last login, "content_arrived_at": when the stored scheduled content arrived, ms since the
// epoch on the corrected clock}. Absent: no offset, no arrival known.
inline constexpr ObjectKey kClock{QLatin1String("clock")};
// The operator's choice in the panel.
inline constexpr FlagKey kShowOfflineBadge{QLatin1String("show_offline_badge"), true};
// Whether the PC's proxy settings carry the program's traffic.
inline constexpr FlagKey kUseSystemProxy{QLatin1String("use_system_proxy"), true};
// The members of kConfig written in the platform's protected form.
inline constexpr QLatin1String kSecretMembers[] = {QLatin1String("password"), QLatin1String("screen_token")};

} // namespace panoply::stored
