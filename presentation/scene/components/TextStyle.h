#pragma once
// The text style of a record: the fields "text", "datetime" and "marquee" share, and the style
// the stage's text node draws with.

#include "Decoration.h"
#include "Fields.h"
#include "SceneTypes.h"
#include "TextLayout.h"

namespace panoply::scene {

// The outline of the glyphs, drawn when `width` is above 0.
struct StrokeFields : Fields {
    ColourField color{*this, "color", "#000000", ColourField::Reading::Required, "stroke color"};
    Number width{*this, "width", Unit::Short, 0, atLeast(0)};
};
const StrokeFields& strokeFields();

struct TextStyleFields : Fields {
    Number font_size{*this, "font_size", Unit::Short, 0.03, atLeast(0)}; // at least 8 pixels
    Text font_family{*this, "font_family"};                              // empty: the default list
    ColourField color{*this, "color", "#ffffff", ColourField::Reading::Required};
    Weight weight{*this, "weight"};
    Choice align{*this, "align", {"left", "center", "right", "justify"}, "left"};
    Number line_height{*this, "line_height", Unit::FontSizes, 1.25, atLeast(0)};
    Object stroke{*this, "stroke", strokeFields()};
    Object shadow{*this, "shadow", shadowFields()};
};
const TextStyleFields& textStyleFields();

// Fails when `color` or `stroke.color` is not a colour.
Result<stage::TextStyle> buildTextStyle(const QJsonObject& record, const Metrics& m);

} // namespace panoply::scene
