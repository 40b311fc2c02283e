#!/usr/bin/env bash
# Runs the libFuzzer targets (the fuzz preset: clang, ASan + UBSan) and keeps their corpora.
#
#   fuzz/run.sh [TARGET|all] [SECONDS]       default: all targets, 60 seconds each
#
# For each target NAME (build/fuzz/fuzz/NAME_fuzz):
#   1. the regression inputs in tests/fuzz/NAME/ (inputs that once failed) run once each;
#   2. the target fuzzes for SECONDS on fuzz/corpus/NAME/, writing what it finds to a work
#      folder; crashing, hanging and leaking inputs go to build/fuzz/artifacts/NAME-*;
#   3. with POCKETSFX_FUZZ_MERGE=1 (the default) the inputs found that add coverage are merged
#      into fuzz/corpus/NAME/ (libFuzzer's -merge=1: only what the corpus does not yet cover).
# Then one line per target: executions and executions/s of the run, the coverage of the corpus
# afterwards (libFuzzer's cov: and ft: replaying it), its size, and the result.
# The log of each run is build/fuzz/logs/NAME.log (POCKETSFX_FUZZ_LOGS: another folder).
#
# Settings: POCKETSFX_FUZZ_JOBS targets at once (default 1, at most 6; the runs are niced),
# POCKETSFX_FUZZ_FORK=N to fuzz each target in N processes at once (libFuzzer's -fork; keep
# JOBS x FORK at most 6),
# POCKETSFX_FUZZ_MERGE (1 or 0), POCKETSFX_FUZZ_SEED (libFuzzer's -seed, default 0: random),
# POCKETSFX_FUZZ_BUILD=0 to skip the build. Exit status 1 when any target failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
which=${1:-all}
seconds=${2:-60}
jobs=${POCKETSFX_FUZZ_JOBS:-1}
merge=${POCKETSFX_FUZZ_MERGE:-1}
seed=${POCKETSFX_FUZZ_SEED:-0}
fork=${POCKETSFX_FUZZ_FORK:-}
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1
[ "$jobs" -le 6 ] || jobs=6
case "$seconds" in '' | *[!0-9]*) echo "usage: fuzz/run.sh [TARGET|all] [SECONDS]" >&2; exit 2 ;; esac

if [ "${POCKETSFX_FUZZ_BUILD:-1}" != 0 ]; then
  scripts/build.sh fuzz >/dev/null || { echo "fuzz build failed" >&2; exit 1; }
fi
bin=$root/build/fuzz/fuzz
logs=${POCKETSFX_FUZZ_LOGS:-$root/build/fuzz/logs}
artifacts=$root/build/fuzz/artifacts
mkdir -p "$logs" "$artifacts"
# Every libFuzzer run: the target's own output closed (the locator's message boxes print on
# standard error; libFuzzer's and the sanitizers' reports still reach the log), an input that
# runs longer than 25 s is a hang, more than 2 GiB of memory a failure.
limits=(-close_fd_mask=2 -timeout=25 -rss_limit_mb=2048)

targets=()
for exe in "$bin"/*_fuzz; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe" _fuzz)
  if [ "$which" = all ] || [ "$which" = "$name" ]; then targets+=("$name"); fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz target named '$which' in $bin" >&2
  exit 2
fi

# run_target NAME: regression inputs, the fuzzing run, the merge; the result in $logs/NAME.status
run_target() {
  local name=$1 exe=$bin/${1}_fuzz log=$logs/$1.log work status=ok
  local corpus=$root/fuzz/corpus/$name regressions=$root/tests/fuzz/$name
  mkdir -p "$corpus"
  work=$(mktemp -d)
  : >"$log"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "== regression inputs of tests/fuzz/$name" >>"$log"
    if ! nice -n 10 "$exe" "${limits[@]}" "$regressions"/* >>"$log" 2>&1; then
      status=regression
    fi
  fi
  if [ "$status" = ok ]; then
    echo "== fuzzing for ${seconds}s" >>"$log"
    if ! nice -n 10 "$exe" -max_total_time="$seconds" -seed="$seed" "${limits[@]}" \
        -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
        ${fork:+-fork="$fork"} "$work" "$corpus" >>"$log" 2>&1; then
      status=failed
    fi
  fi
  if [ "$status" = ok ] && [ "$merge" = 1 ] && [ -n "$(ls -A "$work")" ]; then
    echo "== merging into fuzz/corpus/$name" >>"$log"
    nice -n 10 "$exe" -merge=1 "${limits[@]}" "$corpus" "$work" >>"$log" 2>&1 || status=merge
  fi
  rm -rf "$work"
  # The coverage of the corpus as it now stands, the same measure whatever the run was.
  nice -n 10 "$exe" -runs=0 "${limits[@]}" "$corpus" >"$logs/$name.corpus" 2>&1 || true
  echo "$status" >"$logs/$name.status"
}

# summary NAME: one line from the log's final statistics
summary() {
  local name=$1 log=$logs/$1.log status runs speed last cov ft files bytes
  status=$(cat "$logs/$name.status" 2>/dev/null || echo missing)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | grep -v 'MERGE' | tail -n 1)
  if [ -z "$runs" ]; then  # fork mode: the totals of its last status line
    runs=$(sed -n 's/^#\([0-9]*\):* .*/\1/p' <<<"$last")
    speed=$(sed -n 's/.* exec\/s:\{0,1\} \([0-9]*\).*/\1/p' <<<"$last")
  fi
  last=$(grep -E 'INITED cov: ' "$logs/$name.corpus" 2>/dev/null | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  files=$(find "$root/fuzz/corpus/$name" -type f | wc -l)
  bytes=$(find "$root/fuzz/corpus/$name" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  printf '%-12s %12s %9s %7s %7s %7s %10s  %s\n' "$name" "${runs:--}" "${speed:--}" "${cov:--}" \
    "${ft:--}" "$files" "$bytes" "$status"
}

for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  echo "fuzzing $name for ${seconds}s (log: $logs/$name.log)"
  run_target "$name" &
done
wait

echo
printf '%-12s %12s %9s %7s %7s %7s %10s  %s\n' target executions "exec/s" cov ft corpus bytes result
failed=0
for name in "${targets[@]}"; do
  summary "$name"
  if [ "$(cat "$logs/$name.status" 2>/dev/null)" != ok ]; then
    failed=1
    echo "--- $name: $(cat "$logs/$name.status" 2>/dev/null); the end of its log:"
    tail -n 60 "$logs/$name.log"
  fi
done
exit $failed
