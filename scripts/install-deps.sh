#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev libqt5network5 libqt5concurrent5 qttools5-dev-tools
  libcurl4-openssl-dev libssl-dev openssl libsqlite3-dev sqlite3
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-system-dev
  libboost-date-time-dev libboost-regex-dev libboost-timer-dev
  rapidjson-dev zlib1g-dev libproxy-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth tinyproxy stress-ng
  trayer dbus-daemon xdotool x11-utils xdg-utils fonts-manrope fonts-wqy-microhei libqt5svg5 libqt5dbus5
  libnautilus-extension-dev libkf5kio-dev
)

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

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
