// Sets the display to another resolution as Windows' display settings do, through
// ChangeDisplaySettingsExW: the system then tells every top-level window (WM_DISPLAYCHANGE).
// usage: display_mode.exe WIDTH HEIGHT; exit status 0 when the mode was set.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: display_mode WIDTH HEIGHT\n");
        return 2;
    }
    DEVMODEW mode = {};
    mode.dmSize = sizeof mode;
    mode.dmPelsWidth = DWORD(std::atoi(argv[1]));
    mode.dmPelsHeight = DWORD(std::atoi(argv[2]));
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    const LONG result = ChangeDisplaySettingsExW(nullptr, &mode, nullptr, 0, nullptr);
    std::printf("ChangeDisplaySettingsExW %ldx%ld: %ld\n", long(mode.dmPelsWidth), long(mode.dmPelsHeight), result);
    return result == DISP_CHANGE_SUCCESSFUL ? 0 : 1;
}
