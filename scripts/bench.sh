#!/usr/bin/env bash
# Builds and runs the benchmarks (halyard-bench); prints one table, every
# figure beside its reference and target. Arguments go to halyard-bench:
#   --quick            each benchmark once, briefly (judges only that it ran)
#   --only NAME        roundtrip, fullrun, proof, floor, fleet, dialog, startup, record
#                      or record-stations
#   --sizes N,N,...    the record benchmark's sizes in boards (default 10000,1000000,10000000)
#   --seconds S        length of each round-trip measurement (default 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALYARD_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" >/dev/null
"$build/bin/halyard-bench" "$@"
