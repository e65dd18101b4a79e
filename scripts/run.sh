#!/usr/bin/env bash
# Installs what is missing, builds Release, starts the local platform and the program against it.
# Usage: scripts/run.sh [--platform-address ADDRESS] [--no-build] [program words...]
#   --platform-address ADDRESS  another platform: no local platform is started
#   --no-build                  use what is built already (QUELT_BUILD_DIR, by default build-release/)
# With a display the first-run setup shows the local platform's address and the login opens in
# the browser. Without one (no X11 or Wayland session) the program runs without windows, signs in
# to the local platform's account by itself and keeps the folder QUELT_RUN_FOLDER (by default
# ~/QueltDadaz-local) in step with the account's root folder. Ctrl+C quits both.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELT_BUILD_DIR:-$here/build-release}"

address=""
build_it=1
words=()
while [ $# -gt 0 ]; do
  case "$1" in
    --platform-address) [ $# -ge 2 ] || { echo "run.sh: --platform-address needs a value" >&2; exit 2; }
                        address="$2"; shift 2 ;;
    --no-build) build_it=0; shift ;;
    *) words+=("$1"); shift ;;
  esac
done

headless=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  headless=1
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the program runs without windows"
fi

if [ "$build_it" = 1 ]; then
  "$here/scripts/install-deps.sh" --run
  QUELT_BUILD_DIR="$build" QUELT_BUILD_TYPE="${QUELT_BUILD_TYPE:-Release}" \
    QUELT_BUILD_TARGETS="${QUELT_BUILD_TARGETS:-}" "$here/scripts/build.sh" -DQUELT_BUILD_TESTS=OFF
fi
program="$build/Bin/QueltDadaz"
[ -x "$program" ] || { echo "run.sh: $program is not built" >&2; exit 1; }

state="$(mktemp -d)"
platform_pid=""
program_pid=""
cleanup() { rm -rf "$state"; }
trap cleanup EXIT
# Ctrl+C reaches both programs from the terminal; a signal sent to this script alone is passed on.
trap 'if [ -n "$program_pid" ]; then kill -INT "$program_pid" 2>/dev/null || true;
      elif [ -n "$platform_pid" ]; then kill -INT "$platform_pid" 2>/dev/null || true; fi' INT TERM

# Waits for a child to end, also when a trapped signal interrupts the wait; its exit code in
# $ended.
ended=0
wait_for() {
  while :; do
    ended=0
    wait "$1" || ended=$?
    kill -0 "$1" 2>/dev/null || break
  done
}

value() { sed -n "s/^$1=//p" "$state/platform.out" | head -n 1; }

login="" root=""
if [ -z "$address" ]; then
  "$build/Bin/QueltLocalPlatform" </dev/null >"$state/platform.out" &
  platform_pid=$!
  until grep -q '^other=' "$state/platform.out" 2>/dev/null; do
    if ! kill -0 "$platform_pid" 2>/dev/null; then
      wait_for "$platform_pid"
      echo "run.sh: the local platform did not start (exit code $ended)" >&2
      exit 1
    fi
    sleep 0.2
  done
  address="$(value url)"
  ca="$(value ca)"
  read -r login root < <(sed -n 's/^user=\([^ ]*\) root=\([0-9]*\).*/\1 \2/p' "$state/platform.out" | head -n 1)
  password_file="$(value password_file)"
  # The program trusts the platform's own authority through its setting.
  "$build/Bin/reg" add 'HKCU\SOFTWARE\Classes\QueltDadaz\Platform' /v CaFile /t REG_SZ /d "$ca" /f >/dev/null
  echo "run.sh: the local platform runs at $address (its data: $(value data))"
  echo "run.sh: its page of files: $(value page) (sign in as $login, password in $password_file; its authority: $ca)"
  new_password="$(value password)"
  [ -z "$new_password" ] || echo "run.sh: the account's password, made now: $new_password"
fi

if [ "$headless" = 1 ]; then
  export QT_QPA_PLATFORM=offscreen
  if [ -n "$platform_pid" ] && [ ${#words[@]} -eq 0 ]; then
    folder="${QUELT_RUN_FOLDER:-$HOME/QueltDadaz-local}"
    mkdir -p "$folder"
    folder="$(cd "$folder" && pwd)"
    words=(override auto "$folder" "$root")
    # No browser here: a stand-in signs the account in on the platform's page.
    export BROWSER="$here/scripts/signin-browser.sh"
    export QUELT_SIGNIN_LOGIN="$login" QUELT_SIGNIN_PASSWORD_FILE="$password_file" QUELT_SIGNIN_CA="$ca"
    export QUELT_SIGNIN_PROGRAM="$program"
  fi
fi

"$program" --platform-address "$address" "${words[@]}" </dev/null &
program_pid=$!
wait_for "$program_pid"
program_rc=$ended
program_pid=""
message="run.sh: QueltDadaz ended with $program_rc"
platform_rc=0
if [ -n "$platform_pid" ]; then
  kill -INT "$platform_pid" 2>/dev/null || true
  wait_for "$platform_pid"
  platform_rc=$ended
  message+=", QueltLocalPlatform with $platform_rc"
fi
echo "$message"
[ "$program_rc" = 0 ] && [ "$platform_rc" = 0 ]
