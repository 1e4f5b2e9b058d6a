#pragma once
// The graphics ladder's steps in plain standard C++: the supervisor carries them from one start
// of the player to the next without loading Qt.

#include <string>
#include <string_view>
#include <vector>

namespace panoply::host {

// The steps, best first. An API asked for comes first, then the platform's own order: Windows
// "d3d11", "opengl", "d3d11-warp"; Linux "opengl", "vulkan".
std::vector<std::string> graphicsLadderSteps(const std::string& asked);
// What QSG_RHI_BACKEND asks for, as a step: "" when it names none we know.
std::string graphicsStepAskedOf(std::string_view variable);

} // namespace panoply::host
