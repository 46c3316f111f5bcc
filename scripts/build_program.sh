#!/usr/bin/env bash
# Builds the program people run: optimised, linked lean, in BUILD_DIR (build/release by
# default). Extra arguments go to CMake's configure step. `scripts/test` builds it through
# this same script, so what the tests run is what `scripts/tovan` runs.
#
# One compiler builds what ships and what the sanitizer run tests: clang. Its coroutines
# keep each temporary of a co_await's operands once, where GCC 12 destroys some twice.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build/release}"
[ $# -gt 0 ] && shift
cxx=clang++-19
cc=clang-19
# A tree configured with another compiler cannot switch in place.
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$(command -v "$cxx")" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
# The benchmarks are configured too (only the program is built here), so that they can be
# built beside the very program people run.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVAN_TESTS=OFF -DTOVAN_BENCH=ON \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "$@" >/dev/null
cmake --build "$build" --target tovan
