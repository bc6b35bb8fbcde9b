#!/usr/bin/env bash
# build.sh release|test: configures and builds one of the two build folders.
#   release  optimised, for ./run and the benchmarks      -> build/release
#   test     with AddressSanitizer and UBSan, for ./test  -> build/test
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
case "$kind" in
    release) flags=(-DCMAKE_BUILD_TYPE=Release -DPF_SANITIZE=OFF -DPF_BUILD_TESTS=OFF) ;;
    test) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPF_SANITIZE=ON -DPF_BUILD_BENCH=OFF) ;;
    *) echo "usage: $0 release|test" >&2; exit 2 ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "build/$kind" "${flags[@]}" >/dev/null
cmake --build "build/$kind" -j "$jobs"
