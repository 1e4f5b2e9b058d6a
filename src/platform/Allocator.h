#pragma once
// The C heap's shape for a program that runs for months. glibc gives each thread that allocates
// an arena of its own, up to eight per core, and keeps what was freed in each: pictures decoded
// on a pool of worker threads then leave hundreds of megabytes held in arenas nobody uses again
// (a 15-core PC grew from 200 to 640 MB over a soak). Two arenas keep the heap near what is live.

namespace panoply::platform {

// Call first thing, before any thread starts. A no-op where the heap does not work that way.
void boundHeapArenas();

} // namespace panoply::platform
