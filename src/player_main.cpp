// The player module's one entry point, which the program calls in the process its supervisor
// started.
#include "HostApp.h"

#ifdef _WIN32
#define PANOPLY_PLAYER_ENTRY extern "C" __declspec(dllexport)
#else
#define PANOPLY_PLAYER_ENTRY extern "C" __attribute__((visibility("default")))
#endif

PANOPLY_PLAYER_ENTRY int panoply_player_main(int argc, char** argv) {
    return panoply::host::run(argc, argv);
}
