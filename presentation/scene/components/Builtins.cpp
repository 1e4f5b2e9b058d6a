// The one place the built-in kinds are registered.

#include "Components.h"

namespace panoply::scene {

// Maps each kind name to the function that mounts it, in a registry built on the first call and
// shared by later ones; the pointer is to const, so callers cannot add kinds through it.
std::shared_ptr<const ComponentRegistry> builtinComponents() {
    static const auto registry = [] {
        auto r = std::make_shared<ComponentRegistry>();
        r->add(QStringLiteral("text"), textComponent);
        r->add(QStringLiteral("datetime"), datetimeComponent);
        r->add(QStringLiteral("image"), imageComponent);
        r->add(QStringLiteral("video"), videoComponent);
        r->add(QStringLiteral("marquee"), marqueeComponent);
        r->add(QStringLiteral("carousel"), carouselComponent);
        r->add(QStringLiteral("floating_images"), floatingImagesComponent);
        return std::shared_ptr<const ComponentRegistry>(r);
    }();
    return registry;
}

} // namespace panoply::scene
