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
  -I"$src/src/platform" -I"$src/src/platform/windows" -I"$src/src/lib" \
  "$src/tests/windows/test_platform_win.cpp" \
  "$src/src/platform/windows/AutostartWin.cpp" \
  "$src/src/platform/windows/KnownFoldersWin.cpp" \
  "$src/src/platform/windows/SecretProtectionWin.cpp" \
  "$src/src/platform/windows/ProcessClockWin.cpp" \
  "$src/src/platform/windows/ShellLaunchWin.cpp" \
  "$src/src/platform/windows/DisplayAwakeWin.cpp" \
  "$src/src/platform/windows/SupervisionWin.cpp" \
  "$src/src/platform/windows/SessionEndWin.cpp" \
  "$src/src/lib/LogFile.cpp" \
  -o "$out/test_platform_win.exe" \
  -ladvapi32 -lcrypt32 -lshell32 -lole32 -luuid -luser32
"$CXX" -std=c++20 -O1 -Wall -Wextra -Werror -static -municode -I"$src/src/platform" \
  "$src/tests/windows/standin.cpp" "$src/src/platform/windows/SupervisionWin.cpp" \
  "$src/src/platform/windows/KnownFoldersWin.cpp" -o "$out/standin.exe" -lshell32 -lole32 -luuid
# The way back's watcher, as the program's build makes it, beside the stand-in it starts again.
"$CXX" -std=c++20 -O1 -Wall -Wextra -Werror -static -municode -mwindows \
  "$src/src/windows/wayback_main.cpp" -o "$out/panoply-wayback.exe" -lshell32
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
bash "$src/packaging/windows/filelist.sh" "$payload" > "$out/uninstall.nsh"
"$MAKENSIS" -V2 -DVERSION=1.2.3 -DPAYLOAD="$payload" -DFILELIST="$out/uninstall.nsh" \
  -DOUTFILE="$out/Panoply-1.2.3-setup.exe" "$src/packaging/windows/panoply.nsi"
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

# The next release, to update to.
payload2="$out/payload2"
rm -rf "$payload2" && mkdir -p "$payload2"
cp "$out/standin.exe" "$payload2/panoply.exe"
echo "release 1.2.4" > "$payload2/data.txt"
"$MAKENSIS" -V2 -DVERSION=1.2.4 -DPAYLOAD="$payload2" -DFILELIST="$out/uninstall.nsh" \
  -DOUTFILE="$out/Panoply-1.2.4-setup.exe" "$src/packaging/windows/panoply.nsi"
win() { echo "Z:${1//\//\\}"; }
content() { tr -d '\r' < "$1" 2>/dev/null; }

# A file of the installed program in use: the update fails with its exit code, within moments,
# without a dialog; the old installation is whole and nothing of the new one is left about.
export STANDIN_OUT="$(win "$out/held.txt")"
rm -f "$out/held.txt"
"$WINE" "$installed/panoply.exe" hold "$(win "$installed/data.txt")" 60 &
holder=$!
for _ in $(seq 100); do [[ -f "$out/held.txt" ]] && break; sleep 0.2; done
[[ -f "$out/held.txt" ]] || fail "the stand-in did not take hold of data.txt"
set +e
timeout 120 "$WINE" "$out/Panoply-1.2.4-setup.exe" /S /UPDATE /ARGS
code=$?
set -e
[[ $code == 2 ]] || fail "an update over a file in use ended with $code, not 2"
[[ "$(content "$installed/data.txt")" == "release 1.2.3" ]] || fail "the failed update changed data.txt"
[[ -f "$installed/panoply.exe" && -f "$installed/uninstall.exe" ]] || fail "the failed update broke the installation"
[[ ! -e "$installed.new" && ! -e "$installed.old" ]] || fail "the failed update left its folders"
kill "$holder" 2>/dev/null || true
timeout 60 /usr/lib/wine/wineserver -k || true

