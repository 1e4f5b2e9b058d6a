#include "Allocator.h"

namespace panoply::platform {

// The Windows heap has no per-thread arenas that keep freed memory apart.
void boundHeapArenas() {}

} // namespace panoply::platform
