#!/usr/bin/env bash
# Usage: readme_recipe.sh README PROGRAM STAGE
# Runs the README's recipe for CI (the sh block after the line
# "<!-- ci-recipe -->") as it is written, with sh -e and with bash -e, in a
# temporary folder. There "duzodi-headless" is PROGRAM run with
# ZIVOVIVI=STAGE, and ./instrumented-tests sends one block to $TRACE_PORT
# with nc. Every case runs as a CI job may: in French (LANGUAGE, LC_MESSAGES)
# and with an X display (a private Xvfb) in DISPLAY. Five cases:
#   a run      the recipe ends with status 0 and prints the result file and
#              the status record; PROGRAM with a window shows it on the
#              display and writes nothing to standard output; without one
#              the run's summary is its only word on standard error;
#   lost lines the result file cannot be written: the recipe still prints
#              the results, and ends with the receiver's status 3;
#   timed out  the tests hold their connection past the recipe's timeout
#              (made short here): the results are printed, standard error
#              names the signal that ended the receiver, and the recipe
#              ends with timeout's status 124;
#   no start   the receiver ends at once (no installation tree): the wait
#              for its port ends with it, long before its bound;
#   no port    the receiver runs but never says a port: the wait ends at its
#              bound (its sleeps are made short here) and the receiver is
#              ended.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 README PROGRAM STAGE" >&2
    exit 2
fi
readme=$1
program=$2
stage=$3

fail() {
    echo "readme recipe: $*" >&2
    exit 1
}

work=$(mktemp -d)

awk '/^<!-- ci-recipe -->$/ { found = 1; next }
     found && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$readme" >"$work/recipe.sh"
[ -s "$work/recipe.sh" ] || fail "no recipe after <!-- ci-recipe --> in $readme"
grep -q 'duzodi-headless -p 0 -o -s --port-file duzodi.port' "$work/recipe.sh" \
    || fail "the recipe does not start duzodi-headless -p 0 -o -s --port-file duzodi.port"

# A display, as under xvfb-run: a receiver with a window would show it there.
xvfb=
cleanup() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 5 -nolisten tcp -screen 0 1024x768x24 5>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for ((i = 0; i < 100; i++)); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    /bin/sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb named no display"
display=":$(cat "$work/display")"

# The commands the recipe finds first on its path.
mkdir "$work/bin"
cat >"$work/bin/duzodi-headless" <<EOF
#!/bin/sh
case "\$RECIPE_CASE" in
no-start) ZIVOVIVI=$work/nowhere exec "$program" "\$@" ;;
no-port) echo \$\$ >"$work/receiver.pid"; exec /bin/sleep 600 ;;
*) ZIVOVIVI="$stage" exec "$program" "\$@" ;;
esac
EOF
# Counts the recipe's sleeps; in the case "no port" they are short.
cat >"$work/bin/sleep" <<EOF
#!/bin/sh
echo "\$1" >>"$work/sleeps"
if [ "\$RECIPE_CASE" = no-port ]; then
    exec /bin/sleep 0.001
fi
exec /bin/sleep "\$@"
EOF
# The recipe's timeout (of 600 s), two seconds long in the case "timed out".
cat >"$work/bin/timeout" <<EOF
#!/bin/sh
if [ "\$RECIPE_CASE" = timed-out ] && [ "\$1" = 600 ]; then
    shift
    exec /usr/bin/timeout 2 "\$@"
fi
exec /usr/bin/timeout "\$@"
EOF
chmod +x "$work/bin/duzodi-headless" "$work/bin/sleep" "$work/bin/timeout"

# run CASE SHELL: the recipe in a fresh folder; its output in $work/run.out
# and .err, its exit status in $status.
run() {
    local case=$1 shell=$2
    rm -rf "$work/run" "$work/sleeps" "$work/receiver.pid"
    mkdir "$work/run"
    cat >"$work/run/instrumented-tests" <<'EOF'
#!/bin/sh
if [ "$RECIPE_CASE" = timed-out ]; then
    (printf '^R1 from the tests\nAC traced\n^'; /bin/sleep 3) | nc -N 127.0.0.1 "$TRACE_PORT"
    exit 0
fi
printf '^R1 from the tests\nAC traced\n^' | nc -N 127.0.0.1 "$TRACE_PORT"
EOF
    chmod +x "$work/run/instrumented-tests"
    if [ "$case" = lost-lines ]; then
        mkdir "$work/run/tracer.tdf"
    fi
    touch "$work/sleeps"
    set +e
    (cd "$work/run" && RECIPE_CASE=$case PATH="$work/bin:$PATH" DISPLAY=$display LANG=C.UTF-8 LANGUAGE=fr \
        LC_MESSAGES=fr_FR.UTF-8 timeout 120 "$shell" -e "$work/recipe.sh") \
        >"$work/run.out" 2>"$work/run.err" </dev/null
    status=$?
    set -e
}

