#!/usr/bin/env bash
# Soak of the production station: halyard-cli station over simulated fixtures
# (halyard-sim --fixture) with an identity pool, its journal, and a PostgreSQL
# record on throwaway servers (a primary behind a TCP proxy and its
# synchronous standby, one URI naming both), an operator who swaps boards as
# they are done, and seeded faults (lost and corrupted answers, boards taken
# out while programmed, an adapter unplugged, the station killed twice, the
# record's traffic stalled, the primary stopped with the station killed and
# started again meanwhile, a failover to the promoted standby). Prints the
# faults and the counts of identities, erased boards, record rows, the
# journal, boards programmed while the record was away, fixtures idle because
# of it, flash dumps and the station's threads, descriptors and memory; exit
# 1 when a rule is broken (see bench/station_soak.cpp, bench/soak_checks.cpp).
#
#   scripts/station_soak.sh [--boards 1000] [--fixtures 8] [--seed S] [--stall-s 30] [--stop-s 60]
#                           [--promote-ms 3000] [--no-failover] [--keep DIR] [--verbose]
#
# Builds halyard-station-soak, halyard-cli and halyard-sim into build/ first
# (HALYARD_BUILD_DIR) when they are missing. Needs PostgreSQL's server
# programs (scripts/setup.sh installs them); exit 77 without them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALYARD_BUILD_DIR:-$root/build}
if [[ ! -x $build/bin/halyard-station-soak || ! -x $build/bin/halyard-cli || ! -x $build/bin/halyard-sim ]]; then
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" --target halyard-station-soak halyard-cli halyard-sim -- -j2 >/dev/null
fi
exec "$build/bin/halyard-station-soak" "$@"
