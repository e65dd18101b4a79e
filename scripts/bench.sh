#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks (Release) and runs each one; each program
# prints its figures beside the ceilings or references it measured in the same run.
# Usage: scripts/bench.sh [benchmark arguments, e.g. --benchmark_filter=listing]
# The build goes to $QUELT_BENCH_BUILD_DIR (default build-bench/), apart from the test build.
# QUELT_BENCH_MIB sets the size of the block engine's large files (1024 by default).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
build="${QUELT_BENCH_BUILD_DIR:-$here/build-bench}"
# The tests stay on: one benchmark runs against the platform test double.
QUELT_BUILD_DIR="$build" QUELT_BUILD_TYPE=Release \
  bash "$here/scripts/build.sh" -DQUELT_BUILD_TESTS=ON -DQUELT_BUILD_BENCH=ON
status=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@" || status=1
done
exit $status
