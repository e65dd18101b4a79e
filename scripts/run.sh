#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program. Without a display (no X11 or
# Wayland session) it runs on Qt's offscreen platform. Ctrl+C or `kill <pid>` quits it cleanly.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" -DQUELT_BUILD_TESTS=OFF
build="${QUELT_BUILD_DIR:-$here/build}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
exec "$build/Bin/QueltDadaz" "$@"
