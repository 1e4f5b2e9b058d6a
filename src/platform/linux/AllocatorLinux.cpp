#include "Allocator.h"

#include <malloc.h>

namespace panoply::platform {

void boundHeapArenas() {
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024); // fixed: no longer raised by what is freed
}

} // namespace panoply::platform
