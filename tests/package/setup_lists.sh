#!/usr/bin/env bash
# Usage: setup_lists.sh SOURCE
# scripts/setup installs for a plain run only what building and running
# need, and for the tests the rest on top; every apt-get of the scripts
# waits for the dpkg lock instead of failing while another apt holds it.
set -euo pipefail
src=$1
fail() {
    echo "setup lists: $*" >&2
    exit 1
}
run=$("$src/scripts/setup" --list)
tests=$("$src/scripts/setup" --tests --list)
for p in g++ cmake ninja-build qt6-base-dev qt6-l10n-tools netcat-openbsd socat; do
    grep -qx -- "$p" <<<"$run" || fail "a plain run lacks $p"
done
for p in clang libclang-rt-14-dev imagemagick xdotool xvfb xauth perl libx11-dev; do
    grep -qx -- "$p" <<<"$run" && fail "a plain run installs $p, which only the tests need"
    grep -qx -- "$p" <<<"$tests" || fail "the tests lack $p"
done
while read -r p; do
    grep -qx -- "$p" <<<"$tests" || fail "the tests' list lacks the run's $p"
done <<<"$run"
for script in setup package windows; do
    [ -f "$src/scripts/$script" ] || continue
    if grep -n 'apt-get ' "$src/scripts/$script" | grep -v '^[0-9]*: *#' | grep -v 'DPkg::Lock::Timeout'; then
        fail "scripts/$script runs apt-get without waiting for the dpkg lock"
    fi
done
echo "setup lists: passed"
