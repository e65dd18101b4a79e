#!/usr/bin/env bash
# Builds and runs every test as a user without privileges, where the rights checks of the
# kernel bite (a mode lowered to 0000 stops an open; root passes it). Run as root, it makes that
# user when missing (QUELT_TEST_USER, default "quelttest"), builds in its own folder and runs
# CTest there as that user; run as any other user, it builds and runs the tests as that user.
# Not part of CI's test command: run it before an issue that touches files or rights is done.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELT_USER_BUILD_DIR:-$here/build-user}"
jobs="${QUELT_TEST_JOBS:-$(nproc)}"

"$here/scripts/install-deps.sh"
QUELT_BUILD_DIR="$build" "$here/scripts/build.sh" -DQUELT_BUILD_TESTS=ON

args=(--output-on-failure -j "$jobs")
[ -n "${QUELT_TEST_REGEX:-}" ] && args+=(-R "$QUELT_TEST_REGEX")

if [ "$(id -u)" -ne 0 ]; then
  cd "$build"
  exec ctest "${args[@]}"
fi

user="${QUELT_TEST_USER:-quelttest}"
if ! id -u "$user" >/dev/null 2>&1; then
  echo "test-as-user: making the user $user"
  useradd --create-home --shell /usr/sbin/nologin "$user"
fi
# The user must reach the sources and own the build folder, where CTest writes its records.
dir="$here"
while [ "$dir" != "/" ]; do
  if ! runuser -u "$user" -- test -x "$dir"; then
    echo "test-as-user: $user cannot enter $dir; give others the right to enter it (chmod o+x)" >&2
    exit 1
  fi
  dir="$(dirname "$dir")"
done
chown -R "$user:" "$build"
tmp="$(runuser -u "$user" -- mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$build"
# A clean environment of the user's own: nothing of root's session reaches the tests.
runuser -u "$user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$(getent passwd "$user" | cut -d: -f6)" \
  LANG=C.UTF-8 QUELT_TEST_TMP="$tmp" ctest "${args[@]}"
