#!/usr/bin/env bash
# Builds the splitter's fuzz target with clang into BUILD_DIR and fuzzes it
# for SECONDS (default 60) from the seeds in corpus/. New inputs go to a
# scratch folder; a finding is saved in BUILD_DIR and fails the run.
#   tests/fuzz/run.sh BUILD_DIR [SECONDS] [libFuzzer options...]
# Exits 77 (skipped) when clang or libFuzzer is missing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: run.sh BUILD_DIR [SECONDS] [libFuzzer options...]}
seconds=${2:-60}
shift $(($# >= 2 ? 2 : 1))

if ! command -v clang++ >/dev/null; then
    echo "run.sh: clang++ is missing (Debian package clang)" >&2
    exit 77
fi
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }' \
    | clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
    echo "run.sh: libFuzzer is missing (Debian package libclang-rt-14-dev)" >&2
    exit 77
fi

cmake -S "$here/project" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
"$build/fuzz_splitter" -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$build/" "$@" "$scratch" "$here/corpus"
