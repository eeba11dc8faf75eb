#!/usr/bin/env bash
# The station's whole test run: installs what is missing, checks the formatting, boots a real
# kernel in a virtual machine for the Linux backends while it builds normally, with
# AddressSanitizer + UndefinedBehaviorSanitizer (one clang build that also holds the fuzz
# targets) and with ThreadSanitizer, then tests each flavour, runs the fuzz targets briefly and
# the benchmarks.
# Every flavour runs each test on its own and each test program whole in a shuffled order (cut
# into shards that run side by side; one seed per run, printed; KX_TEST_SEED=<seed> repeats it).
# The instrumented flavours run the heavy tests at a fraction of their sizes (KX_TEST_SCALE).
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

# ccache (when installed) keys what it compiled by paths relative to this checkout, so a fresh
# clone in another folder still finds what an earlier clone compiled.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true

seed=${KX_TEST_SEED:-$(((RANDOM << 15 | RANDOM) % 99999 + 1))}
export GTEST_RANDOM_SEED=$seed
echo "test order seed: $seed (KX_TEST_SEED=$seed scripts/test.sh repeats it)"

wanted() { [[ " ${stages[*]} " == *" $1 "* ]]; }
# Each stage's line shows the wall time so far and the CPU time the run's programs took so far
# (user and system), which a busy machine does not inflate as it does the wall time.
cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.0fs user %.0fs system", $16 / hz, $17 / hz }' \
    "/proc/$$/stat"
}
stage() { echo "== $1 (${SECONDS}s so far; CPU $(cpu))"; }

# built <preset> [cmake options...]: configures and builds one flavour (an incremental build when
# it is up to date, so a later stage never runs programs older than the sources).
built() {
  local preset=$1
  shift
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset"
}
# folder <preset>: the flavour's build folder (the normal one is build/).
folder() { if [ "$1" = normal ]; then echo build; else echo "build-$1"; fi; }
# tested <preset>: runs every test of a built flavour.
tested() {
  if ctest --preset "$1" -j"$jobs"; then return 0; fi
  failures "$1"
  # clang 14's LeakSanitizer sometimes crashes in its own tracer at a program's exit ("Tracer
  # caught signal 11 ... LeakSanitizer has encountered a fatal error") after every test passed.
  # Only then are the failed entries run once more; any other failure stands.
  local log
  log="$(folder "$1")/Testing/Temporary/LastTest.log"
  [ "$1" = asan ] && grep -q "LeakSanitizer has encountered a fatal error" "$log" 2>/dev/null ||
    return 1
  echo "LeakSanitizer's tracer crashed at an exit: the failed entries run once more"
  ctest --preset "$1" -j"$jobs" --rerun-failed
}

# failures <preset>: the failed tests' own failure lines, last, where a short tail of the run's
# output still shows them (the full output of each failed test is above).
failures() {
  local dir
  dir="$(folder "$1")/Testing/Temporary"
  local name
  [ -f "$dir/LastTestsFailed.log" ] || return 0
  echo "== what the failed tests of the $1 build reported"
  while IFS=: read -r _ name; do
    echo "-- $name"
    awk -v t="$name" '$0 ~ "^[0-9]+/[0-9]+ Test: " && $3 == t { on = 1 }
                      on && index($0, "\"" t "\" end time") == 1 { exit }
                      on' "$dir/LastTest.log" |
      grep -aE ': Failure$|^\[  FAILED  \]|^Expected|^  Actual|Which is|^Value of|ERROR: |WARNING: |runtime error|Randomizing|SUMMARY|terminate|exception|Segmentation|Abort' |
      tail -n 25
  done <"$dir/LastTestsFailed.log"
}

if wanted format; then
  stage "format check"
  find src tests fuzz bench tools cmake \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 -n 16 -P "$jobs" clang-format --dry-run --Werror
  # Designer forms are kept indented, one element a line, so a change to them can be reviewed.
  long=$(find src -name '*.ui' -exec awk 'length($0) > 200 { print FILENAME ":" FNR; exit }' {} +)
  if [ -n "$long" ]; then
    echo "a Designer form is not indented one element a line: $long" >&2
    exit 1
  fi
