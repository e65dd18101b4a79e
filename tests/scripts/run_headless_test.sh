#!/usr/bin/env bash
# scripts/run.sh without a display, as a new user meets it, on what is built already: it signs in
# to the local platform and says when the folder is kept in step; a file written into the folder
# is listed on the platform's page and a file uploaded through the page comes into the folder;
# Ctrl+C ends both programs with 0; a second run keeps the files and the task and moves nothing
# again. Usage: run_headless_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1"
export QUELT_BUILD_DIR="$2"
work="$(mktemp -d)"
run_pid=""
finish() {
  if [ -n "$run_pid" ]; then
    kill -INT -- "-$run_pid" 2>/dev/null || true
    wait_for 20 gone "$run_pid" || kill -KILL -- "-$run_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
fail() { echo "FAILED: $*" >&2; for f in "$work"/out.*; do echo "--- $f" >&2; cat "$f" >&2; done; exit 1; }

# A user of its own: the program's settings, the platform's data and the folder all in here.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset LOCALAPPDATA
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM BROWSER
export QUELT_RUN_FOLDER="$work/home/Synced" LANG=en_US.UTF-8
folder="$QUELT_RUN_FOLDER"

# Waits up to $1 seconds for the condition in the remaining words.
wait_for() {
  local limit=$(($(date +%s) + $1)); shift
  until "$@"; do
    [ "$(date +%s)" -lt "$limit" ] || return 1
    sleep 0.5
  done
}
said() { grep -qF -- "$2" "$work/out.$1"; }
# The session's processes have all ended.
gone() { ! kill -0 -- "-$1" 2>/dev/null; }

start() {
  # In a session of its own, so the whole group gets the terminal's Ctrl+C below.
  setsid bash "$src/scripts/run.sh" --no-build >"$work/out.$1" 2>&1 </dev/null &
  run_pid=$!
  wait_for 180 said "$1" "Synchronising $folder with https://127.0.0.1:" || fail "run $1: no Synchronising line"
  [ "$(head -n 1 "$work/out.$1")" = "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the program runs without windows" ] ||
    fail "run $1: the first line does not say there is no display"
}
ctrl_c() {
  kill -INT -- "-$run_pid"
  local rc=0
  wait "$run_pid" || rc=$?
  run_pid=""
  [ "$rc" = 0 ] || fail "run $1 ended with $rc"
  said "$1" "run.sh: QueltDadaz ended with 0, QueltLocalPlatform with 0" || fail "run $1: the programs did not both end with 0"
}

start 1
line="$(grep -F 'its page of files: ' "$work/out.1")"
page="$(sed -n 's/.*its page of files: \([^ ]*\) .*/\1/p' <<<"$line")"
login="$(sed -n 's/.*sign in as \([^,]*\),.*/\1/p' <<<"$line")"
password_file="$(sed -n 's/.*password in \([^;]*\);.*/\1/p' <<<"$line")"
ca="$(sed -n 's/.*its authority: \([^)]*\))$/\1/p' <<<"$line")"
[ -n "$page" ] && [ -n "$login" ] && [ -f "$password_file" ] && [ -f "$ca" ] || fail "the page's line: $line"
credentials="$login:$(tr -d '\n' <"$password_file")"
fetch() { curl -sS --fail --cacert "$ca" -u "$credentials" "$@"; }
listed() { fetch "$page" | grep -q -- "$1"; }
# The files' rows: id, name, size and time of their version.
rows() { fetch "$page" | grep -o 'download?file=[0-9]*">[^<]*</a></td><td>[^<]*</td><td>[^<]*' | sort; }

echo "written on this computer" >"$folder/from-disk.txt"
wait_for 30 listed '>from-disk.txt</a>' || fail "from-disk.txt is not listed on the page"
root="$(fetch "$page" | sed -n 's/.*name="folder" value="\([0-9]*\)".*/\1/p' | head -n 1)"
echo "uploaded through the page" >"$work/from-page.txt"
fetch -o /dev/null -F "folder=$root" -F "file=@$work/from-page.txt" "${page%/}/page/upload" || fail "the upload"
wait_for 30 test -f "$folder/from-page.txt" || fail "from-page.txt did not come into the folder"
wait_for 10 cmp -s "$folder/from-page.txt" "$work/from-page.txt" || fail "from-page.txt has other bytes"
before="$(rows)"
local_before="$(stat -c '%n %i %Y' "$folder"/*.txt)"
ctrl_c 1

start 2
listed '>from-page.txt</a>' || fail "the platform forgot from-page.txt"
# A file written after the start goes up after the start's own comparison: once it is listed,
# whatever the restart would move again has moved. Nothing went up again (a new version) or
# came down again (a new file in the folder).
echo "written after the restart" >"$folder/after-restart.md"
wait_for 30 listed '>after-restart.md</a>' || fail "after-restart.md is not listed on the page"
[ "$(rows | grep -v after-restart.md)" = "$before" ] || fail "the platform's files changed: $(rows) / $before"
[ "$(stat -c '%n %i %Y' "$folder"/*.txt)" = "$local_before" ] || fail "the folder's files were written again"
ctrl_c 2
echo "passed"
