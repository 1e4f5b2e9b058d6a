#pragma once
// The scene's background: a colour, a gradient, a picture cropped around a focus point, or a
// slideshow of cross-fading pictures. Always fills the window, beneath every component.

#include "Colour.h"
#include "SceneTypes.h"

namespace panoply::scene {

void mountBackground(const QJsonValue& background, const ContextPtr& ctx, MountDone done);

// A 512 x 512 texture holding a linear gradient; the square is stretched to the window.
// Colours are read strictly; if either is rejected, both stops become #000000 and #333333.
stage::TexturePtr gradientTexture(const QJsonValue& from, const QJsonValue& to, double angleDegrees);
QImage gradientImage(const Colour& from, const Colour& to, double angleDegrees);

} // namespace panoply::scene
