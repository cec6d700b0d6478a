#!/usr/bin/env bash
# The French catalogues are current: lupdate over the sources changes
# nothing, and every message has a finished translation.
set -euo pipefail
lupdate=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
check() {
    local ts=$1
    shift
    cp "$src/data/locale/$ts" "$work/$ts"
    (cd "$src" && "$lupdate" -silent -locations none "$@" -ts "$work/$ts")
    if ! cmp -s "$src/data/locale/$ts" "$work/$ts"; then
        echo "data/locale/$ts is not current; run: cmake --build build --target update_translations" >&2
        diff "$src/data/locale/$ts" "$work/$ts" >&2 || true
        status=1
    fi
    if grep -q 'type="unfinished"\|type="vanished"\|type="obsolete"' "$src/data/locale/$ts"; then
        echo "data/locale/$ts has unfinished or vanished messages" >&2
        status=1
    fi
}
check duzodi_fr.ts core/texts.cpp core/messages.cpp splitter/runtexts.cpp
check kawoident_fr.ts core/producttexts.cpp
exit $status
