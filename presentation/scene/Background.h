#pragma once
// The scene's background: a colour, a gradient, a picture cropped around a focus point, or a
// slideshow of cross-fading pictures. Always fills the window, beneath every component.

#include "Colour.h"
#include "Fields.h"
#include "Rules.h"
#include "SceneTypes.h"

#include <QColor>

#include <array>

namespace panoply::scene {

struct GradientFields : Fields {
    ColourField from{*this, "from", "#000000", ColourField::Reading::Stops};
    ColourField to{*this, "to", "#333333", ColourField::Reading::Stops};
    Number angle{*this, "angle", Unit::Degrees, 135};
};
struct ImageBackgroundFields : Fields {
    MediaId media_id{*this, "media_id"};
    Object focus{*this, "focus", focusFields()};
};
struct SlideshowFields : Fields {
    MediaIdList media_ids{*this, "media_ids", MediaIdList::Nulls::Missing};
    Number interval{*this, "interval", Unit::Seconds, 10, between(2, kLongestHoldSeconds)};
};
const GradientFields& gradientFields();
const ImageBackgroundFields& imageBackgroundFields();
const SlideshowFields& slideshowFields();

// Any other `type` draws nothing.
struct BackgroundFields : Fields {
    Choice type{*this, "type", {"color", "gradient", "image", "slideshow"}, QString()};
    ColourField color{*this, "color", "#0a0a0f"};
    Object gradient{*this, "gradient", gradientFields()};
    Object image{*this, "image", imageBackgroundFields()};
    Object slideshow{*this, "slideshow", slideshowFields()};
};
const BackgroundFields& backgroundFields();

void mountBackground(const QJsonValue& background, const ContextPtr& ctx, MountDone done);

// A 512 x 512 texture holding a linear gradient; the square is stretched to the window.
// Colours are read strictly; if either is rejected (none: rejected), both stops become #000000
// and #333333.
stage::TexturePtr gradientTexture(const std::optional<Colour>& from, const std::optional<Colour>& to,
                                  double angleDegrees);
stage::TexturePtr gradientTexture(const QJsonValue& from, const QJsonValue& to, double angleDegrees);
QImage gradientImage(const Colour& from, const Colour& to, double angleDegrees);
// The same gradient's colours at the window's corners (top-left, top-right, bottom-left,
// bottom-right): the colour runs linearly between them, so two opaque stops are drawn as a quad
// of four coloured corners rather than a stretched picture.
std::array<QColor, 4> gradientCorners(const Colour& from, const Colour& to, double angleDegrees);

} // namespace panoply::scene
