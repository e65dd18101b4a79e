#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing: what building and
# running the program need, and with no option also what the tests and benchmarks need.
# Usage: scripts/install-deps.sh [--run|--package] (--package: what building the Debian
# packages needs). Not root: through sudo.
set -euo pipefail

RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev libqt5network5 libqt5concurrent5 qttools5-dev-tools
  libcurl4-openssl-dev libssl-dev openssl libsqlite3-dev sqlite3
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-system-dev
  libboost-date-time-dev libboost-regex-dev libboost-timer-dev
  rapidjson-dev zlib1g-dev libproxy-dev
  xdg-utils fonts-manrope fonts-wqy-microhei libqt5svg5 libqt5dbus5
)
# The file managers' bridges and what makes and checks the Debian packages.
PACKAGE_PACKAGES=(
  libnautilus-extension-dev libkf5kio-dev
  dpkg-dev file desktop-file-utils
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth tinyproxy stress-ng
  trayer dbus-daemon xdotool x11-utils
  libfaketime
  kio  # the package test installs the Dolphin bridge's package with dpkg; it depends on kio
)

PACKAGES=("${RUN_PACKAGES[@]}")
case "${1:-}" in
  --run) ;;
  --package) PACKAGES+=("${PACKAGE_PACKAGES[@]}") ;;
  "") PACKAGES+=("${PACKAGE_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: install-deps.sh [--run|--package]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: missing packages (${missing[*]}); run as root or install sudo" >&2
    exit 1
  fi
  as_root=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
