#!/usr/bin/env bash
# Usage: run.sh SOURCE_DIR
# Builds the Debian packages (scripts/package), installs them with apt-get
# into a fresh Debian 12 root made by debootstrap, and there checks that
# the receiver runs: the usage with status 1, the version, a headless
# one-shot receiver on a port the system picks that writes a client's
# lines, and an outside CMake project (and a pkg-config build) against the
# installed library. duzodi-headless is installed beside the others there,
# and alone into a second fresh root, where it must add fewer than 30
# packages and give the same texts, files and records byte for byte.
#
# Last, the headless root gets systemd and is booted with systemd-nspawn,
# where the service runs with the README's drop-in, takes lines, stops, and
# gives up on a port it may not bind; where the machine cannot boot a
# container that is said, and skipped.
#
# Needs root (debootstrap, chroot); exits 77 (skipped) otherwise. The bare
# root is cached as a tarball in DUZODI_PACKAGE_CACHE (/var/cache/duzodi),
# with the downloaded .deb files, so a second run takes a few minutes.
# Nothing is mounted into the root: debootstrap makes its own device nodes
# in it, and the host's /dev, /proc and /sys stay out.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 SOURCE_DIR" >&2
    exit 2
fi
src=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "package test: needs root for debootstrap and chroot; skipped"
    exit 77
fi

fail() {
    echo "package test: $*" >&2
    exit 1
}
step() {
    echo "== $(date +%T) $*"
}

for p in debootstrap tar systemd-container; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        step "installing $p"
        env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -q
        env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
            --no-install-recommends "$p"
    fi
done

# The Debian mirror this machine installs from.
mirror() {
    local f uri
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri=$(awk '/^URIs:/ { print $2; exit }' "$f")
        if [ -n "$uri" ] && grep -q '^Suites:.*bookworm' "$f"; then
            echo "$uri"
            return
        fi
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        uri=$(awk '$1 == "deb" && $0 ~ / bookworm / { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' "$f")
        if [ -n "$uri" ]; then
            echo "$uri"
            return
        fi
    done
}

work=$(mktemp -d /var/tmp/duzodi-package.XXXXXX)
root="$work/root"
receiver_pid=

