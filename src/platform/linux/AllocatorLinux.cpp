#include "Allocator.h"

#include <malloc.h>

namespace panoply::platform {

void boundHeapArenas() {
    mallopt(M_ARENA_MAX, 2);
}

} // namespace panoply::platform
