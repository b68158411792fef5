#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs the whole test suite:
# normal build (both programs), Setup cross-built for Windows (tools/cross-setup.sh),
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, and
# each fuzz target for a short time.
set -euo pipefail
cd "$(dirname "$0")/.."

"$PWD/tools/install-deps.sh" --tests

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}
root=${BUILD_ROOT:-$PWD/build-ci}

stage() { echo; echo "=== $* ($(date +%T))"; }

# CI needs no debugger information: the normal build keeps its optimisation without it, and the
# sanitizer builds take -O1 with line tables only, enough for their reports' file and line.
# Each takes about a third off the compile time of a test source.
normal_flags="-O2 -DNDEBUG"
sanitizer_flags="-O1 -g1 -DNDEBUG"

configure_and_build() { # dir, flags, cmake args...
  local dir=$1 flags=$2; shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

stage "normal build"
configure_and_build "$root/normal" "$normal_flags" -DORVANE_TESTS=ON -DORVANE_BENCH=ON
stage "normal tests"
(cd "$root/normal" && ctest -j"$jobs" --output-on-failure --timeout 300)
stage "Setup for Windows (MinGW-w64 cross build, imports and manifest)"
tools/cross-setup.sh "$root/win64"
if [ -x tools/compare-avx.sh ]; then
  stage "AVX and non-AVX results"
  tools/compare-avx.sh "$root/normal"
fi

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
configure_and_build "$root/asan" "$sanitizer_flags" -DORVANE_SANITIZE=address -DORVANE_TESTS=ON \
  -DORVANE_BENCH=OFF
stage "AddressSanitizer + UndefinedBehaviorSanitizer tests"
(cd "$root/asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest -j"$jobs" --output-on-failure --timeout 600)

stage "ThreadSanitizer build"
configure_and_build "$root/tsan" "$sanitizer_flags" -DORVANE_SANITIZE=thread -DORVANE_TESTS=ON \
  -DORVANE_BENCH=OFF
stage "ThreadSanitizer tests (label threaded)"
(cd "$root/tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
   ctest -j"$jobs" -L threaded --output-on-failure --timeout 600)

stage "fuzz build (clang)"
CC=clang CXX=clang++ cmake -S . -B "$root/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON \
  -DORVANE_TESTS=ON -DORVANE_BENCH=OFF >/dev/null
cmake --build "$root/fuzz" -j"$jobs" --target fuzzers
shopt -s nullglob
lists=("$root"/fuzz/fuzzers-*.txt)
if [ ${#lists[@]} -gt 0 ]; then
  stage "fuzzing ${#lists[@]} targets for ${fuzz_seconds}s each"
  pids=()
  for list in "${lists[@]}"; do
    read -r program corpus < "$list"
    name=$(basename "$program")
    work="$root/fuzz/corpus-$name"
    mkdir -p "$work"
    ( "$program" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$root/fuzz/$name-" "$work" "$corpus" > "$root/fuzz/$name.log" 2>&1 \
      && echo "fuzz $name: ok" ) || { echo "fuzz $name: FAILED"; tail -n 40 "$root/fuzz/$name.log"; exit 1; } &
    pids+=($!)
  done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  [ $status -eq 0 ]
fi

stage "all tests passed"