mounted_below() {
    findmnt -rn -o TARGET | awk -v d="$work" 'index($0, d "/") == 1 || $0 == d' | grep -q .
}
cleanup() {
    local status=$?
    if [ -n "$receiver_pid" ] && kill -0 "$receiver_pid" 2>/dev/null; then
        kill "$receiver_pid" 2>/dev/null || true
        wait "$receiver_pid" 2>/dev/null || true
    fi
    # The work folder is removed only when nothing is mounted anywhere in it.
    if mounted_below; then
        echo "package test: something is mounted below $work; left in place" >&2
        findmnt -R "$work" >&2 || true
        status=1
    else
        rm -rf --one-file-system "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step "building the packages"
debs=$("$src/scripts/package")
for name in duzodi duzodi-headless libqautil0 libqautil-dev; do
    grep -q "/${name}_[^/]*_amd64\.deb$" <<<"$debs" || fail "scripts/package made no $name package"
done

cache=${DUZODI_PACKAGE_CACHE:-/var/cache/duzodi}
tarball="$cache/bookworm-minbase.tar"
mkdir -p "$cache/archives"
if [ ! -s "$tarball" ]; then
    url=$(mirror)
    [ -n "$url" ] || fail "no bookworm mirror in /etc/apt/sources.list(.d)"
    step "debootstrap --variant=minbase bookworm from $url (cached in $tarball)"
    debootstrap --variant=minbase bookworm "$work/bootstrap" "$url" >"$work/debootstrap.log" 2>&1 \
        || { tail -n 30 "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
    mounted_below && fail "debootstrap left something mounted"
    tar --numeric-owner -C "$work/bootstrap" -cf "$tarball.part" .
    mv "$tarball.part" "$tarball"
    rm -rf --one-file-system "$work/bootstrap"
fi

step "a fresh root from $tarball"
mkdir "$root"
tar --numeric-owner -C "$root" -xpf "$tarball"
[ -c "$root/dev/null" ] || fail "the root has no /dev/null of its own"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/debs"
while read -r deb; do
    cp "$deb" "$root/tmp/debs/"
done <<<"$debs"
cp "$cache/archives/"*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true

# Commands inside a root run with a clean environment: no display, so the
# receiver runs headless.
in_chroot() {
    local dir=$1
    shift
    chroot "$dir" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
in_root() {
    in_chroot "$root" "$@"
}

# trace_session DIR COMMAND NAME: a headless one-shot receiver (COMMAND -p 0
# -o -s) in DIR's /tmp/NAME, on a port the system picks; one client sends
# two blocks and noise. Its standard output and error go to $work/NAME.out
# and .err; the port it named to $work/NAME.port.
trace_session() {
    local dir=$1 command=$2 name=$3 port= i status
    mkdir "$dir/tmp/$name"
    timeout 60 chroot "$dir" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
        sh -c "cd /tmp/$name && exec $command -p 0 -o -s" >"$work/$name.out" 2>"$work/$name.err" &
    receiver_pid=$!
    for ((i = 0; i < 200; i++)); do
        port=$(sed -n 's/^Ready on port \([0-9]*\) \[ASCII ^ is delimiter\]$/\1/p' "$work/$name.out" | head -n 1)
        [ -n "$port" ] && break
        kill -0 "$receiver_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$port" ] || fail "$command told no port; stdout: $(cat "$work/$name.out"); stderr: $(cat "$work/$name.err")"
    [ "$port" -gt 0 ] || fail "$command says it is ready on port $port"
    echo "$port" >"$work/$name.port"
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'noise^R1 packaged test\nAC traced call\n^dropped^CO covered\n^' >&3
    exec 3>&-
    set +e
    wait "$receiver_pid"
    status=$?
    set -e
    receiver_pid=
    [ "$status" -eq 0 ] || fail "the one-shot $command ended with status $status; stderr: $(cat "$work/$name.err")"
    [ "$(cat "$dir/tmp/$name/testing.rio")" = "R1 packaged test" ] || fail "testing.rio: $(cat "$dir/tmp/$name/testing.rio")"
    [ "$(cat "$dir/tmp/$name/tracer.tdf")" = "AC traced call" ] || fail "tracer.tdf: $(cat "$dir/tmp/$name/tracer.tdf")"
    [ "$(cat "$dir/tmp/$name/orbancov.tio")" = "CO covered" ] || fail "orbancov.tio: $(cat "$dir/tmp/$name/orbancov.tio")"
    head -n 1 "$dir/tmp/$name/duzodi.log" | grep -qx '#1 blocks have been written into the RIO file' \
        || fail "duzodi.log: $(cat "$dir/tmp/$name/duzodi.log")"
    grep -qx 'Connected' "$work/$name.out" || fail "$command did not say Connected: $(cat "$work/$name.out")"
    [ "$(grep -c "^Ready on port $port " "$work/$name.out")" -eq 2 ] || fail "stdout: $(cat "$work/$name.out")"
    # Only the notice of the noise, which stood outside any block, and the
    # run's summary.
    [ "$(head -n 1 "$work/$name.err")" = "duzodi: a client sent 12 bytes outside any block, which were ignored; blocks begin and end with the delimiter, ASCII ^ (94)" ] \
        && [ "$(wc -l <"$work/$name.err")" -eq 2 ] \
        && tail -n 1 "$work/$name.err" | grep -q '^duzodi: run summary: lines written: 3 (testing.rio 1, orbancov.tio 1, tracer.tdf 1); lines lost: 0; bytes: 59; duration: [0-9.]* s$' \
        || fail "$command wrote to standard error: $(cat "$work/$name.err")"
    return 0
}

# run_command DIR NAME COMMAND...: runs COMMAND in DIR; its standard output,
# error and exit status go to $work/NAME.out, .err and .status.
run_command() {
    local dir=$1 name=$2 status
    shift 2
    set +e
    in_chroot "$dir" "$@" >"$work/$name.out" 2>"$work/$name.err"
    status=$?
    set -e
    echo "$status" >"$work/$name.status"
}

step "apt-get install of the packages"
in_root apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get update failed"; }
debs_in_root=()
for deb in "$root"/tmp/debs/*.deb; do
    debs_in_root+=("/tmp/debs/$(basename "$deb")")
done
in_root apt-get install -y -q --no-install-recommends "${debs_in_root[@]}" cmake make g++ pkg-config >>"$work/apt.log" 2>&1 \
    || { tail -n 40 "$work/apt.log" >&2; fail "apt-get install of the packages failed"; }
cp -n "$root/var/cache/apt/archives/"*.deb "$cache/archives/" 2>/dev/null || true
rm -f "$cache/archives/"duzodi_*.deb "$cache/archives/"libqautil*.deb

step "the README's install commands in the root"
# Its block after "<!-- run: install -->" as written, from a clone's root
# that holds the packages in build/ (scripts/package ran above); the root
# is root's own, so sudo only runs the command.
awk '$0 == "<!-- run: install -->" { found = 1; next }
     found && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$src/README.md" | grep -v '^scripts/package' >"$work/readme-install.sh"
grep -q '^sudo apt install ' "$work/readme-install.sh" || fail "the README's install block has no apt install"
mkdir -p "$root/tmp/readme/build"
cp "$root"/tmp/debs/*.deb "$root/tmp/readme/build/"
cp "$work/readme-install.sh" "$root/tmp/readme/install.sh"
printf '#!/bin/sh\nexec "$@"\n' >"$root/usr/local/bin/sudo"
chmod +x "$root/usr/local/bin/sudo"
in_root sh -ec 'cd /tmp/readme && . ./install.sh' >"$work/readme-install.log" 2>&1 \
    || { tail -n 20 "$work/readme-install.log" >&2; fail "the README's install commands failed"; }
rm -f "$root/usr/local/bin/sudo"

step "the installed files"
for f in /usr/bin/duzodi-headless /usr/lib/duzodi-headless/bin/duzodi-headless \
    /usr/share/man/man1/duzodi-headless.1.gz \
    /usr/bin/duzodi /usr/lib/duzodi/bin/duzodi /usr/lib/duzodi/bin/duzodi-desktop /usr/lib/duzodi/lib/locale/duzodi_fr.qm \
    /usr/lib/duzodi/lib/locale/kawoident_fr.qm /usr/lib/duzodi/lib/pixmap/duzodi_skin_1.png \
    /usr/lib/duzodi/lib/pixmap/duzodi_kalpa_logo.png /usr/share/applications/com.corvane.duzodi.desktop \
    /usr/share/metainfo/com.corvane.duzodi.metainfo.xml /usr/share/man/man1/duzodi.1.gz \
    /usr/share/icons/hicolor/32x32/apps/duzodi.png /usr/share/icons/hicolor/48x48/apps/duzodi.png \
    /usr/share/icons/hicolor/128x128/apps/duzodi.png /usr/share/icons/hicolor/256x256/apps/duzodi.png \
    /usr/lib/x86_64-linux-gnu/libQAUtil.so.0 /usr/lib/x86_64-linux-gnu/libQAUtil.so \
    /usr/include/QAUtil/qainstall.h /usr/include/QAUtil/qafileutil.h /usr/include/QAUtil/qautil_export.h \
    /usr/lib/x86_64-linux-gnu/cmake/QAUtil/QAUtilConfig.cmake /usr/lib/x86_64-linux-gnu/pkgconfig/qautil.pc; do
    [ -e "$root$f" ] || fail "not installed: $f"
done
in_root ldd /usr/lib/duzodi/bin/duzodi >"$work/ldd.txt"
cat "$work/ldd.txt"
grep -q 'not found' "$work/ldd.txt" && fail "the receiver misses libraries"
# /lib is /usr/lib on Debian 12; ldd may name either.
grep -Eq 'libQAUtil\.so\.0 => (/usr)?/lib/x86_64-linux-gnu/libQAUtil\.so\.0 ' "$work/ldd.txt" \
    || fail "the receiver does not load /usr/lib/x86_64-linux-gnu/libQAUtil.so.0"

step "duzodi --help"
set +e
in_root duzodi --help >"$work/help.out" 2>"$work/help.err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "duzodi --help: status $status, expected 1; stderr: $(cat "$work/help.err")"
grep -q '^Usage: duzodi \[options\] \[files\]$' "$work/help.out" || fail "duzodi --help printed no usage: $(cat "$work/help.out")"
grep -q '^      tracer.tdf for Runtime Tracing datas$' "$work/help.out" || fail "the usage lacks the file names"
[ -s "$work/help.err" ] && fail "duzodi --help wrote to standard error: $(cat "$work/help.err")"

step "the launcher's ZIVOVIVI, and the French texts"
# Empty counts as unset; a tree named by the caller is kept, and the
# receiver's own rule names what is missing there.
set +e
in_root ZIVOVIVI= LANG=fr_FR.UTF-8 duzodi -h >"$work/help-fr.out" 2>"$work/help-fr.err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "duzodi -h with ZIVOVIVI empty: status $status; $(cat "$work/help-fr.err")"
grep -q '^Utilisation : duzodi \[options\] \[fichiers\]$' "$work/help-fr.out" \
    || fail "no French usage: $(cat "$work/help-fr.out")"
# The usage needs no tree; a run does, and the error says which to give.
set +e
in_root ZIVOVIVI=/nowhere duzodi -h >"$work/elsewhere-help.out" 2>"$work/elsewhere-help.err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "duzodi -h with ZIVOVIVI=/nowhere: status $status"
grep -q '^Usage: duzodi \[options\] \[files\]$' "$work/elsewhere-help.out" \
    || fail "duzodi -h with ZIVOVIVI=/nowhere printed no usage: $(cat "$work/elsewhere-help.out")"
[ -s "$work/elsewhere-help.err" ] && fail "duzodi -h with ZIVOVIVI=/nowhere: $(cat "$work/elsewhere-help.err")"
set +e
in_root ZIVOVIVI=/nowhere duzodi -o >"$work/elsewhere.out" 2>"$work/elsewhere.err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "duzodi with ZIVOVIVI=/nowhere: status $status"
[ "$(cat "$work/elsewhere.err")" = "Fatal Error: directory doesn't exist '/nowhere/lib/locale'
Set ZIVOVIVI to the receiver's installation folder, the one that holds lib/locale: here ZIVOVIVI=/usr/lib/duzodi" ] \
    || fail "duzodi with ZIVOVIVI=/nowhere: $(cat "$work/elsewhere.err")"

step "the menu's start: the receiver in ~/Documents/Duzodi, made on the first start"
set +e
in_root env HOME=/tmp/desktop-home /usr/lib/duzodi/bin/duzodi-desktop --version \
    >"$work/desktop.out" 2>"$work/desktop.err"
status=$?
set -e
[ "$status" -eq 0 ] || fail "duzodi-desktop --version: status $status; $(cat "$work/desktop.err")"
[ -d "$root/tmp/desktop-home/Documents/Duzodi" ] || fail "duzodi-desktop made no ~/Documents/Duzodi"
grep -q '^duzodi ' "$work/desktop.out" || fail "duzodi-desktop --version printed: $(cat "$work/desktop.out")"

step "duzodi --version"
run_command "$root" version duzodi --version
version=$(basename "$(grep '/duzodi_[^/]*_amd64\.deb$' <<<"$debs")" | cut -d_ -f2)
[ "$(cat "$work/version.status")" -eq 0 ] || fail "duzodi --version: status $(cat "$work/version.status")"
[ "$(cat "$work/version.out")" = "duzodi $version" ] || fail "duzodi --version printed: $(cat "$work/version.out")"
[ -s "$work/version.err" ] && fail "duzodi --version wrote to standard error: $(cat "$work/version.err")"

step "a headless one-shot receiver on a port the system picks"
trace_session "$root" duzodi run
step "duzodi-headless installed beside duzodi"
trace_session "$root" duzodi-headless run-beside

step "an outside CMake project against the installed library"
cp -r "$here/../../qautil/autotests/outside" "$root/tmp/outside"
in_root sh -c 'cmake -S /tmp/outside -B /tmp/outside/build >/tmp/outside.log 2>&1 &&
    cmake --build /tmp/outside/build >>/tmp/outside.log 2>&1 && /tmp/outside/build/qautil_outside' \
    || { cat "$root/tmp/outside.log" >&2; fail "the outside CMake project failed"; }
in_root sh -c 'c++ -std=c++17 -o /tmp/outside/pc /tmp/outside/main.cpp $(pkg-config --cflags --libs qautil) &&
    /tmp/outside/pc' || fail "the pkg-config build against the installed library failed"

step "duzodi-headless alone in a fresh minimal root"
hroot="$work/headless-root"
mkdir "$hroot"
tar --numeric-owner -C "$hroot" -xpf "$tarball"
cp /etc/resolv.conf "$hroot/etc/resolv.conf"
mkdir -p "$hroot/tmp/debs"
headless_deb=$(grep '/duzodi-headless_[^/]*_amd64\.deb$' <<<"$debs")
cp "$headless_deb" "$hroot/tmp/debs/"
cp "$cache/archives/"*.deb "$hroot/var/cache/apt/archives/" 2>/dev/null || true
in_chroot "$hroot" dpkg-query -W -f='${binary:Package}\n' | sort >"$work/before.txt"
in_chroot "$hroot" apt-get update -q >"$work/apt-headless.log" 2>&1 \
    || { cat "$work/apt-headless.log" >&2; fail "apt-get update failed in the headless root"; }

# What each way of installing adds to a minimal Debian 12 root, as apt
# reckons it before installing (the figures the README gives): packages,
# the package itself included, and disk space.
for deb in $(grep -E '/(duzodi|libqautil0|libqautil-dev)_[^/]*_amd64\.deb$' <<<"$debs"); do
    cp "$deb" "$hroot/tmp/debs/"
done
figures() {
    local label=$1 out
    shift
    out=$(in_chroot "$hroot" apt-get install --no-install-recommends --assume-no "$@" 2>&1 || true)
    local count size
    count=$(sed -n 's/^[0-9]* upgraded, \([0-9]*\) newly installed.*/\1/p' <<<"$out")
    size=$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used\.$/\1/p' <<<"$out")
    [ -n "$count" ] && [ -n "$size" ] || fail "apt gave no figures for $label: $(tail -n 5 <<<"$out")"
    echo "package figures: $label adds $count packages and $size"
}
d=/tmp/debs
figures "duzodi with libqautil0" "$d/$(basename "$(grep '/duzodi_[^/]*_amd64\.deb$' <<<"$debs")")" \
    "$d/$(basename "$(grep '/libqautil0_[^/]*_amd64\.deb$' <<<"$debs")")"
figures "duzodi-headless" "$d/$(basename "$(grep '/duzodi-headless_[^/]*_amd64\.deb$' <<<"$debs")")"
figures "libqautil-dev with libqautil0" "$d/$(basename "$(grep '/libqautil-dev_[^/]*_amd64\.deb$' <<<"$debs")")" \
    "$d/$(basename "$(grep '/libqautil0_[^/]*_amd64\.deb$' <<<"$debs")")"


in_chroot "$hroot" apt-get install -y -q --no-install-recommends "/tmp/debs/$(basename "$headless_deb")" \
    >>"$work/apt-headless.log" 2>&1 \
    || { tail -n 40 "$work/apt-headless.log" >&2; fail "apt-get install of duzodi-headless failed"; }
cp -n "$hroot/var/cache/apt/archives/"*.deb "$cache/archives/" 2>/dev/null || true
rm -f "$cache/archives/"duzodi*.deb "$cache/archives/"libqautil*.deb
in_chroot "$hroot" dpkg-query -W -f='${binary:Package}\n' | sort >"$work/after.txt"
comm -13 "$work/before.txt" "$work/after.txt" >"$work/added.txt"
added=$(wc -l <"$work/added.txt")
echo "duzodi-headless added $added packages to the minimal root: $(tr '\n' ' ' <"$work/added.txt")"
[ "$added" -lt 30 ] || fail "duzodi-headless added $added packages, 30 or more"
grep -E '^(libqt6gui|libqt6widgets|libx11|libxcb|libgl1|libglx|libegl|libllvm|libqautil)' "$work/added.txt" \
    && fail "duzodi-headless pulled in window or library packages"
grep 'additional disk space' "$work/apt-headless.log" || true
for f in /usr/bin/duzodi-headless /usr/lib/duzodi-headless/bin/duzodi-headless \
    /usr/lib/duzodi-headless/lib/locale/duzodi_fr.qm /usr/lib/duzodi-headless/lib/locale/kawoident_fr.qm \
    /usr/share/man/man1/duzodi-headless.1.gz; do
    [ -e "$hroot$f" ] || fail "not installed in the headless root: $f"
done
[ -e "$hroot/usr/lib/duzodi-headless/lib/pixmap" ] && fail "the headless tree holds the window's images"
[ -f "$hroot/lib/systemd/system/duzodi-headless@.service" ] || fail "not installed in the headless root: its systemd unit"
# The unit as systemd reads it, naming the program installed in that root
# (the minimal root has no systemd of its own); skipped without the tool.
set +e
bash "$here/systemd_unit.sh" "$hroot/lib/systemd/system/duzodi-headless@.service" \
    "$hroot/usr/bin/duzodi-headless"
status=$?
set -e
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || fail "the systemd unit of duzodi-headless does not verify"
in_chroot "$hroot" ldd /usr/lib/duzodi-headless/bin/duzodi-headless >"$work/ldd-headless.txt"
grep -q 'not found' "$work/ldd-headless.txt" && fail "duzodi-headless misses libraries: $(cat "$work/ldd-headless.txt")"
grep -Eq 'libQt6(Gui|Widgets)|libX11|libGL' "$work/ldd-headless.txt" && fail "duzodi-headless loads window libraries"

step "duzodi-headless gives the texts of duzodi without a display, byte for byte"
# name|arguments|environment: each runs as duzodi in the full root and as
# duzodi-headless here; standard output, error and exit status must agree.
while IFS='|' read -r name arguments environment; do
    # shellcheck disable=SC2086
    run_command "$root" "full-$name" $environment duzodi $arguments
    # shellcheck disable=SC2086
    run_command "$hroot" "headless-$name" $environment duzodi-headless $arguments
    for part in out err status; do
        cmp -s "$work/full-$name.$part" "$work/headless-$name.$part" \
            || fail "duzodi-headless $arguments ($environment): its $part differs from duzodi's:
$(diff "$work/full-$name.$part" "$work/headless-$name.$part" | head -n 20)"
    done
done <<'CASES'
help|--help|
help-fr|-h|ZIVOVIVI= LANG=fr_FR.UTF-8
version|-V|
nowhere|-h|ZIVOVIVI=/nowhere
option-error|-p 12ab|
option-error-fr|-d|LANG=fr_FR.UTF-8
port-range|-p 70000|
port-negative|-o -p -1|
CASES
[ "$(cat "$work/headless-version.out")" = "duzodi $version" ] \
    || fail "duzodi-headless -V: $(cat "$work/headless-version.out")"
[ "$(cat "$work/headless-port-range.err")" = "Failed to bind to port 70000
Out of range: a port is a number from 0 to 65535" ] \
    || fail "duzodi-headless -p 70000: $(cat "$work/headless-port-range.err")"
grep -q '^Utilisation : duzodi \[options\] \[fichiers\]$' "$work/headless-help-fr.out" \
    || fail "duzodi-headless gave no French usage: $(cat "$work/headless-help-fr.out")"

step "a trace session through duzodi-headless in the minimal root"
trace_session "$hroot" duzodi-headless run-headless
for f in testing.rio tracer.tdf orbancov.tio duzodi.log; do
    cmp "$root/tmp/run/$f" "$hroot/tmp/run-headless/$f" || fail "duzodi-headless wrote another $f than duzodi"
done
ls -A "$root/tmp/run" >"$work/files-full.txt"
ls -A "$hroot/tmp/run-headless" >"$work/files-headless.txt"
cmp -s "$work/files-full.txt" "$work/files-headless.txt" \
    || fail "duzodi-headless made other files: $(cat "$work/files-headless.txt")"
# The same standard output but for the port number the system chose.
sed "s/ $(cat "$work/run.port") / PORT /" "$work/run.out" >"$work/run.norm"
sed "s/ $(cat "$work/run-headless.port") / PORT /" "$work/run-headless.out" >"$work/run-headless.norm"
cmp "$work/run.norm" "$work/run-headless.norm" || fail "duzodi-headless said other texts: $(cat "$work/run-headless.out")"

step "the service booted in a container: the README's drop-in, lines, a stop, a port it may not bind"
# The headless root gets systemd and boots under systemd-nspawn, with a
# network of its own (loopback alone). A unit of the test's runs the
# README's service commands there, then powers the container off; the
# results stay in the root's /root/service-check.
in_chroot "$hroot" apt-get install -y -q --no-install-recommends systemd systemd-sysv dbus \
    >"$work/apt-systemd.log" 2>&1 || { tail -n 20 "$work/apt-systemd.log" >&2; fail "systemd did not install in the headless root"; }
mkdir -p "$hroot/etc/systemd/system/duzodi-headless@7777.service.d"
awk '$0 == "<!-- drop-in -->" { found = 1; next }
     found && /^```ini$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$src/README.md" >"$hroot/etc/systemd/system/duzodi-headless@7777.service.d/override.conf"
grep -q '^Environment=' "$hroot/etc/systemd/system/duzodi-headless@7777.service.d/override.conf" \
    || fail "the README gives no drop-in after <!-- drop-in -->"
cat >"$hroot/usr/local/bin/service-check" <<'CHECK'
#!/bin/bash
set -u
out=/root/service-check
mkdir -p "$out"
unit=duzodi-headless@7777
systemctl enable --now "$unit" >"$out/enable.log" 2>&1
systemctl restart "$unit" >>"$out/enable.log" 2>&1
systemctl show -p ActiveState --value "$unit" >"$out/active.txt"
systemctl show -p Environment --value "$unit" >"$out/environment.txt"
systemctl show -p StatusText --value "$unit" >"$out/status-ready.txt"
if exec 3<>/dev/tcp/127.0.0.1/7777; then
    printf '^R1 service test\nAC traced\n^' >&3
    exec 3>&-
fi
for i in $(seq 1 50); do
    grep -q 'lines written: 2' <<<"$(systemctl show -p StatusText --value "$unit")" && break
    sleep 0.1
done
systemctl show -p StatusText --value "$unit" >"$out/status-after.txt"
systemctl stop "$unit"
systemctl show -p ExecMainStatus --value "$unit" >"$out/exit-status.txt"
journalctl -u "$unit" --no-pager -o cat >"$out/journal.txt"
ls /var/lib/duzodi-headless/7777 >"$out/files.txt"
cp /var/lib/duzodi-headless/7777/testing.rio /var/lib/duzodi-headless/7777/tracer.tdf "$out/" 2>/dev/null
# Port 1 needs a capability the unit does not grant: each start fails,
# and after its tries the unit stays failed instead of spinning.
systemctl start duzodi-headless@1 >/dev/null 2>&1
sleep 20
systemctl show -p ActiveState -p Result -p NRestarts duzodi-headless@1 >"$out/refused.txt"
journalctl -u duzodi-headless@1 --no-pager -o cat >"$out/refused-journal.txt"
echo done >"$out/done"
systemctl poweroff --no-block
CHECK
chmod +x "$hroot/usr/local/bin/service-check"
cat >"$hroot/etc/systemd/system/service-check.service" <<'UNIT'
[Unit]
Description=the package test's service check
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/usr/local/bin/service-check
[Install]
WantedBy=multi-user.target
UNIT
mkdir -p "$hroot/etc/systemd/system/multi-user.target.wants"
ln -sf /etc/systemd/system/service-check.service "$hroot/etc/systemd/system/multi-user.target.wants/service-check.service"
set +e
timeout 300 systemd-nspawn -D "$hroot" -b --register=no --keep-unit --private-network \
    >"$work/nspawn.log" 2>&1 </dev/null
status=$?
set -e
checked="$hroot/root/service-check"
if [ ! -f "$checked/done" ]; then
    if grep -q 'Welcome to' "$work/nspawn.log"; then
        tail -n 30 "$work/nspawn.log" >&2
        fail "the container booted (status $status) but the service check did not finish"
    fi
    echo "package test: the service is not booted in a container here: systemd-nspawn could not boot the root (status $status): $(tail -n 3 "$work/nspawn.log")"
else
    [ "$(cat "$checked/active.txt")" = active ] || fail "the service did not start: $(cat "$checked/enable.log" "$checked/journal.txt")"
    grep -q 'DUZODI_OPTIONS=--listen 127.0.0.1' "$checked/environment.txt" \
        || fail "the README's drop-in did not give DUZODI_OPTIONS: $(cat "$checked/environment.txt")"
    [ "$(cat "$checked/status-ready.txt")" = "clients connected: 0; lines written: 0" ] \
        || fail "the service's status when ready: $(cat "$checked/status-ready.txt")"
    grep -q 'lines written: 2$' "$checked/status-after.txt" || fail "the service's status: $(cat "$checked/status-after.txt")"
    [ "$(cat "$checked/testing.rio")" = "R1 service test" ] || fail "the service's testing.rio: $(cat "$checked/testing.rio")"
    [ "$(cat "$checked/tracer.tdf")" = "AC traced" ] || fail "the service's tracer.tdf: $(cat "$checked/tracer.tdf")"
    grep -qx 'duzodi.log' "$checked/files.txt" || fail "the service wrote no status records: $(cat "$checked/files.txt")"
    [ "$(cat "$checked/exit-status.txt")" = 0 ] || fail "the stopped service's status: $(cat "$checked/exit-status.txt")"
    grep -q '^Ready on port 7777 \[ASCII ^ is delimiter\]$' "$checked/journal.txt" \
        && grep -q '^duzodi: run summary: lines written: 2 (testing.rio 1, tracer.tdf 1); ' "$checked/journal.txt" \
        && grep -q '^duzodi: ended by SIGTERM: lines written: 2$' "$checked/journal.txt" \
        || fail "the service's journal: $(cat "$checked/journal.txt")"
    grep -qx 'ActiveState=failed' "$checked/refused.txt" && grep -Eqx 'Result=(exit-code|start-limit-hit)' "$checked/refused.txt" \
        || fail "a port it may not bind: $(cat "$checked/refused.txt")"
    grep -q '^Permission denied: a port below 1024 needs administrator rights$' "$checked/refused-journal.txt" \
        || fail "a port it may not bind is not told: $(cat "$checked/refused-journal.txt")"
    starts=$(grep -c '^Failed to bind to port 1$' "$checked/refused-journal.txt")
    [ "$starts" -ge 2 ] && [ "$starts" -le 3 ] || fail "a port it may not bind was tried $starts times"
    echo "package test: the service booted in a container: started with the README's drop-in, served, stopped with status 0; port 1 refused after $starts tries"
fi

step "passed"
