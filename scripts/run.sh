#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" -DQUELT_BUILD_TESTS=OFF
build="${QUELT_BUILD_DIR:-$here/build}"
prog="$build/client/app/QueltDadaz"
if [ -x "$prog" ]; then
  exec "$prog" "$@"
fi
echo "Built the libraries in $build; the program's start-up is not part of the build yet."
