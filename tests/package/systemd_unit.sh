#!/usr/bin/env bash
# Usage: systemd_unit.sh UNIT [PROGRAM]
# The systemd unit of duzodi-headless (a template, one instance per port) as
# systemd-analyze verify reads it, for the instance duzodi-headless@7777:
# its ExecStart names PROGRAM (the installed duzodi-headless of a package
# root; a stand-in when none is given, since verify wants the program to
# exist), and it runs the receiver on the instance's port with status
# records, in its own state directory, as a dynamic user; it tells systemd
# when it is ready (Type=notify), waits between restarts and gives up after
# a few quick failures (a port taken, a bad option), and systemd-analyze
# security rates its exposure 2.5 or lower. Exits 77 (skipped) where
# systemd-analyze is not installed.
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
    'Type=notify' 'RestartSec=5' 'StartLimitIntervalSec=60' 'StartLimitBurst=3' \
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
# The exposure systemd rates the unit with (0 to 10, lower is better),
# read from the unit file alone.
if ! systemd-analyze security --offline=true --no-pager "$work/units/duzodi-headless@7777.service" \
    >"$work/security.out" 2>&1; then
    cat "$work/security.out" >&2
    fail "systemd-analyze security cannot rate $unit"
fi
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.out")
[ -n "$exposure" ] || fail "systemd-analyze security gave no exposure: $(tail -n 3 "$work/security.out")"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' || fail "$unit: exposure $exposure, above 2.5"
echo "systemd unit: $unit verified as duzodi-headless@7777.service, exposure $exposure"
