#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) in
# build/fuzz and runs each for a while over its seeds.
#
#   scripts/fuzz.sh [--seconds N] [--smoke] [target ...]
#
# Targets: image_reader webp calculator function colorspace text_document pdf_pages extraction
# text_export (all when none is named). Each target keeps what it learns in build/fuzz/corpus/,
# seeded from fuzz/seeds/ and, for the PDF targets, the shared corpus's smaller files; inputs
# that crash, leak or hang land in build/fuzz/crashes/. --smoke (the test command's run) starts
# each from its seeds alone with a fixed random seed, a few seconds each, and keeps nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
smoke=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --smoke) smoke=1; seconds=${FUZZ_SMOKE_SECONDS:-3}; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
all=(image_reader webp calculator function colorspace text_document pdf_pages extraction text_export)
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

bash "$top/scripts/setup.sh"
build="$top/build/fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELLIPSE_FUZZ=ON -DVELLIPSE_TESTS=OFF -DVELLIPSE_APP=OFF >/dev/null
cmake --build "$build" -j "${VELLIPSE_JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

corpus_dir=${VELLIPSE_CORPUS_DIR:-$top/../shared/corpus}
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tests/lsan.supp:print_suppressions=0}
failed=()
for t in "${targets[@]}"; do
  case "$t" in
    pdf_pages|extraction|text_export) seeds=pdf ;;
    *) seeds=$t ;;
  esac
  if [ $smoke -eq 1 ]; then
    work=$(mktemp -d)
  else
    work="$build/corpus/$t"
    mkdir -p "$work"
  fi
  cp -n "$top/fuzz/seeds/$seeds"/* "$work/"
  if [ "$seeds" = pdf ] && [ -d "$corpus_dir" ]; then
    find "$corpus_dir" -maxdepth 1 -name '*.pdf' -size -100k -exec cp -n {} "$work/" \;
  fi
  mkdir -p "$build/crashes"
  options=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=6144 -max_len=262144
           -artifact_prefix="$build/crashes/$t-" -print_final_stats=0)
  [ $smoke -eq 1 ] && options+=(-seed=1)
  # The PDF entries' worker threads end on their own after the call returns: a leak check between
  # two inputs or at exit can catch one halfway through its exit, with its thread-local buffers
  # already unreachable. The sanitizer build of the tests checks those entries' leaks.
  asan=$ASAN_OPTIONS
  if [ "$seeds" = pdf ]; then
    options+=(-detect_leaks=0)
    asan="$ASAN_OPTIONS:detect_leaks=0"
  fi
  echo "== fuzz_$t for ${seconds} s"
  if ! ASAN_OPTIONS=$asan "$build/bin/fuzz_$t" "${options[@]}" "$work" >"$build/fuzz_$t.log" 2>&1; then
    failed+=("$t")
    tail -60 "$build/fuzz_$t.log"
  else
    grep -E '^#[0-9]+.*(DONE|pulse)' "$build/fuzz_$t.log" | tail -1 || true
  fi
  [ $smoke -eq 1 ] && rm -rf "$work"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs in $build/crashes)"
  exit 1
fi
echo "fuzz targets passed: ${targets[*]}"
