#!/usr/bin/env bash
# Builds the tests with AddressSanitizer + UndefinedBehaviorSanitizer and with ThreadSanitizer,
# each in its own build folder, and runs CTest in each. Not part of CI's test command: run it
# before calling engine work done.
#
# Usage: scripts/sanitize.sh [address|thread]...      (both when none is named)
# Environment:
#   QUELT_SAN_JOBS        parallel compile and test jobs (default: the number of cores)
#   QUELT_SAN_REGEX       only the CTest entries matching this regex (ctest -R)
#   QUELT_SAN_EXCLUDE     leave out the CTest entries matching this regex (ctest -E)
#   QUELT_SAN_BUILD_ROOT  parent of the build folders (default: build-san beside the sources)
#   QUELT_SAN_TIMEOUT     time-out of one test, in seconds (default 900)
#   QUELT_TEST_TIME_SCALE how many times the tests stretch their guesses at the machine's speed
#                         (default 3 with the address checker, 10 with the thread checker)
#   QUELT_SAN_RERUN       1 (default): tests that failed in the parallel run run again alone,
#                         and the run is clean when they pass and no report was written; 0: no
#
# Every process the tests start is instrumented too (child programs, forked children); a report
# from any of them goes to a log file of the run, and any report fails the run, even when the
# test around it passed. Known noise of the libraries we don't build is in the suppression
# files beside this script, one reason per entry.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
supp="$here/scripts/sanitizers"
jobs="${QUELT_SAN_JOBS:-$(nproc)}"
root="${QUELT_SAN_BUILD_ROOT:-$here/build-san}"
timeout="${QUELT_SAN_TIMEOUT:-900}"
scale="${QUELT_TEST_TIME_SCALE:-}"
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(address thread)

"$here/scripts/install-deps.sh" || exit 1

run_kind() {
  local kind="$1" flags build logs
  build="$root/$kind"
  logs="$build/sanitizer-logs"
  case "$kind" in
    address)
      flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
      # use_sigaltstack=0: threads keep the program's own signal stacks (only the crash
      # watcher's thread has one), as the crash tests expect. handle_segv, handle_sigbus and
      # handle_sigfpe off: the crash filters hand a fatal signal on to the handler in place
      # before them, which would report the crash a test makes on purpose.
      export ASAN_OPTIONS="log_path=$logs/asan:log_exe_name=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:use_sigaltstack=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0"
      export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
      export UBSAN_OPTIONS="log_path=$logs/ubsan:log_exe_name=1:print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
      unset TSAN_OPTIONS
      # Tests stretch the bounds that guess at the machine's speed by this factor.
      export QUELT_TEST_TIME_SCALE="${scale:-3}"
      ;;
    thread)
      flags="-fsanitize=thread -fno-omit-frame-pointer"
      # die_after_fork=0: tests fork children that start their own threads (a logger), which
      # is safe here since they only use what they set up after the fork. handle_segv,
      # handle_sigbus and handle_sigfpe off, as for the address checker: the crash tests' own
      # children fault on purpose and their crash filter must see the signal.
      export TSAN_OPTIONS="log_path=$logs/tsan:log_exe_name=1:suppressions=$supp/tsan.supp:second_deadlock_stack=1:die_after_fork=0:halt_on_error=0:report_signal_unsafe=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0"
      unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
      # Several times slower than the plain build, and stalled while reports are symbolised.
      export QUELT_TEST_TIME_SCALE="${scale:-10}"
      ;;
    *)
      echo "unknown sanitizer: $kind (address or thread)" >&2
      return 2
      ;;
  esac
  echo "== $kind: building in $build"
  QUELT_BUILD_DIR="$build" QUELT_JOBS="$jobs" QUELT_BUILD_TYPE=RelWithDebInfo \
    "$here/scripts/build.sh" -DQUELT_BUILD_TESTS=ON \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_SHARED_LINKER_FLAGS=$flags" || return 1
  rm -rf "$logs" "$build/Testing/Temporary/FirstRun.log"
  mkdir -p "$logs"
  echo "== $kind: running the tests"
  local args=(--output-on-failure -j "$jobs" --timeout "$timeout")
  [ -n "${QUELT_SAN_REGEX:-}" ] && args+=(-R "$QUELT_SAN_REGEX")
  [ -n "${QUELT_SAN_EXCLUDE:-}" ] && args+=(-E "$QUELT_SAN_EXCLUDE")
  local rc=0
  if ! (cd "$build" && ctest "${args[@]}"); then
    rc=1
    # Instrumented code runs several times slower, and tests with one-second time-outs may
    # miss them when many run at once on a loaded machine: failures get one more run, alone.
    # A sanitizer report from either run still fails (below).
    if [ "${QUELT_SAN_RERUN:-1}" = 1 ]; then
      echo "== $kind: running the failed tests again, one at a time"
      local failed
      failed="$(cat "$build/Testing/Temporary/LastTestsFailed.log" 2>/dev/null)"
      cp "$build/Testing/Temporary/LastTest.log" "$build/Testing/Temporary/FirstRun.log" 2>/dev/null
      if (cd "$build" && ctest --output-on-failure --timeout "$timeout" --rerun-failed); then
        rc=0
        echo "== $kind: these failed in the parallel run and passed alone:"
        echo "$failed"
      fi
    fi
  fi
  if compgen -G "$logs/*" >/dev/null; then
    echo "== $kind: sanitizer reports:"
    for f in "$logs"/*; do
      echo "---- $f"
      cat "$f"
    done
    rc=1
  fi
  # Reports that reached a test's output instead (the undefined-behaviour checker of a build
  # with AddressSanitizer writes to stderr), also from tests that passed.
  local report='runtime error: |==ERROR: [A-Za-z]+Sanitizer|WARNING: ThreadSanitizer'
  for all in "$build/Testing/Temporary/FirstRun.log" "$build/Testing/Temporary/LastTest.log"; do
    if [ -f "$all" ] && grep -qE "$report" "$all"; then
      echo "== $kind: sanitizer reports in the test output ($all):"
      grep -nE -B2 -A30 "$report" "$all" | head -400
      rc=1
    fi
  done
  if [ "$rc" -eq 0 ]; then echo "== $kind: clean"; else echo "== $kind: FAILED"; fi
  return "$rc"
}

status=0
for kind in "${kinds[@]}"; do
  run_kind "$kind" || status=1
done
exit "$status"