fi

# The kernel stage's virtual machine runs while the flavours build: its own programs are built
# first, then it boots in the background. A build has no time bounds, and the machine's CPUs go
# to the virtual machine first (root raises its priority; for anyone else nice only warns), so
# its rounds keep their wall-clock bounds. Its output shows whole once it ends, after the builds
# and before any test of a flavour runs, so no test shares the machine with it.
kernel_pid=""
kernel_log=build/kernel-test.log
trap '[ -z "$kernel_pid" ] || kill "$kernel_pid" 2>/dev/null || true' EXIT
if wanted kernel; then
  if wanted normal || wanted asan || wanted tsan; then
    stage "real kernel in a virtual machine, while the flavours build"
    cmake --preset normal -DKX_WERROR=ON >/dev/null
    cmake --build --preset normal --target kernel_tests gadget_checks kernel_round kx_usb_gadget
    kernel_started=$SECONDS
    nice -n -10 scripts/kernel-test.sh >"$kernel_log" 2>&1 &
    kernel_pid=$!
  else
    stage "real kernel in a virtual machine"
    built normal -DKX_WERROR=ON
    nice -n -10 scripts/kernel-test.sh
  fi
fi

if wanted normal; then
  stage "normal build"
  built normal -DKX_WERROR=ON
fi
if wanted asan; then
  stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
  built asan -DKX_WERROR=ON
fi
if wanted tsan; then
  stage "ThreadSanitizer build"
  built tsan -DKX_WERROR=ON
fi

if [ -n "$kernel_pid" ]; then
  kernel_rc=0
  wait "$kernel_pid" || kernel_rc=$?
  kernel_pid=""
  stage "the real kernel's checks, begun $((SECONDS - kernel_started))s earlier"
  cat "$kernel_log"
  ((kernel_rc == 0)) || { echo "the real kernel's checks failed ($kernel_rc)"; exit "$kernel_rc"; }
fi

if wanted normal; then
  stage "normal tests"
  tested normal
fi
if wanted asan; then
  stage "AddressSanitizer + UndefinedBehaviorSanitizer tests"
  tested asan
fi
if wanted tsan; then
  stage "ThreadSanitizer tests"
  tested tsan
fi

if wanted fuzz; then
  stage "fuzz targets"
  # The AddressSanitizer + UndefinedBehaviorSanitizer build holds them; they run side by side.
  wanted asan || built asan -DKX_WERROR=ON
  fuzzers=()
  for f in build-asan/*_fuzz; do
    if [ -f "$f" ] && [ -x "$f" ]; then fuzzers+=("$f"); fi
  done
  ((${#fuzzers[@]})) || { echo "no fuzz targets in build-asan/"; exit 1; }
  fuzz() {
    local f=$1 name corpus work seeds=()
    name=$(basename "$f")
    corpus="$root/fuzz/corpus/${name%_fuzz}"
    work="build-asan/corpus/$name"
    mkdir -p "$work"
    [ -d "$corpus" ] && seeds=("$corpus")
    if "$f" -max_total_time=5 -rss_limit_mb=2048 "$work" "${seeds[@]}" >"build-asan/$name.log" 2>&1
    then
      echo "$name: $(grep -c . "build-asan/$name.log") log lines, clean"
    else
      tail -50 "build-asan/$name.log"
      echo "fuzz target $name failed"
      return 1
    fi
  }
  rm -f build-asan/*_fuzz.failed
  for f in "${fuzzers[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    { fuzz "$f" || touch "$f.failed"; } &
  done
  wait
  ! compgen -G 'build-asan/*_fuzz.failed' >/dev/null || exit 1
fi

if wanted bench; then
  stage "benchmarks"
  wanted normal || built normal -DKX_WERROR=ON
  for b in build/*_bench; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    "$b" --benchmark_min_time=0.05
  done
fi
echo "all tests passed in ${SECONDS}s (CPU $(cpu))"
