#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" -DQUELT_BUILD_TESTS=ON
build="${QUELT_BUILD_DIR:-$here/build}"
cd "$build"
ctest --output-on-failure -j "${QUELT_TEST_JOBS:-$(nproc)}"
