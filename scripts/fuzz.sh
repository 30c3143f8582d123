#!/usr/bin/env bash
# Fuzzes every target with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang), one target after another in a single
# process each (one core), for the given seconds each (default 300) or, when
# executions is given, until the target has run that many inputs, whichever
# comes first:
#   scripts/fuzz.sh [seconds [executions [target ...]]]
#   scripts/fuzz.sh 14400 10000000    # a campaign: 10 million inputs per target
#   scripts/fuzz.sh 600 '' intel_hex  # only the targets named (without fuzz_)
# Prints a table, also kept in build-check/fuzz-summary.txt: per target the
# inputs executed, executions per second, the size of its corpus in
# build-check/corpus/<target>/ and the result.
# Uses the checked build (scripts/check_build.sh, build-check/ or
# $HALYARD_CHECK_BUILD_DIR), first replays the kept corpus and regression
# inputs, then fuzzes. New corpus entries go to build-check/corpus/<target>/,
# crashing inputs to build-check/crashes/<target>/; keep a crashing input, once
# mended, in fuzz/regressions/<target>/. Exit status 1 when any target crashed.
# An input that runs longer than HALYARD_FUZZ_TIMEOUT seconds (default 10) of
# wall time counts as a hang; raise it for a campaign on a machine that is
# busy with other work, where a fuzzer at low priority can wait that long.
# HALYARD_FUZZ_JOBS=N (default 1) runs N fuzzer processes per target at once,
# one core each, sharing its corpus folder (each picks up the others' new
# entries as it goes); the executions are then shared among them, and the
# table shows their sum and their summed rate.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
executions=${2:-}
build=${HALYARD_CHECK_BUILD_DIR:-$root/build-check}
timeout=${HALYARD_FUZZ_TIMEOUT:-10}
targets=(response_decoder intel_hex settings_file recent_files address_fields record_location record_csv
  identity_pool flash_number)
if (($# > 2)); then
  for t in "${@:3}"; do
    [[ " ${targets[*]} " == *" $t "* ]] || { echo "fuzz.sh: no fuzz target '$t' (targets: ${targets[*]})" >&2; exit 2; }
  done
  targets=("${@:3}")
fi

HALYARD_CHECK_BUILD_DIR=$build "$root/scripts/check_build.sh" --target "${targets[@]/#/fuzz_}" >/dev/null

source "$root/scripts/sanitizer_env.sh"

echo "== replaying the kept inputs"
ctest --test-dir "$build" -R "^fuzz_replay\\." --output-on-failure

# The table also goes to fuzz-summary.txt in the build folder.
summary=$build/fuzz-summary.txt
status=0
printf '%-18s %12s %10s %8s  %s\n' target executions exec/s corpus result | tee "$summary"
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t crashes=$build/crashes/$t log=$build/fuzz-$t.log
  mkdir -p "$corpus" "$crashes"
  seeds=()
  for d in "$root/fuzz/corpus/$t" "$root/fuzz/regressions/$t"; do [[ -d $d ]] && seeds+=("$d"); done
  result=ok
  jobs=${HALYARD_FUZZ_JOBS:-1}
  share=${executions:+$(((executions + jobs - 1) / jobs))}
  pids=() logs=()
  for ((j = 1; j <= jobs; j++)); do
    ((jobs == 1)) && jlog=$log || jlog=$build/fuzz-$t-$j.log
    logs+=("$jlog")
    # New entries go to the first folder only, so the kept seeds stay as they are.
    "$build/bin/fuzz_$t" -max_total_time="$seconds" ${share:+-runs="$share"} -timeout="$timeout" \
      -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}" >"$jlog" 2>&1 &
    pids+=($!)
  done
  for ((j = 0; j < jobs; j++)); do
    wait "${pids[j]}" || { result="CRASH (see ${logs[j]})"; status=1; }
  done
  runs=$(cat "${logs[@]}" | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {if (NR) print s}')
  rate=$(cat "${logs[@]}" | sed -n 's/^stat::average_exec_per_sec: *//p' | awk '{s += $1} END {if (NR) print s}')
  size=$(find "$corpus" -type f | wc -l)
  printf '%-18s %12s %10s %8s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "$size" "$result" | tee -a "$summary"
done
exit $status
