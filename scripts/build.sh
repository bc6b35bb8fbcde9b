#!/usr/bin/env bash
# build.sh release|test|tsan: configures and builds one of the build folders.
#   release  optimised, for ./run and the benchmarks      -> build/release
#   test     with AddressSanitizer and UBSan, for ./test  -> build/test
#   tsan     with ThreadSanitizer, the core and the command-line program and their tests only
#            (no Qt, no benchmarks)                       -> build/tsan
# CXX chooses the compiler (g++ or clang++); a folder made by another compiler is made anew.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
case "$kind" in
    release) flags=(-DCMAKE_BUILD_TYPE=Release -DPF_SANITIZE=OFF -DPF_BUILD_TESTS=OFF) ;;
    test) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPF_SANITIZE=ON -DPF_BUILD_BENCH=OFF) ;;
    tsan) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPF_TSAN=ON -DPF_BUILD_GUI=OFF
                 -DPF_BUILD_BENCH=OFF) ;;
    *) echo "usage: $0 release|test|tsan" >&2; exit 2 ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)
# CMake reads CXX only when it makes a folder.
cache=build/$kind/CMakeCache.txt
if [ -n "${CXX:-}" ] && [ -f "$cache" ]; then
    cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
    [ "$(realpath "$cached")" = "$(realpath "$(command -v "$CXX")")" ] || rm -rf "build/$kind"
fi
cmake -S . -B "build/$kind" "${flags[@]}" >/dev/null
cmake --build "build/$kind" -j "$jobs"
