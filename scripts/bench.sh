#!/usr/bin/env bash
# Builds the benchmarks and runs each one. Usage: scripts/bench.sh [benchmark arguments]
# QUELT_BENCH_MIB sets the size of the large files (1024 by default).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELT_BUILD_DIR:-$here/build}"
QUELT_BUILD_DIR="$build" bash "$here/scripts/build.sh" -DQUELT_BUILD_BENCH=ON
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
