#!/usr/bin/env bash
# Installs the QAUtil components of a build tree (Runtime and Devel) into a
# private prefix, then configures, builds and runs the outside project
# against that prefix alone.
#
#   run.sh CMAKE BUILD_DIR WORK_DIR [extra cmake arguments for the outside project]
set -euo pipefail

if [ $# -lt 3 ]; then
    echo "usage: $0 CMAKE BUILD_DIR WORK_DIR [cmake arguments...]" >&2
    exit 2
fi
cmake_command=$1
build_dir=$2
work_dir=$3
shift 3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

rm -rf "$work_dir"
mkdir -p "$work_dir"
prefix=$work_dir/prefix

# Runtime is the shared library alone; Devel adds what building against it needs.
"$cmake_command" --install "$build_dir" --prefix "$prefix" --component Runtime
for d in include lib/cmake lib/pkgconfig; do
    if [ -e "$prefix/$d" ]; then
        echo "the Runtime component installs $d" >&2
        exit 1
    fi
done
"$cmake_command" --install "$build_dir" --prefix "$prefix" --component Devel

# The installed tree holds what consumers rely on.
for f in include/QAUtil/qainstall.h include/QAUtil/qafileutil.h include/QAUtil/qautil_export.h \
         lib/cmake/QAUtil/QAUtilConfig.cmake lib/cmake/QAUtil/QAUtilConfigVersion.cmake \
         lib/cmake/QAUtil/QAUtilTargets.cmake lib/pkgconfig/qautil.pc; do
    if [ ! -f "$prefix/$f" ]; then
        echo "missing from the installed tree: $f" >&2
        exit 1
    fi
done

generator=()
if command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
fi
"$cmake_command" -S "$here" -B "$work_dir/build" "${generator[@]}" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Debug "$@"
"$cmake_command" --build "$work_dir/build"
"$work_dir/build/qautil_outside"

# The pkg-config file gives the same program its flags, where pkg-config is there.
if command -v pkg-config >/dev/null 2>&1 && command -v c++ >/dev/null 2>&1; then
    export PKG_CONFIG_PATH="$prefix/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
    read -r -a flags <<<"$(pkg-config --cflags --libs qautil)"
    # Sanitizer flags given for the CMake build apply here too.
    extra=()
    for arg in "$@"; do
        case $arg in
            -DCMAKE_CXX_FLAGS=*) read -r -a extra <<<"${arg#*=}" ;;
        esac
    done
    c++ -std=c++17 "${extra[@]}" -o "$work_dir/qautil_outside_pc" "$here/main.cpp" "${flags[@]}" \
        -Wl,-rpath,"$prefix/lib"
    "$work_dir/qautil_outside_pc"
else
    echo "pkg-config or c++ not found: the pkg-config build is left out"
fi
