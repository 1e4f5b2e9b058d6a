#pragma once
// The decorations components share: a drop shadow (of a text's glyphs or of an image's box) and
// a border (of an image, and, with an opacity of its own, of a text box).

#include "Fields.h"

namespace panoply::scene {

// A drop shadow: of the glyphs (any object turns it on) or of an image's box.
struct ShadowFields : Fields {
    ColourField color{*this, "color", "#000000"};
    Number x{*this, "x", Unit::Short, 0};
    Number y{*this, "y", Unit::Short, 0};
    Number blur{*this, "blur", Unit::Short, 0.004, atLeast(0)};
};
// An outline drawn when `width` is above 0.
struct BorderFields : Fields {
    ColourField color{*this, "color", "#ffffff"};
    Number width{*this, "width", Unit::Short, 0, atLeast(0)};
};
const ShadowFields& shadowFields();
const BorderFields& borderFields();

} // namespace panoply::scene
