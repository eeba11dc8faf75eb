#!/usr/bin/env bash
# The station's whole test run: installs what is missing, checks the formatting, builds and
# tests normally, boots a real kernel in a virtual machine for the Linux backends, builds and
# tests with AddressSanitizer + UndefinedBehaviorSanitizer and with ThreadSanitizer, then runs
# the fuzz targets briefly and the benchmarks once. Every flavour runs each test on its own and
# each test program whole in a shuffled order (one seed per run, printed; KX_TEST_SEED=<seed>
# repeats it).
#   scripts/test.sh [stage...]   stages: format normal kernel asan tsan fuzz bench (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
stages=("$@")
all=(format normal kernel asan tsan fuzz bench)
((${#stages[@]})) || stages=("${all[@]}")
for s in "${stages[@]}"; do
  [[ " ${all[*]} " == *" $s "* ]] || { echo "unknown stage '$s' (stages: ${all[*]})" >&2; exit 2; }
done

scripts/deps.sh

seed=${KX_TEST_SEED:-$(((RANDOM << 15 | RANDOM) % 99999 + 1))}
export GTEST_RANDOM_SEED=$seed
echo "test order seed: $seed (KX_TEST_SEED=$seed scripts/test.sh repeats it)"

wanted() { [[ " ${stages[*]} " == *" $1 "* ]]; }
stage() { echo "== $1 (${SECONDS}s so far)"; }

# built <preset> [cmake options...]: configures and builds one flavour (an incremental build when
# it is up to date, so a later stage never runs programs older than the sources).
built() {
  local preset=$1
  shift
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset"
}
# flavour <preset> [cmake options...]: builds and runs every test of one flavour.
flavour() {
  built "$@"
  ctest --preset "$1" -j"$jobs"
}

if wanted format; then
  stage "format check"
  find src tests fuzz bench tools cmake \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 clang-format --dry-run --Werror
fi

if wanted normal; then
  stage "normal build"
  flavour normal -DKX_WERROR=ON
fi

if wanted kernel; then
  stage "real kernel in a virtual machine"
  wanted normal || built normal -DKX_WERROR=ON
  scripts/kernel-test.sh
fi

if wanted asan; then
  stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
  flavour asan -DKX_WERROR=ON
fi

if wanted tsan; then
  stage "ThreadSanitizer build"
  flavour tsan -DKX_WERROR=ON
fi

if wanted fuzz; then
  stage "fuzz targets"
  built fuzz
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
fi

if wanted bench; then
  stage "benchmarks"
  wanted normal || built normal -DKX_WERROR=ON
  for b in build/*_bench; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    "$b" --benchmark_min_time=0.05
  done
fi
echo "all tests passed in ${SECONDS}s"
