#!/usr/bin/env bash
# Makes the Debian packages through CPack from a Release build: queltdadaz (the program, its
# helper programs and libraries, the launcher and the pictures) and, for each file-manager bridge
# the build has, queltdadaz-nautilus and queltdadaz-dolphin. Dependencies come from
# dpkg-shlibdeps; the files are stripped.
# Usage: scripts/package.sh [--no-build]
#   --no-build  package what is built already (QUELT_BUILD_DIR, by default build-release/)
# The packages land in QUELT_PACKAGE_DIR (by default the build folder's packages/).
# Install: sudo apt install ./queltdadaz_*.deb   Remove: sudo apt remove queltdadaz
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELT_BUILD_DIR:-$here/build-release}"
build_it=1
case "${1:-}" in
  --no-build) build_it=0 ;;
  "") ;;
  *) echo "usage: package.sh [--no-build]" >&2; exit 2 ;;
esac

if [ "$build_it" = 1 ]; then
  "$here/scripts/install-deps.sh" --package
  QUELT_BUILD_DIR="$build" QUELT_BUILD_TYPE="${QUELT_BUILD_TYPE:-Release}" "$here/scripts/build.sh" -DQUELT_BUILD_TESTS=OFF
fi
[ -f "$build/CPackConfig.cmake" ] || { echo "package.sh: $build is not configured" >&2; exit 1; }

out="${QUELT_PACKAGE_DIR:-$build/packages}"
mkdir -p "$out"
rm -f "$out"/queltdadaz*.deb
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; echo "package.sh: cpack failed" >&2; exit 1; }
# The staging copy is as large as the install: only the packages stay.
rm -rf "$out/_CPack_Packages"
for deb in "$out"/queltdadaz*.deb; do echo "package.sh: $deb"; done
