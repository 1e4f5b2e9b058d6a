#pragma once
// The platform's per-user secret protection (Windows: DPAPI for the current user). Plain
// standard C++ so the Windows side needs nothing but Win32.

#include <optional>
#include <string>

namespace panoply::platform {

std::optional<std::string> protectForUser(const std::string& plain);
std::optional<std::string> unprotectForUser(const std::string& sealed);

} // namespace panoply::platform
