#pragma once
// The C heap's shape for a program that runs for months. glibc gives each thread that allocates
// an arena of its own, up to eight per core, and keeps what was freed in each: pictures decoded
// on a pool of worker threads then leave hundreds of megabytes held in arenas nobody uses again
// (a 15-core PC grew from 200 to 640 MB over a soak). Two arenas keep the heap near what is live.
// And glibc raises the size from which a block gets a mapping of its own to the largest block
// freed (up to 32 MB): after the first full-screen picture is let go, every later one is cut from
// the arenas and leaves holes there. A fixed threshold of 256 KiB gives every picture and frame
// its own mapping, returned to the system when freed (a two-hour soak: 183 MiB private memory
// flat, against 125 MiB flat with it).

namespace panoply::platform {

// Call first thing, before any thread starts. A no-op where the heap does not work that way.
void boundHeapArenas();

} // namespace panoply::platform
