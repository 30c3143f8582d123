#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job. Without hardware a
# simulated target is started on a pseudo-terminal and connected to.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALYARD_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
bin="$build/bin"

sim_out=$(mktemp)
"$bin/halyard-sim" >"$sim_out" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -f "$sim_out"' EXIT
for _ in $(seq 100); do [[ -s "$sim_out" ]] && break; sleep 0.05; done
port=$(head -n1 "$sim_out")
echo "Simulated KX40x target on $port"
echo "Serial ports:"
"$bin/halyard-cli" ports | sed 's/^/  /'
"$bin/halyard-cli" connect --port "$port" --baud "${HALYARD_BAUD:-921600}" --crystal "${HALYARD_CRYSTAL:-32}"
