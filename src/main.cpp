// The program. Started by the Run key, the autostart entry or a person, it is the supervisor:
// it holds the one-per-session lock and runs itself again as the player, which it starts again
// after any end that is not an ordinary one. Only the player's process loads the player module
// (Qt, the graphics driver, the media and network libraries); the supervisor waits without them.
#include "Identity.h"
#include "Supervision.h"
#include "Supervisor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    // Answered before anything needs a display, so that an installed package can be checked
    // from a shell.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", panoply::identity::kVersion);
            return 0;
        }
    }
    // The player checks that the mark names its parent; a stray one makes it a supervisor there.
    if (const char* mark = std::getenv(panoply::platform::kSupervisorVariable); mark && *mark) {
        std::string why;
        if (const auto player = panoply::platform::loadPlayerModule(&why))
            return player(argc, argv);
        panoply::host::reportPlayerCannotStart(why);
        return 1; // a failed start: the supervisor's back-off applies
    }
    return panoply::host::runSupervisor();
}
