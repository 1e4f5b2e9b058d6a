/*
 * Holds the single shared instance of each decoration's fields, built on first use.
 */
#include "Decoration.h"

namespace panoply::scene {

const ShadowFields& shadowFields() {
    static const ShadowFields fields;
    return fields;
}

const BorderFields& borderFields() {
    static const BorderFields fields;
    return fields;
}

} // namespace panoply::scene
