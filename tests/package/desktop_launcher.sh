#!/usr/bin/env bash
# Usage: desktop_launcher.sh SOURCE
# The menu's start of the receiver (packaging/duzodi-desktop.launcher, the
# desktop entry's Exec) in a tree of its own with a stand-in receiver: it
# runs the receiver in Duzodi of the user's documents, made on the first
# start, with ZIVOVIVI set to its tree unless given, and the arguments.
set -euo pipefail
src=$1
fail() {
    echo "desktop launcher: $*" >&2
    exit 1
}
work=$(mktemp -d)
[ -n "$work" ] && [ -d "$work" ] || fail "no temporary folder"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/bin" "$work/tools"
cp "$src/packaging/duzodi-desktop.launcher" "$work/tree/bin/duzodi-desktop"
chmod +x "$work/tree/bin/duzodi-desktop"
# The stand-in receiver notes where it ran, its ZIVOVIVI and its arguments.
printf '%s\n' '#!/bin/sh' "{ pwd; echo \"\$ZIVOVIVI\"; echo \"\$*\"; } >\"$work/ran\"" >"$work/tree/bin/duzodi"
chmod +x "$work/tree/bin/duzodi"
# xdg-user-dir as the case has it: the home folder where no documents folder
# is set, a folder of its own, or nothing at all.
printf '%s\n' '#!/bin/sh' 'case "$DOCUMENTS_CASE" in' 'home) echo "$HOME" ;;' 'own) echo "$HOME/Dokumente" ;;' \
    '*) exit 1 ;;' 'esac' >"$work/tools/xdg-user-dir"
chmod +x "$work/tools/xdg-user-dir"
tree=$(cd "$work/tree" && pwd)

# launch CASE [ZIVOVIVI]: the launcher as a menu starts it, from /, in the
# test's home folder (which it does not clear).
launch() {
    local zivovivi=${2:-}
    rm -f "$work/ran"
    (cd / && env -i PATH="$work/tools:/usr/bin:/bin" HOME="$work/home" DOCUMENTS_CASE="$1" \
        ${zivovivi:+ZIVOVIVI="$zivovivi"} "$work/tree/bin/duzodi-desktop" -s -p 7778) 2>"$work/err"
}
# fresh_home: an empty home folder of the test's own.
fresh_home() {
    rm -rf "$work/home"
    mkdir "$work/home"
}
check() { # FOLDER ZIVOVIVI
    [ -f "$work/ran" ] || fail "the receiver did not run: $(cat "$work/err")"
    [ "$(sed -n 1p "$work/ran")" = "$1" ] || fail "ran in $(sed -n 1p "$work/ran"), not $1"
    [ "$(sed -n 2p "$work/ran")" = "$2" ] || fail "ZIVOVIVI=$(sed -n 2p "$work/ran"), not $2"
    [ "$(sed -n 3p "$work/ran")" = "-s -p 7778" ] || fail "the arguments: $(sed -n 3p "$work/ran")"
}

fresh_home
launch home
check "$work/home/Documents/Duzodi" "$tree"
[ -s "$work/err" ] && fail "a first start said: $(cat "$work/err")"
fresh_home
launch own
check "$work/home/Dokumente/Duzodi" "$tree"
fresh_home
launch none /opt/elsewhere
check "$work/home/Documents/Duzodi" /opt/elsewhere
# The folder is there already, with the files of an earlier run: kept.
fresh_home
mkdir -p "$work/home/Documents/Duzodi"
echo kept >"$work/home/Documents/Duzodi/testing.rio"
launch home
check "$work/home/Documents/Duzodi" "$tree"
[ "$(cat "$work/home/Documents/Duzodi/testing.rio")" = kept ] || fail "an earlier run's file was touched"
# No folder can be made where a file has its name: the home folder, said.
fresh_home
mkdir -p "$work/home/Documents"
echo mine >"$work/home/Documents/Duzodi"
launch home
check "$work/home" "$tree"
grep -q "cannot make the folder '$work/home/Documents/Duzodi'" "$work/err" || fail "no word of the folder: $(cat "$work/err")"
[ "$(cat "$work/home/Documents/Duzodi")" = mine ] || fail "the file in the folder's place was touched"

# The desktop entry starts it, and names the window's class for the docks.
entry="$src/packaging/com.corvane.duzodi.desktop"
grep -qx 'Exec=/usr/lib/duzodi/bin/duzodi-desktop' "$entry" || fail "the desktop entry does not start duzodi-desktop"
grep -qx 'StartupWMClass=duzodi' "$entry" || fail "the desktop entry has no StartupWMClass=duzodi"
grep -q 'duzodi-desktop.launcher" "$app/usr/lib/duzodi/bin/duzodi-desktop"' "$src/scripts/package" \
    || fail "scripts/package does not install duzodi-desktop"
echo "desktop launcher: passed"
