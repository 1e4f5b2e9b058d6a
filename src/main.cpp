/*
 * Passes the arguments on and returns the host's status as exit code.
 */
#include "HostApp.h"

int main(int argc, char** argv) {
    return panoply::host::run(argc, argv);
}
