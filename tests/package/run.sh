#!/usr/bin/env bash
# Usage: run.sh SOURCE_DIR
# Builds the Debian packages (scripts/package), installs them with apt-get
# into a fresh Debian 12 root made by debootstrap, and there checks that
# the receiver runs: the usage with status 1, a headless one-shot receiver
# on a port the system picks that writes a client's lines, and an outside
# CMake project (and a pkg-config build) against the installed library.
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

for p in debootstrap tar; do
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
for name in duzodi libqautil0 libqautil-dev; do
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

# Commands inside the root run with a clean environment: no display, so
# the receiver runs headless.
in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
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

step "the installed files"
for f in /usr/bin/duzodi /usr/lib/duzodi/bin/duzodi /usr/lib/duzodi/lib/locale/duzodi_fr.qm \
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
set +e
in_root ZIVOVIVI=/nowhere duzodi -h >"$work/elsewhere.out" 2>"$work/elsewhere.err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "duzodi with ZIVOVIVI=/nowhere: status $status"
[ "$(cat "$work/elsewhere.err")" = "Fatal Error: directory doesn't exist '/nowhere/lib/locale'" ] \
    || fail "duzodi with ZIVOVIVI=/nowhere: $(cat "$work/elsewhere.err")"

step "a headless one-shot receiver on a port the system picks"
mkdir "$root/tmp/run"
timeout 60 chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
    sh -c 'cd /tmp/run && exec duzodi -p 0 -o -s' >"$work/run.out" 2>"$work/run.err" &
receiver_pid=$!
port=
for ((i = 0; i < 200; i++)); do
    port=$(sed -n 's/^Ready on port \([0-9]*\) \[ASCII ^ is delimiter\]$/\1/p' "$work/run.out" | head -n 1)
    [ -n "$port" ] && break
    kill -0 "$receiver_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$port" ] || fail "the receiver told no port; stdout: $(cat "$work/run.out"); stderr: $(cat "$work/run.err")"
[ "$port" -gt 0 ] || fail "the receiver says it is ready on port $port"
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'noise^R1 packaged test\nAC traced call\n^dropped^CO covered\n^' >&3
exec 3>&-
set +e
wait "$receiver_pid"
status=$?
set -e
receiver_pid=
[ "$status" -eq 0 ] || fail "the one-shot receiver ended with status $status; stderr: $(cat "$work/run.err")"
[ "$(cat "$root/tmp/run/testing.rio")" = "R1 packaged test" ] || fail "testing.rio: $(cat "$root/tmp/run/testing.rio")"
[ "$(cat "$root/tmp/run/tracer.tdf")" = "AC traced call" ] || fail "tracer.tdf: $(cat "$root/tmp/run/tracer.tdf")"
[ "$(cat "$root/tmp/run/orbancov.tio")" = "CO covered" ] || fail "orbancov.tio: $(cat "$root/tmp/run/orbancov.tio")"
head -n 1 "$root/tmp/run/duzodi.log" | grep -qx '#1 blocks have been written into the RIO file' \
    || fail "duzodi.log: $(cat "$root/tmp/run/duzodi.log")"
grep -qx 'Connected' "$work/run.out" || fail "the receiver did not say Connected: $(cat "$work/run.out")"
[ "$(grep -c "^Ready on port $port " "$work/run.out")" -eq 2 ] || fail "stdout: $(cat "$work/run.out")"

step "an outside CMake project against the installed library"
cp -r "$here/../../qautil/autotests/outside" "$root/tmp/outside"
in_root sh -c 'cmake -S /tmp/outside -B /tmp/outside/build >/tmp/outside.log 2>&1 &&
    cmake --build /tmp/outside/build >>/tmp/outside.log 2>&1 && /tmp/outside/build/qautil_outside' \
    || { cat "$root/tmp/outside.log" >&2; fail "the outside CMake project failed"; }
in_root sh -c 'c++ -std=c++17 -o /tmp/outside/pc /tmp/outside/main.cpp $(pkg-config --cflags --libs qautil) &&
    /tmp/outside/pc' || fail "the pkg-config build against the installed library failed"

step "passed"
