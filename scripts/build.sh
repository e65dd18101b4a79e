#!/usr/bin/env bash
# Configures and builds with CMake and Ninja. Usage: scripts/build.sh [extra cmake args]
# QUELT_BUILD_TARGETS (space-separated) builds only those targets.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELT_BUILD_DIR:-$here/build}"
launcher=()
# A compiler cache, when the machine has one, makes rebuilds of other checkouts cheap.
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${QUELT_BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" "$@" >/dev/null
jobs="${QUELT_JOBS:-$(nproc)}"
targets=()
for t in ${QUELT_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"
