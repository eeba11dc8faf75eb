#!/usr/bin/env bash
# The station's whole test run: installs what is missing, checks the formatting, builds and
# tests normally, then with AddressSanitizer + UndefinedBehaviorSanitizer, then runs the fuzz
# targets briefly and the benchmarks once.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/deps.sh

stage() { echo "== $1 (${SECONDS}s so far)"; }

stage "format check"
find src tests fuzz bench tools cmake \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror

stage "normal build"
scripts/build.sh build -DKX_WERROR=ON
(cd build && ctest --output-on-failure -j"$jobs")

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
scripts/build.sh build-asan -DKX_SANITIZE=ON -DKX_WERROR=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs")

stage "fuzz targets"
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DKX_FUZZ=ON -DKX_BENCH=OFF
for f in build-fuzz/*_fuzz; do
  [ -f "$f" ] && [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$root/fuzz/corpus/${name%_fuzz}"
  work="build-fuzz/corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "$corpus" ] && seeds=("$corpus")
  "$f" -max_total_time=5 -rss_limit_mb=2048 "$work" "${seeds[@]}" >"build-fuzz/$name.log" 2>&1 \
    || { tail -50 "build-fuzz/$name.log"; echo "fuzz target $name failed"; exit 1; }
  echo "$name: $(grep -c . "build-fuzz/$name.log") log lines, clean"
done

stage "benchmarks"
for b in build/*_bench; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.05
done
echo "all tests passed in ${SECONDS}s"
