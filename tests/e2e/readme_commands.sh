#!/usr/bin/env bash
# Usage: readme_commands.sh README SOURCE BUILD STAGE
# Every sh block of the README is marked with what runs it ("<!-- run: NAME
# -->", or "<!-- ci-recipe -->" for readme_recipe.sh), and this runs those
# it can here, as they are written, without a display:
#   quick-start  from the clone's root, on a free port instead of 7778: the
#                line lands in run/testing.rio and run/tracer.tdf (only when
#                BUILD is the clone's build/, which scripts/run builds);
#   options      each line with the staged programs first on the PATH, in a
#                temporary folder; a receiver that runs on is ended after
#                two seconds; --version prints the version, --help the usage;
#   ci           each command names a script of the clone, and each test a
#                test of BUILD.
# The package test runs the install block in a fresh root; the service
# block needs a booted systemd.
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: $0 README SOURCE BUILD STAGE" >&2
    exit 2
fi
readme=$1
src=$(cd "$2" && pwd)
build=$(cd "$3" && pwd)
stage=$4
fail() {
    echo "readme commands: $*" >&2
    exit 1
}
work=$(mktemp -d)
[ -n "$work" ] && [ -d "$work" ] || fail "no temporary folder"
trap 'rm -rf "$work"' EXIT

# The block after the marker NAME, into $work/NAME.sh.
block() {
    awk -v marker="<!-- run: $1 -->" '$0 == marker { found = 1; next }
        found && /^```sh$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside { print }' "$readme" >"$work/$1.sh"
    [ -s "$work/$1.sh" ] || fail "no block after <!-- run: $1 --> in $readme"
}

# Every sh block has its marker on the line before it (or one line above).
awk '/^<!-- (run: [a-z-]+|ci-recipe) -->$/ { marked = NR }
     /^```sh$/ { if (NR - marked > 2) { print NR; bad = 1 } }
     END { exit bad }' "$readme" >"$work/unmarked" || fail "sh blocks without a marker at lines: $(tr '\n' ' ' <"$work/unmarked")"
for name in quick-start install service options ci; do
    block "$name"
done

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# quick start, from the clone's root
if [ "$build" = "$src/build" ]; then
    port=$(free_port)
    sed "s/7778/$port/g" "$work/quick-start.sh" >"$work/quick-start-here.sh"
    set +e
    (cd "$src" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 600 bash -e "$work/quick-start-here.sh") \
        >"$work/quick.out" 2>"$work/quick.err" </dev/null
    status=$?
    set -e
    [ "$status" -eq 0 ] || fail "the quick start ended with status $status: $(tail -n 20 "$work/quick.err")"
    # The receiver's own texts go to the same standard output.
    [ "$(grep -v -e '^Ready on port ' -e '^Connected$' "$work/quick.out")" = "$(printf 'R1 test passed\nAC call depth 1')" ] \
        || fail "the quick start printed: $(cat "$work/quick.out")"
    echo "readme commands: the quick start runs"
else
    echo "readme commands: the quick start is not run: $build is not $src/build, which scripts/run builds"
fi

# options, one line at a time
mkdir "$work/options"
while IFS= read -r line; do
    [ -n "$line" ] || continue
    command=${line%%#*}
    # Receivers run in a folder of their own; the manual page is the clone's.
    dir=$work/options
    case "$command" in
    man\ *)
        command -v man >/dev/null 2>&1 || { echo "readme commands: man is not installed: $command"; continue; }
        dir=$src
        ;;
    esac
    port=$(free_port)
    command=${command//7778/$port}
    set +e
    (cd "$src" && env -u DISPLAY -u WAYLAND_DISPLAY PATH="$stage/bin:$PATH" ZIVOVIVI="$stage" MANPAGER=cat \
        timeout 2 sh -c "cd '$dir' && $command" ) >"$work/line.out" 2>"$work/line.err" </dev/null
    status=$?
    set -e
    case "$command" in
    *--version*)
        [ "$status" -eq 0 ] && grep -qx 'duzodi [0-9.]*' "$work/line.out" \
            || fail "$command: status $status: $(cat "$work/line.out" "$work/line.err")" ;;
    *--help*)
        [ "$status" -eq 1 ] && grep -q '^Usage: duzodi \[options\] \[files\]$' "$work/line.out" \
            || fail "$command: status $status: $(cat "$work/line.out" "$work/line.err")" ;;
    man\ *)
        [ "$status" -eq 0 ] && grep -q 'duzodi' "$work/line.out" || fail "$command: status $status" ;;
    *)
        # A receiver: it started and ran until it was ended.
        [ "$status" -eq 124 ] && grep -q '^Ready on port ' "$work/line.out" \
            || fail "$command: status $status: $(cat "$work/line.out" "$work/line.err")" ;;
    esac
done <"$work/options.sh"
echo "readme commands: the options' lines run"

# building and testing: the scripts exist, the tests named are tests
while IFS= read -r line; do
    command=${line%%#*}
    read -r script rest <<<"$command"
    [ -n "$script" ] || continue
    [ -x "$src/$script" ] || fail "the README names $script, which is no script of the clone"
    if [[ "$rest" =~ -R\ ([A-Za-z0-9_]+) ]]; then
        ctest --test-dir "$build" -N -R "^${BASH_REMATCH[1]}$" | grep -q 'Total Tests: [1-9]' \
            || fail "the README names the test ${BASH_REMATCH[1]}, which $build does not have"
    fi
done <"$work/ci.sh"
echo "readme commands: passed"