expected_output=$(printf '%s\n' 'R1 from the tests' \
    '#1 blocks have been written into the RIO file' '#0 blocks have been written into the TIO file' \
    '#1 blocks have been written into the TDF file' '#0 blocks have been written into the TPF file' \
    '#0 blocks have been written into the TQF file' '#0 blocks have been written into the SPT file'
    printf 'RIO testing.rioTDF tracer.tdf')

for shell in sh bash; do
    run a-run "$shell"
    [ "$status" -eq 0 ] || fail "$shell: a run ended with status $status: $(cat "$work/run.err")"
    [ "$(cat "$work/run.out")" = "$expected_output" ] || fail "$shell: a run printed: $(cat "$work/run.out")"
    # Standard error holds the run's summary alone (in French), or nothing
    # where the window shows the run.
    if [ "$(basename "$program")" = duzodi ]; then
        [ -s "$work/run.err" ] && fail "$shell: a run wrote to standard error: $(cat "$work/run.err")"
    else
        [ "$(wc -l <"$work/run.err")" -eq 1 ] && grep -q '^duzodi : .* (testing.rio 1, tracer.tdf 1) ; ' "$work/run.err" \
            || fail "$shell: a run's standard error: $(cat "$work/run.err")"
    fi
    [ "$(cat "$work/run/tracer.tdf")" = "AC traced" ] || fail "$shell: tracer.tdf: $(cat "$work/run/tracer.tdf")"
    grep -qx '[1-9][0-9]*' "$work/run/duzodi.port" || fail "$shell: duzodi.port: $(cat "$work/run/duzodi.port")"
    # The texts are French, so a recipe that read them would not have found
    # the port; a receiver with a window on the display writes none at all.
    if [ "$(basename "$program")" = duzodi ]; then
        [ -s "$work/run/duzodi.out" ] && fail "$shell: duzodi did not show its window: $(cat "$work/run/duzodi.out")"
    else
        grep -c '^Prêt sur le port [0-9]* ' "$work/run/duzodi.out" | grep -qx 2 \
            || fail "$shell: duzodi.out: $(cat "$work/run/duzodi.out")"
    fi

    run lost-lines "$shell"
    [ "$status" -eq 3 ] || fail "$shell: a run that lost lines ended with status $status: $(cat "$work/run.err")"
    grep -q "tracer.tdf" "$work/run.err" || fail "$shell: the lost lines are not told: $(cat "$work/run.err")"
    grep -qx 'R1 from the tests' "$work/run.out" || fail "$shell: a run that lost lines printed: $(cat "$work/run.out")"

    run timed-out "$shell"
    [ "$status" -eq 124 ] || fail "$shell: a run cut off by timeout ended with status $status: $(cat "$work/run.err")"
    grep -qx 'R1 from the tests' "$work/run.out" || fail "$shell: a run cut off printed: $(cat "$work/run.out")"
    grep -q 'SIGTERM' "$work/run.err" || fail "$shell: the ending signal is not told: $(cat "$work/run.err")"

    run no-start "$shell"
    [ "$status" -eq 1 ] || fail "$shell: a receiver that cannot start: status $status"
    grep -qx "Fatal Error: directory doesn't exist '$work/nowhere/lib/locale'" "$work/run.err" \
        || fail "$shell: the receiver's error is not shown: $(cat "$work/run.err")"
    grep -qx 'duzodi did not start' "$work/run.err" || fail "$shell: no word of the failed start: $(cat "$work/run.err")"
    sleeps=$(wc -l <"$work/sleeps")
    [ "$sleeps" -lt 100 ] || fail "$shell: the wait went on for $sleeps sleeps after the receiver had ended"

    run no-port "$shell"
    [ "$status" -eq 1 ] || fail "$shell: a receiver that never says its port: status $status"
    grep -qx 'duzodi did not start' "$work/run.err" || fail "$shell: no word of the failed start: $(cat "$work/run.err")"
    sleeps=$(wc -l <"$work/sleeps")
    [ "$sleeps" -ge 100 ] || fail "$shell: the wait ended after $sleeps sleeps while the receiver ran"
    [ -s "$work/receiver.pid" ] || fail "$shell: the receiver did not run"
    pid=$(cat "$work/receiver.pid")
    for ((i = 0; i < 100; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        /bin/sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        fail "$shell: the receiver that never said its port was left running"
    fi
    echo "$shell: the recipe runs; its wait ends with the receiver, and at its bound"
done
echo "readme recipe: passed"
