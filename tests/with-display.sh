#!/usr/bin/env bash
# Runs one test program under an X server of its own, so that tests can run side by side:
# Xvfb picks a free display and tells which (-displayfd), where `xvfb-run -a` can hand two
# tests the same one. The server and the test die with this script, whatever ends it.
#
#   with-display.sh PROGRAM [ARGS...]
#
# PANOPLY_TEST_XSERVER=dummy gives a screen that xrandr can set to another size (output DUMMY0,
# modes 1920x1080 and 1280x720) in place of Xvfb's fixed one.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/panoply-test.XXXXXX")
xpid=""
cleanup() {
    [[ -n "$xpid" ]] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

if [[ "${PANOPLY_TEST_XSERVER:-}" == dummy ]]; then
    # A screen whose size can change at run time (xrandr), which Xvfb's cannot: Xorg's dummy driver.
    setpriv --pdeathsig KILL Xorg -config "$(dirname "$0")/fixtures/xorg-dummy.conf" -displayfd 3 \
        -nolisten tcp -noreset -logfile "$dir/xorg.log" 3>"$dir/display" 2>"$dir/xvfb.log" &
else
    setpriv --pdeathsig KILL Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
        3>"$dir/display" 2>"$dir/xvfb.log" &
fi
xpid=$!
# The server writes the display number once it accepts connections.
for _ in $(seq 400); do
    [[ "$(tail -c1 "$dir/display" 2>/dev/null)" == "" && -s "$dir/display" ]] && break
    if ! kill -0 "$xpid" 2>/dev/null; then
        echo "with-display: the X server did not start:" >&2
        cat "$dir/xvfb.log" >&2
        exit 1
    fi
    sleep 0.05
done
[[ -s "$dir/display" ]] || { echo "with-display: the X server gave no display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")"
# A crashing test ends at once: QtTest would otherwise attach gdb for a stack, which can hang
# until the test's time runs out (the sanitizers print their own stacks).
export QTEST_DISABLE_STACK_DUMP=1
# A runtime folder of its own too (sockets and locks of the desktop libraries).
mkdir -m 700 "$dir/runtime"
export XDG_RUNTIME_DIR="$dir/runtime"

# The test in a process group of its own, so that what it starts (a player, a server, wine) goes
# with it; the sanitizer runtime (and what must load after it) goes to the test program only.
preload=()
[[ -n "${PANOPLY_TEST_PRELOAD:-}" ]] && preload=(env LD_PRELOAD="$PANOPLY_TEST_PRELOAD")
setsid setpriv --pdeathsig KILL "${preload[@]}" "$@" &
child=$!
trap 'kill -- -"$child" 2>/dev/null; exit 143' TERM INT
wait "$child"
status=$?
kill -- -"$child" 2>/dev/null
exit "$status"
