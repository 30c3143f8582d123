#!/usr/bin/env bash
# Soak of the production station: halyard-cli station over simulated fixtures
# (halyard-sim --fixture) with an identity pool and a PostgreSQL record on a
# throwaway server, an operator who swaps boards as they are done, and seeded
# faults (lost and corrupted answers, boards taken out while programmed, an
# adapter unplugged, the station killed twice, the server restarted). Prints
# the faults and the counts of identities, erased boards, record rows, flash
# dumps and the station's threads, descriptors and memory; exit 1 when a rule
# is broken (see bench/station_soak.cpp).
#
#   scripts/station_soak.sh [--boards 1000] [--fixtures 8] [--seed S] [--keep DIR] [--verbose]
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
