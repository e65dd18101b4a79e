#!/usr/bin/env bash
# Runs the engine's seeded random runs (RandomDay of the sync tests: every operation and fault,
# with the model's check of the end state) seed after seed for as long as asked, and prints the
# steps, restarts, kills and faults they went through, and a table of how often each operation
# and fault was made (its "never" lines name what no run made). Stops at the first failing seed
# and keeps its output. Not part of CI.
# Usage: scripts/soak.sh [minutes (60)] [steps per run (30)]
#   QUELT_SOAK_JOBS   runs at a time (2)
#   QUELT_SOAK_KEEP_GOING=1   goes on after a failing seed (all failing seeds are listed)
#   QUELT_SOAK_SEED   the first seed (the current time by default); seeds follow it
#   QUELT_SOAK_DIR    where the outputs go (build/soak)
#   QUELT_SOAK_TEST   the runs (RandomDay.*; RandomSyncReplay.* runs CI's narrower set, which
#                     prints no coverage)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELT_BUILD_DIR:-$here/build}"
binary="$build/tests/sync/quelt_sync_tests"
if [ ! -x "$binary" ]; then
  echo "soak: $binary is missing; build the tests first: bash scripts/build.sh -DQUELT_BUILD_TESTS=ON" >&2
  exit 2
fi
minutes="${1:-60}"
steps="${2:-30}"
jobs="${QUELT_SOAK_JOBS:-2}"
keep_going="${QUELT_SOAK_KEEP_GOING:-0}"
first_seed="${QUELT_SOAK_SEED:-$(date +%s)}"
out="${QUELT_SOAK_DIR:-$build/soak}"
test_filter="${QUELT_SOAK_TEST:-RandomDay.*}"
mkdir -p "$out"
rm -f "$out"/worker-*.sums "$out"/worker-*.cov "$out"/failed
deadline=$(( $(date +%s) + minutes * 60 ))
started=$(date +%s)

# One worker takes the seeds first_seed + worker, + jobs, ... until the deadline or a failure
# (of its own or of another worker, unless it keeps going); its sums go to worker-<n>.sums.
worker() {
  local n=$1 k=0 seed runs=0 steps_done=0 restarts=0 kills=0 faults=0 line
  while [ "$(date +%s)" -lt "$deadline" ] && { [ "$keep_going" = 1 ] || [ ! -e "$out/failed" ]; }; do
    seed=$(( first_seed + n + k * jobs ))
    k=$(( k + 1 ))
    if ! QUELT_SYNC_SEED="$seed" QUELT_SYNC_STEPS="$steps" "$binary" --gtest_filter="$test_filter" \
         > "$out/seed-$seed.log" 2>&1; then
      echo "$seed" >> "$out/failed"
    fi
    line=$(grep -o 'random run: seed=[0-9]* steps=[0-9]* restarts=[0-9]* kills=[0-9]* faults=[0-9]*' \
             "$out/seed-$seed.log" | tail -1 || true)
    if [ -n "$line" ]; then
      runs=$(( runs + 1 ))
      steps_done=$(( steps_done + $(sed 's/.* steps=\([0-9]*\).*/\1/' <<< "$line") ))
      restarts=$(( restarts + $(sed 's/.* restarts=\([0-9]*\).*/\1/' <<< "$line") ))
      kills=$(( kills + $(sed 's/.* kills=\([0-9]*\).*/\1/' <<< "$line") ))
      faults=$(( faults + $(sed 's/.* faults=\([0-9]*\).*/\1/' <<< "$line") ))
    fi
    echo "$runs $steps_done $restarts $kills $faults" > "$out/worker-$n.sums"
    # The run's coverage line, one "name count" line per operation, added to the worker's.
    grep -o 'random coverage:.*' "$out/seed-$seed.log" | tail -1 | tr ' ' '\n' | grep '=' | tr '=' ' ' \
      >> "$out/worker-$n.cov" || true
    if ! grep -qx "$seed" "$out/failed" 2>/dev/null; then rm -f "$out/seed-$seed.log"; fi
  done
}

echo "soak: $minutes minutes, $steps steps per run, $jobs at a time, seeds from $first_seed; outputs in $out"
for n in $(seq 0 $(( jobs - 1 ))); do worker "$n" & done
wait

runs=0 steps_done=0 restarts=0 kills=0 faults=0
for f in "$out"/worker-*.sums; do
  [ -e "$f" ] || continue
  read -r r s re ki fa < "$f"
  runs=$(( runs + r )) steps_done=$(( steps_done + s )) restarts=$(( restarts + re )) kills=$(( kills + ki ))
  faults=$(( faults + fa ))
done
elapsed=$(( $(date +%s) - started ))
if ls "$out"/worker-*.cov >/dev/null 2>&1; then
  echo "soak: coverage (operation or fault: times made, per hour)"
  cat "$out"/worker-*.cov | awk -v secs="$elapsed" '
    { sum[$1] += $2 }
    END {
      for (name in sum) {
        rate = secs > 0 ? sum[name] * 3600 / secs : 0
        why = ""
        if (sum[name] == 0) why = name ~ /^local\.(disk_|read_)/ ? "  never (needs root: the task folder on a small file system of its own)" : name ~ /^engine\.clock_/ ? "  never (needs libfaketime: scripts/install-deps.sh)" : "  never"
        printf "  %-40s %6d %8.1f/h%s\n", name, sum[name], rate, why
      }
    }' | sort
  echo "soak: never drawn by these runs, and why"
  echo "  selective-sync changes: the engine's program the runs drive has no command to change a task's selection,"
  echo "    and the model does not yet know what unticking does to files changed meanwhile on either side"
  echo "  a move or deletion of the task folder: the program drops a task whose folder is missing at its start, and"
  echo "    nothing says what the running engine does when its folder goes: the model cannot know the outcome"
  echo "  a feed position the platform no longer keeps: nothing says what the platform answers for it (the feed"
  echo "    knows 200, 202 and errors; its REINIT_CV restarts the program); the engine's own loss of its position"
  echo "    is drawn: engine.feed_position_lost"
fi
echo "soak: $runs runs in $(( elapsed / 60 )) min $(( elapsed % 60 )) s: $steps_done steps, $restarts restarts," \
     "$kills kills, $faults faults"
if [ -e "$out/failed" ]; then
  while read -r seed; do
    echo "soak: seed $seed failed; its output: $out/seed-$seed.log" >&2
    echo "  replay: QUELT_SYNC_SEED=$seed QUELT_SYNC_STEPS=$steps $binary --gtest_filter='$test_filter'" >&2
  done < "$out/failed"
  exit 1
fi
