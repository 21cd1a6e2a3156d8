#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test (the fuzz targets' short runs among them).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
build="$top/build/sanitize"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELLIPSE_SANITIZE=ON >/dev/null
cmake --build "$build" -j "${VELLIPSE_JOBS:-$(nproc)}"
# The fuzz targets, built with clang, each run a few seconds from its seeds.
bash "$top/scripts/fuzz.sh" --smoke
# The worker pool's tests under ThreadSanitizer, built apart.
bash "$top/scripts/tsan-pool.sh" 5
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tests/lsan.supp:print_suppressions=0}
cd "$build"
ctest --output-on-failure -j "${VELLIPSE_JOBS:-$(nproc)}" --timeout 600
