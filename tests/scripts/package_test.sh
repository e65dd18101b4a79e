#!/usr/bin/env bash
# The Debian packages made from this build tree, installed with dpkg, as the system keeps them:
# the installed program answers --version and --help at once, the menu's launcher and the
# program's own session entries name the installed program, and dpkg -r leaves none of the
# packages' files behind. Root only: dpkg installs into the system (exit 77, skipped, otherwise).
# Usage: package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1"
build="$2"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
# One run on this machine at a time: the packages install into the one system.
lock_dir=/run/lock
[ -d "$lock_dir" ] || lock_dir=/tmp
exec 9>"$lock_dir/queltdadaz-package-test.lock"
flock -w 900 9 || { echo "FAILED: another package test holds the lock"; exit 1; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in queltdadaz queltdadaz-nautilus queltdadaz-dolphin; do
  if installed "$p"; then
    echo "skipped: $p is installed on this machine; the test does not replace it"
    exit 77
  fi
done

work="$(mktemp -d)"
program_pid=""
packages=()
finish() {
  [ -z "$program_pid" ] || kill -KILL "$program_pid" 2>/dev/null || true
  for p in "${packages[@]}"; do
    # Also one dpkg unpacked but could not configure, which would make every later run skip.
    if dpkg-query -W "$p" >/dev/null 2>&1; then dpkg -r "$p" >/dev/null 2>&1 || true; fi
  done
  rm -rf "$work"
}
trap finish EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
wait_for() {
  local limit=$(($(date +%s) + $1)); shift
  until "$@"; do
    [ "$(date +%s)" -lt "$limit" ] || return 1
    sleep 0.2
  done
}

QUELT_BUILD_DIR="$build" QUELT_PACKAGE_DIR="$work/packages" bash "$src/scripts/package.sh" --no-build >"$work/package.out" 2>&1 ||
  { cat "$work/package.out"; fail "package.sh"; }
debs=("$work"/packages/queltdadaz*.deb)
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
printf '%s\n' "${packages[@]}" | grep -qx queltdadaz || fail "no queltdadaz package: ${debs[*]}"
# Every library and program it needs comes from a package it depends on.
dpkg-deb -f "$work"/packages/queltdadaz_*.deb Depends | grep -q 'libqt5widgets5' ||
  fail "the program's dependencies: $(dpkg-deb -f "$work"/packages/queltdadaz_*.deb Depends)"
# Stripped: no debugging sections in what is installed.
dpkg-deb -x "$work"/packages/queltdadaz_*.deb "$work/unpacked"
! readelf -S "$work/unpacked/usr/lib/queltdadaz/Bin/QueltDadaz" | grep -q '\.debug_info' || fail "the program is not stripped"

# The packages' files, before they are installed.
for deb in "${debs[@]}"; do dpkg-deb -c "$deb"; done | awk '$1 !~ /^d/ {print $6}' | sed 's/^\.//' >"$work/files"
[ -s "$work/files" ] || fail "the packages hold no files"
dpkg -i "${debs[@]}" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out"; fail "dpkg -i"; }
while read -r f; do [ -e "$f" ] || [ -L "$f" ] || fail "not installed: $f"; done <"$work/files"

program=/usr/lib/queltdadaz/Bin/QueltDadaz
[ "$(readlink -f "$(command -v queltdadaz)")" = "$program" ] || fail "queltdadaz does not name $program"
for word in --version --help; do
  out="$(timeout 10 queltdadaz "$word" </dev/null)" || fail "queltdadaz $word ended with $?"
  [ -n "$out" ] || fail "queltdadaz $word printed nothing"
done
version="$(dpkg-deb -f "$work"/packages/queltdadaz_*.deb Version)"
grep -qF "QueltDadaz $version " <<<"$(queltdadaz --version)" || fail "the package's version $version: $(queltdadaz --version)"

launcher=/usr/share/applications/queltdadaz.desktop
desktop-file-validate "$launcher" || fail "the launcher does not validate"
exec_word="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$launcher")"
[ "$(readlink -f "$(command -v "$exec_word")")" = "$program" ] || fail "the launcher starts $exec_word"
icon="$(sed -n 's/^Icon=//p' "$launcher")"
[ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no hicolor picture for $icon"

# A user whose session entries name a program elsewhere (a build run from the clone): the
# installed program, started, takes them over.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen
unset LOCALAPPDATA DISPLAY WAYLAND_DISPLAY
mkdir -p "$XDG_CONFIG_HOME/autostart" "$XDG_DATA_HOME/applications" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
elsewhere='Exec="/opt/elsewhere/Bin/QueltDadaz"'
printf '[Desktop Entry]\nType=Application\nName=QueltDadaz\n%s\nX-GNOME-Autostart-enabled=true\n' "$elsewhere" \
  >"$XDG_CONFIG_HOME/autostart/QueltDadaz.desktop"
printf '[Desktop Entry]\nType=Application\nName=QueltDadaz\n%s %%u\nMimeType=x-scheme-handler/fw-drive;\n' "$elsewhere" \
  >"$XDG_DATA_HOME/applications/queltdadaz-fw-drive.desktop"
queltdadaz </dev/null >"$work/program.out" 2>&1 &
program_pid=$!
names_installed() { grep -qxF "Exec=\"$program\"$1" "$2"; }
wait_for 60 names_installed "" "$XDG_CONFIG_HOME/autostart/QueltDadaz.desktop" ||
  { cat "$work/program.out"; fail "the autostart entry: $(cat "$XDG_CONFIG_HOME/autostart/QueltDadaz.desktop")"; }
wait_for 10 names_installed " %u" "$XDG_DATA_HOME/applications/queltdadaz-fw-drive.desktop" ||
  fail "the link handler: $(cat "$XDG_DATA_HOME/applications/queltdadaz-fw-drive.desktop")"
kill -TERM "$program_pid"
rc=0
wait "$program_pid" || rc=$?
program_pid=""
[ "$rc" = 0 ] || { cat "$work/program.out"; fail "the installed program ended with $rc"; }

# dpkg -r, the bridges first: nothing of the packages stays, not even their folders.
for p in queltdadaz-dolphin queltdadaz-nautilus queltdadaz; do
  if installed "$p"; then dpkg -r "$p" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out"; fail "dpkg -r $p"; }; fi
done
while read -r f; do ! [ -e "$f" ] && ! [ -L "$f" ] || fail "left behind: $f"; done <"$work/files"
[ ! -e /usr/lib/queltdadaz ] || fail "left behind: /usr/lib/queltdadaz"
echo "passed"
