// The one place the built-in kinds are registered: each kind's file defines the function that
// gives its ComponentKind, and one line here adds it.

#include "Components.h"

namespace panoply::scene {

#define PANOPLY_KIND(kind)                                                                                   \
    do {                                                                                                     \
        const ComponentKind& kind();                                                                         \
        r->add(kind());                                                                                      \
    } while (false)

std::shared_ptr<const ComponentRegistry> builtinComponents() {
    static const auto registry = [] {
        auto r = std::make_shared<ComponentRegistry>();
        PANOPLY_KIND(textKind);
        PANOPLY_KIND(datetimeKind);
        PANOPLY_KIND(imageKind);
        PANOPLY_KIND(videoKind);
        PANOPLY_KIND(marqueeKind);
        PANOPLY_KIND(carouselKind);
        PANOPLY_KIND(floatingImagesKind);
        return std::shared_ptr<const ComponentRegistry>(r);
    }();
    return registry;
}

} // namespace panoply::scene
