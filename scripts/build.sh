#!/usr/bin/env bash
# Configures and builds with CMake and Ninja. Usage: scripts/build.sh [extra cmake args]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELT_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${QUELT_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
jobs="${QUELT_JOBS:-$(nproc)}"
cmake --build "$build" -j "$jobs"
