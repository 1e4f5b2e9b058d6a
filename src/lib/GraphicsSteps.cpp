/*
 * Puts the steps in order and reads the asked one from the variable's text, with the standard
 * library alone.
 */
#include "GraphicsSteps.h"

#include <algorithm>
#include <cctype>

namespace panoply::host {

std::vector<std::string> graphicsLadderSteps(const std::string& asked) {
#ifdef _WIN32
    std::vector<std::string> steps{"d3d11", "opengl", "d3d11-warp"};
#else
    std::vector<std::string> steps{"opengl", "vulkan"};
#endif
    if (!asked.empty()) {
        // Removed before it is put first, so that no step is listed twice: asking for "vulkan"
        // gives "vulkan", "opengl" on Linux, and four steps on Windows.
        steps.erase(std::remove(steps.begin(), steps.end(), asked), steps.end());
        steps.insert(steps.begin(), asked);
    }
    return steps;
}

std::string graphicsStepAskedOf(std::string_view variable) {
    while (!variable.empty() && std::isspace(static_cast<unsigned char>(variable.front())))
        variable.remove_prefix(1);
    while (!variable.empty() && std::isspace(static_cast<unsigned char>(variable.back())))
        variable.remove_suffix(1);
    std::string v(variable);
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (v == "opengl" || v == "gl")
        return "opengl";
    if (v == "vulkan" || v == "d3d11")
        return v;
    // Anything else, "d3d11-warp" included, counts as nothing asked.
    return {};
}

} // namespace panoply::host
