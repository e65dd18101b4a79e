#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" -DQUELT_BUILD_TESTS=ON
build="${QUELT_BUILD_DIR:-$here/build}"
cd "$build"
# The tests' folders beside the build, on its file system: the copies of the programs they
# install become links instead of files in a /tmp that may be small. A deep build path would
# make the tests' socket paths too long, so that one keeps /tmp.
if [ -z "${QUELT_TEST_TMP:-}" ] && [ "${#build}" -le 60 ]; then
  chmod -R u+rwX "$build/t" 2>/dev/null || true
  rm -rf "$build/t" && mkdir -p "$build/t"
  export QUELT_TEST_TMP="$build/t"
fi
ctest --output-on-failure -j "${QUELT_TEST_JOBS:-$(nproc)}"
