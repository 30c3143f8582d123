#!/usr/bin/env bash
# Fuzzes every target with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang), for the given seconds each (default 300):
#   scripts/fuzz.sh [seconds]
# Builds into build-fuzz/ (or $HALYARD_FUZZ_BUILD_DIR), first replays the kept
# corpus and regression inputs, then fuzzes. New corpus entries go to
# build-fuzz/corpus/<target>/, crashing inputs to build-fuzz/crashes/<target>/;
# keep a crashing input, once mended, in fuzz/regressions/<target>/.
# Exit status 1 when any target crashed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
build=${HALYARD_FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=(response_decoder intel_hex settings_file recent_files address_fields)

"$root/scripts/setup.sh"
# libFuzzer and the sanitizer runtimes come with Debian's clang packages.
missing=()
for p in clang libclang-rt-dev llvm; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=(); [[ $(id -u) -eq 0 ]] || SUDO=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -q
  "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# fuzzer-no-link gives the libraries under test the coverage that guides libFuzzer.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DHALYARD_SANITIZE=address,undefined,fuzzer-no-link -DHALYARD_FUZZ=ON \
  -DHALYARD_BUILD_TESTS=OFF -DHALYARD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "== replaying the kept inputs"
ctest --test-dir "$build/fuzz" --output-on-failure

status=0
printf '%-18s %12s %10s %8s  %s\n' target executions exec/s corpus result
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t crashes=$build/crashes/$t log=$build/fuzz-$t.log
  mkdir -p "$corpus" "$crashes"
  seeds=()
  for d in "$root/fuzz/corpus/$t" "$root/fuzz/regressions/$t"; do [[ -d $d ]] && seeds+=("$d"); done
  result=ok
  # New entries go to the first folder only, so the kept seeds stay as they are.
  "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}" >"$log" 2>&1 || { result="CRASH (see $log)"; status=1; }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  size=$(find "$corpus" -type f | wc -l)
  printf '%-18s %12s %10s %8s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "$size" "$result"
done
exit $status
