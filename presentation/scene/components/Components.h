#pragma once
// The built-in component kinds: one file each (its fields, its factory, its `ComponentKind`),
// registered in Builtins.cpp.

#include "Registry.h"

#include <memory>

namespace panoply::scene {

// Every component kind the player knows (one registry, shared, never changed).
std::shared_ptr<const ComponentRegistry> builtinComponents();

} // namespace panoply::scene
