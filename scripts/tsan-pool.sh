#!/usr/bin/env bash
# Builds the worker pool's tests (the pool, the parallel loop, ordered work, the operation queue,
# the background releases) under ThreadSanitizer, apart from the main build, and runs them
# several times over. Usage: scripts/tsan-pool.sh [repeats]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build/tsan-pool"
mkdir -p "$out"
cd "$top"
${CXX:-g++} -std=c++20 -g -O1 -fsanitize=thread -Wall -Wextra -Werror -I. -Itests \
    platform/WorkerPool.cpp platform/WorkerBudget.cpp platform/BufferPool.cpp platform/LargeAllocations.cpp \
    engine/OperationQueue.cpp tests/platform/WorkerPoolTest.cpp \
    -Wl,--wrap=malloc,--wrap=calloc -lgtest -lgtest_main -pthread -o "$out/pool_tests"
# A child made by fork may start no thread there: ThreadSanitizer is told to let it try.
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:die_after_fork=0} "$out/pool_tests" --gtest_repeat="${1:-20}" --gtest_brief=1