# A program that does not end: named by /WAITPID, it is ended and the update goes through.
export STANDIN_OUT="$(win "$out/pid.txt")"
rm -f "$out/pid.txt"
"$WINE" "$installed/panoply.exe" run 600 &
for _ in $(seq 100); do [[ -s "$out/pid.txt" ]] && break; sleep 0.2; done
read -r pid start < <(iconv -f UTF-16LE -t UTF-8 "$out/pid.txt"; echo)
[[ -n "$pid" && -n "$start" ]] || fail "the stand-in did not start"
timeout 120 "$WINE" "$out/Panoply-1.2.4-setup.exe" /S /UPDATE /WAITPID="$pid" /WAITSTART="$start" /ARGS \
  || fail "the update over a running program failed"
[[ "$(content "$installed/data.txt")" == "release 1.2.4" ]] || fail "the update over a running program installed nothing"
timeout 120 /usr/lib/wine/wineserver -w || fail "the program named by /WAITPID still runs"

# The id named has passed to another process by the time the installer looks: one of another
# program, or the installed program started at another time, is left alone.
# (One started from $installed holds its files: that update fails, as any over a file in use.)
other="$out/other"
rm -rf "$other" && mkdir -p "$other" && cp "$out/standin.exe" "$other/panoply.exe"
for who in other installed; do
  rm -f "$out/pid.txt"
  if [[ $who == other ]]; then "$WINE" "$other/panoply.exe" run 600 & else "$WINE" "$installed/panoply.exe" run 600 & fi
  stranger=$!
  for _ in $(seq 100); do [[ -s "$out/pid.txt" ]] && break; sleep 0.2; done
  read -r pid start < <(iconv -f UTF-16LE -t UTF-8 "$out/pid.txt"; echo)
  [[ -n "$pid" && -n "$start" ]] || fail "the $who stand-in did not start"
  [[ $who == other ]] || start=$((start + 1))
  set +e
  timeout 120 "$WINE" "$out/Panoply-1.2.4-setup.exe" /S /UPDATE /WAITPID="$pid" /WAITSTART="$start" /ARGS
  code=$?
  set -e
  [[ $who == installed || $code == 0 ]] || fail "the update beside another program ended with $code"
  kill -0 "$stranger" 2>/dev/null || fail "the installer ended the $who process that had taken the id"
  kill "$stranger" 2>/dev/null || true
  timeout 60 /usr/lib/wine/wineserver -k || true
done

# A folder chosen for the program gets a folder of its own inside; the uninstaller removes what
# was installed and leaves everything else.
docs="$prefix/drive_c/users/$(id -un)/Documents"
mkdir -p "$docs" && echo mine > "$docs/keep.txt"
timeout 300 "$WINE" "$out/Panoply-1.2.3-setup.exe" /S "/D=$(win "$docs")" || fail "install into Documents failed"
timeout 300 /usr/lib/wine/wineserver -w
[[ "$(content "$docs/Panoply/data.txt")" == "release 1.2.3" ]] || fail "not installed into Documents\\Panoply"
echo theirs > "$docs/Panoply/notes.txt"
timeout 300 "$WINE" "$docs/Panoply/uninstall.exe" /S || fail "the uninstaller failed"
timeout 300 /usr/lib/wine/wineserver -w
for _ in $(seq 50); do [[ -e "$docs/Panoply/data.txt" ]] || break; sleep 0.2; done
[[ "$(content "$docs/keep.txt")" == "mine" ]] || fail "the uninstaller removed a file beside the program's folder"
[[ "$(content "$docs/Panoply/notes.txt")" == "theirs" ]] || fail "the uninstaller removed a file it did not install"
[[ ! -e "$docs/Panoply/data.txt" && ! -e "$docs/Panoply/panoply.exe" && ! -e "$docs/Panoply/uninstall.exe" ]] \
  || fail "the uninstaller left what it installed"
echo "installer: a file in use, a program that does not end, a chosen folder and the uninstaller behave"
