#!/usr/bin/env bash
# Checks that the engine gives bit-identical results with and without AVX: runs the humanoid walk
# through both builds of solver_walk_dump on this machine and compares their hex-float output.
# Usage: tools/compare-avx.sh <build dir>
set -euo pipefail

build=${1:?usage: $0 <build dir>}
plain="$build/tools/solver_walk_dump"
avx="$build/tools/solver_walk_dump_avx"
for program in "$plain" "$avx"; do
  if [ ! -x "$program" ]; then
    echo "compare-avx: $program is missing (build the solver_walk_dump targets)" >&2
    exit 1
  fi
done
if ! grep -qw avx /proc/cpuinfo; then
  echo "compare-avx: this CPU has no AVX; the comparison is skipped"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$plain" 480 > "$work/plain.txt"
"$avx" 480 > "$work/avx.txt"
lines=$(wc -l < "$work/plain.txt")
if [ "$lines" -eq 0 ]; then
  echo "compare-avx: no output" >&2
  exit 1
fi
if ! cmp -s "$work/plain.txt" "$work/avx.txt"; then
  echo "compare-avx: the AVX and non-AVX builds differ:" >&2
  diff "$work/plain.txt" "$work/avx.txt" | head -n 20 >&2
  exit 1
fi
echo "compare-avx: $lines lines of poses identical with and without AVX"
