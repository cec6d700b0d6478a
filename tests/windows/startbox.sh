#!/usr/bin/env bash
# Usage: startbox.sh TREE BOXTEXT.exe
# The start-up errors of the Windows receiver where a user sees them, under
# Wine on a private Xvfb display, in a fresh Wine prefix: TREE is the
# unpacked zip, BOXTEXT.exe the helper that reads a message box's text.
#   - Started as a double-click starts it (wine start /wait /unix: its
#     standard error reaches nobody), without ZIVOVIVI and with a ZIVOVIVI
#     that has no lib\locale: the error shows in a message box with the text
#     of standard error, and the exit status is 1 once the box is closed.
#   - Standard error redirected to a file or a pipe: the text arrives there,
#     no box holds the receiver up, the exit status is 1.
#   - Started as a double-click starts it but headless (-platform
#     offscreen): no box either, the exit status is 1.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 TREE BOXTEXT.exe" >&2
    exit 2
fi
tree=$(cd "$1" && pwd)
boxtext=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
exe="$tree/bin/intel/win32/duzodi.exe"
caption='Corvane  Kalpa - Trace Receiver'
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64)
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver64 || command -v wineserver)

work=$(mktemp -d "${TMPDIR:-/tmp}/duzodi-startbox.XXXXXX")
xvfb_pid=
started_pid=
fail() {
    echo "start-up box test: $*" >&2
    exit 1
}
# Wine's programs see only this: the prefix and a home of the test's own
# (Wine links the prefix's Documents and Desktop to the home folder).
in_wine() {
    env -i PATH=/usr/bin:/bin HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=-all \
        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d" DISPLAY="$display" "$@"
}
cleanup() {
    local status=$?
    if [ -n "$started_pid" ] && kill -0 "$started_pid" 2>/dev/null; then
        kill "$started_pid" 2>/dev/null || true
    fi
    if [ -d "$work/prefix" ]; then
        in_wine "$wineserver" -k >/dev/null 2>&1 || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A path of the work folder as Wine's programs name it (drive Z: is /).
winpath() {
    local p=${1//\//\\}
    echo "Z:$p"
}

mkdir "$work/home"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=":$(head -n 1 "$work/display")"
in_wine "$wine" wineboot --init >/dev/null 2>&1 || true
[ -d "$work/prefix/drive_c/windows" ] || fail "wineboot made no prefix"

# double_click NAME EXPECTED [VARIABLE=VALUE...]
double_click() {
    local name=$1 expected=$2 status id text
    shift 2
    in_wine "$@" "$wine" start /wait /unix "$exe" </dev/null >"$work/$name.out" 2>"$work/$name.err" &
    started_pid=$!
    in_wine "$wine" "$boxtext" "$caption" "$(winpath "$work/$name.box")" 60 >/dev/null 2>&1 \
        || fail "$name: no message box \"$caption\" came"
    text=$(cat "$work/$name.box")
    [ "$text" = "$expected" ] || fail "$name: the box says \"$text\", expected \"$expected\""
    # Wine maps the X window a moment after the box exists.
    id=
    for ((i = 0; i < 100; i++)); do
        id=$(DISPLAY=$display xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | head -n 1 || true)
        [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] || fail "$name: the box has no visible window on $display"
    DISPLAY=$display xwininfo -id "$id" | grep -q 'Map State: IsViewable' || fail "$name: the box is not viewable"
    kill -0 "$started_pid" 2>/dev/null || fail "$name: the receiver ended while its box was open"
    DISPLAY=$display xdotool windowfocus --sync "$id" key Return
    for ((i = 0; i < 300; i++)); do
        kill -0 "$started_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$started_pid" 2>/dev/null && fail "$name: the receiver still runs after its box was closed"
    set +e
    wait "$started_pid"
    status=$?
    set -e
    started_pid=
    [ "$status" -eq 1 ] || fail "$name: exit status $status, expected 1"
    [ ! -s "$work/$name.out" ] && [ ! -s "$work/$name.err" ] \
        || fail "$name: texts reached the shell: $(cat "$work/$name.out" "$work/$name.err")"
    echo "start-up box test: $name: box \"$text\", status $status"
}

# redirected NAME EXPECTED [VARIABLE=VALUE...]: standard error to a file,
# then to a pipe; a box would keep the receiver running until timeout ends it.
redirected() {
    local name=$1 expected=$2 status
    shift 2
    set +e
    timeout 60 env -i PATH=/usr/bin:/bin HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=-all \
        DISPLAY="$display" "$@" "$wine" "$exe" </dev/null >/dev/null 2>"$work/$name.file"
    status=$?
    set -e
    [ "$status" -eq 1 ] || fail "$name, standard error to a file: exit status $status, expected 1"
    [ "$(cat "$work/$name.file")" = "$expected" ] || fail "$name, file: \"$(cat "$work/$name.file")\""
    set +e
    timeout 60 env -i PATH=/usr/bin:/bin HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=-all \
        DISPLAY="$display" "$@" "$wine" "$exe" </dev/null 2>&1 >/dev/null | cat >"$work/$name.pipe"
    status=${PIPESTATUS[0]}
    set -e
    [ "$status" -eq 1 ] || fail "$name, standard error to a pipe: exit status $status, expected 1"
    [ "$(cat "$work/$name.pipe")" = "$expected" ] || fail "$name, pipe: \"$(cat "$work/$name.pipe")\""
    [ -z "$(DISPLAY=$display xdotool search --name "^$caption\$" 2>/dev/null)" ] \
        || fail "$name: a box was left behind"
    echo "start-up box test: $name: standard error (file, pipe) \"$expected\", status 1, no box"
}

# headless NAME [VARIABLE=VALUE...]: started as a double-click starts it,
# but on the offscreen platform, as a service or a CI runner would: no box,
# which nobody could close; the exit status is 1 at once.
headless() {
    local name=$1 status
    shift
    set +e
    timeout 60 env -i PATH=/usr/bin:/bin HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=-all \
        DISPLAY="$display" "$@" "$wine" start /wait /unix "$exe" -platform offscreen \
        </dev/null >"$work/$name.out" 2>"$work/$name.err"
    status=$?
    set -e
    [ "$status" -eq 1 ] || fail "$name, headless: exit status $status, expected 1 (124: a box held it up)"
    [ -z "$(DISPLAY=$display xdotool search --name "^$caption\$" 2>/dev/null)" ] \
        || fail "$name, headless: a box was left behind"
    echo "start-up box test: $name, -platform offscreen: no box, status 1"
}

# Each error is followed by what value to give: the tree the program lies in.
hint="Set ZIVOVIVI to the receiver's installation folder, the one that holds lib\\locale: here ZIVOVIVI=$(winpath "$tree")"
unset_text="Fatal Error: please setup ZIVOVIVI environment variable.
$hint"
missing_text="Fatal Error: directory doesn't exist 'C:\\nowhere\\lib\\locale'
$hint"
double_click unset "$unset_text"
double_click empty "$unset_text" ZIVOVIVI=
double_click missing "$missing_text" 'ZIVOVIVI=C:\nowhere'
redirected unset "$unset_text"
redirected missing "$missing_text" 'ZIVOVIVI=C:\nowhere'
headless unset
headless missing 'ZIVOVIVI=C:\nowhere'
echo "start-up box test: passed"
