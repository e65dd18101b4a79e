#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks (Release) and runs each one; each program
# prints its figures beside the ceilings or references it measured in the same run.
# Usage: scripts/bench.sh [benchmark arguments, e.g. --benchmark_filter=listing]
# The build goes to $QUELT_BENCH_BUILD_DIR (default build-bench/), apart from the test build.
# QUELT_BENCH_MIB sets the size of the block engine's large files (1024 by default).
# `scripts/bench.sh e2e [--quick] [options]` runs the end-to-end benchmark instead
# (bench/e2e/e2e_bench.py --help): the engine program against the double, beside Syncthing
# (installed here when missing) and write + cp -a.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
build="${QUELT_BENCH_BUILD_DIR:-$here/build-bench}"
if [ "${1:-}" = e2e ]; then
  shift
  if ! command -v syncthing >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then echo "bench: syncthing is missing; install it as root" >&2; exit 1; fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends syncthing
  fi
  QUELT_BUILD_DIR="$build" QUELT_BUILD_TYPE=Release QUELT_BUILD_TARGETS="quelt_engine_run QueltLocalPlatform" \
    bash "$here/scripts/build.sh" -DQUELT_BUILD_TESTS=ON -DQUELT_BUILD_BENCH=ON
  exec python3 "$here/bench/e2e/e2e_bench.py" --build "$build" "$@"
fi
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
