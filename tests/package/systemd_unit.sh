#!/usr/bin/env bash
# Usage: systemd_unit.sh UNIT [PROGRAM]
# The systemd unit of duzodi-headless (a template, one instance per port) as
# systemd-analyze verify reads it, for the instance duzodi-headless@7777:
# its ExecStart names PROGRAM (the installed duzodi-headless of a package
# root; a stand-in when none is given, since verify wants the program to
# exist), and it runs the receiver on the instance's port with status
# records, in its own state directory, as a dynamic user. Exits 77
# (skipped) where systemd-analyze is not installed.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 UNIT [PROGRAM]" >&2
    exit 2
fi
unit=$1
fail() {
    echo "systemd unit: $*" >&2
    exit 1
}
for line in 'ExecStart=/usr/bin/duzodi-headless -p %i -s $DUZODI_OPTIONS' 'DynamicUser=yes' \
    'StateDirectory=duzodi-headless/%i' 'WorkingDirectory=%S/duzodi-headless/%i' 'KillSignal=SIGTERM' \
    'WantedBy=multi-user.target'; do
    grep -qxF -- "$line" "$unit" || fail "$unit lacks $line"
done
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "systemd unit: systemd-analyze is not installed; not verified"
    exit 77
fi
work=$(mktemp -d)
[ -n "$work" ] && [ -d "$work" ] || fail "no temporary folder"
trap 'rm -rf "$work"' EXIT
program=${2:-}
if [ -z "$program" ]; then
    program=$work/duzodi-headless
    printf '#!/bin/sh\nexit 0\n' >"$program"
    chmod +x "$program"
fi
mkdir "$work/units"
sed "s|/usr/bin/duzodi-headless|$program|" "$unit" >"$work/units/duzodi-headless@.service"
# The manual page is checked with the packages, not here.
if ! systemd-analyze verify --man=no "$work/units/duzodi-headless@7777.service" >"$work/verify.out" 2>&1; then
    cat "$work/verify.out" >&2
    fail "systemd-analyze verify finds fault with $unit"
fi
if [ -s "$work/verify.out" ]; then
    cat "$work/verify.out" >&2
    fail "systemd-analyze verify warns about $unit"
fi
echo "systemd unit: $unit verified as duzodi-headless@7777.service"
