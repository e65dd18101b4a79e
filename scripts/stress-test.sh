#!/usr/bin/env bash
# Runs the whole test command (scripts/test.sh) while stress-ng keeps twice as many CPU workers
# busy as the machine has cores, so that tests which lean on timing fail here rather than in
# CI. Not part of CI's test command: run it before an engine issue is done.
# QUELT_STRESS_WORKERS overrides the number of CPU workers.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
workers="${QUELT_STRESS_WORKERS:-$((2 * $(nproc)))}"

stress-ng --cpu "$workers" --timeout 0 --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null || true' EXIT
echo "stress-test: stress-ng --cpu $workers (pid $stress); load before: $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s)
rc=0
"$here/scripts/test.sh" "$@" || rc=$?
echo "stress-test: $(( $(date +%s) - start )) s; load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$rc"
