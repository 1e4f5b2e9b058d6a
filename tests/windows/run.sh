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

# The installer's side of the update contract: packaging/windows/panoply.nsi built with makensis
# around a stand-in program, then run as the program runs it.
if [[ -z "${MAKENSIS:-}" ]]; then
  echo "makensis missing: the installer test is not run (scripts/setup --tests installs nsis)"
  exit 0
fi
payload="$out/payload"
rm -rf "$payload" && mkdir -p "$payload"
cp "$out/standin.exe" "$payload/panoply.exe"
echo "release 1.2.3" > "$payload/data.txt"
"$MAKENSIS" -V2 -DVERSION=1.2.3 -DPAYLOAD="$payload" -DOUTFILE="$out/Panoply-1.2.3-setup.exe" \
  "$src/packaging/windows/panoply.nsi"
record="$out/relaunch.txt"
export STANDIN_OUT="Z:${record//\//\\}"
installed="$prefix/drive_c/users/$(id -un)/AppData/Local/Programs/Panoply"
fail() { echo "installer: $*" >&2; exit 1; }
install() {
  rm -f "$record" "$installed/data.txt"
  timeout 300 "$WINE" "$out/Panoply-1.2.3-setup.exe" "$@"
  # The relaunched program runs on after the installer: wait for every wine process.
  timeout 300 /usr/lib/wine/wineserver -w
  [[ "$(cat "$installed/data.txt" 2>/dev/null)" == "release 1.2.3" ]] || fail "$* installed nothing"
  [[ -f "$installed/uninstall.exe" ]] || fail "$* wrote no uninstaller"
  [[ "$(tr -d '\r' < "$installed/bundle-type")" == "nsis" ]] || fail "$* recorded no bundle type"
}
relaunched() { [[ -f "$record" ]] && iconv -f UTF-16LE -t UTF-8 "$record"; }

# Quiet, relaunched with the program's arguments as they were passed.
# (wine quotes each argument as the Windows rule needs: "a b" again, /x as it is.)
install /S /R /UPDATE /ARGS --screen "a b" /x
[[ "$(relaunched)" == *'\Panoply\panoply.exe" --screen "a b" /x' ]] || fail "quiet: relaunched as '$(relaunched)'"
# Passive: the progress window closes by itself and the program starts again.
install /P /R /UPDATE /ARGS
[[ "$(relaunched)" == *'\Panoply\panoply.exe" '* ]] || fail "passive: relaunched as '$(relaunched)'"
# Without /R nothing is started.
install /S /UPDATE /ARGS --screen x
[[ ! -f "$record" ]] || fail "started without /R: '$(relaunched)'"
echo "installer: quiet, passive and no-relaunch installs behave"
