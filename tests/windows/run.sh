#!/usr/bin/env bash
# Builds the Windows platform layer and its test with mingw-w64 and runs it under wine in a
# throwaway wine prefix. Usage: run.sh <source root> <build folder>
set -euo pipefail
src="$1"
out="$2"
mkdir -p "$out"
CXX="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
WINE="${WINE:-/usr/lib/wine/wine64}"
"$CXX" -std=c++20 -O1 -Wall -Wextra -Werror -static \
  -I"$src/src/platform" -I"$src/src/lib" \
  "$src/tests/windows/test_platform_win.cpp" \
  "$src/src/platform/windows/AutostartWin.cpp" \
  "$src/src/platform/windows/KnownFoldersWin.cpp" \
  "$src/src/platform/windows/SecretProtectionWin.cpp" \
  "$src/src/platform/windows/ProcessClockWin.cpp" \
  "$src/src/platform/windows/ShellLaunchWin.cpp" \
  "$src/src/lib/LogFile.cpp" \
  -o "$out/test_platform_win.exe" \
  -ladvapi32 -lcrypt32 -lshell32 -lole32 -luuid
"$CXX" -std=c++20 -O1 -Wall -Wextra -Werror -static "$src/tests/windows/standin.cpp" \
  -o "$out/standin.exe"
prefix="$(mktemp -d)"
trap 'WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$WINE" wineboot --init >/dev/null 2>&1 || true
"$WINE" "$out/test_platform_win.exe"
