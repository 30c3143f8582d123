#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the halyard dialog.
# A simulated KX40x target (halyard-sim) is started on a pseudo-terminal and
# appears in the COM Port list; where no USB serial adapter is attached it is
# preselected, so that Start (then "Operation Successful!") works at once.
# The dialog runs in build/demo/, which holds its settings file and a demo
# application image.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALYARD_BUILD_DIR:-$root/build}
# Only what it runs: the dialog, the command line and the simulator.
"$root/scripts/build.sh" halyard halyard-cli halyard-sim
bin="$build/bin"
demo="$build/demo"
mkdir -p "$demo"

# A demo application image and a settings file that names it (first run only).
if [[ ! -f "$demo/demo-app.bin" ]]; then
  head -c 8192 /dev/urandom >"$demo/demo-app.bin"
fi
if [[ ! -f "$demo/KX40x Halyard.ini" ]]; then
  printf '[Setting]\nAPPFILEPATH=%s;\n' "$demo/demo-app.bin" >"$demo/KX40x Halyard.ini"
fi

sim_out=$(mktemp)
"$bin/halyard-sim" --quiet --flash-dump "$demo/sim-flash.bin" >"$sim_out" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -f "$sim_out"' EXIT
for _ in $(seq 100); do [[ -s "$sim_out" ]] && break; sleep 0.05; done
port=$(head -n1 "$sim_out")
echo "Simulated KX40x target on $port (its flash is dumped to $demo/sim-flash.bin after each run)"

args=()
if ! compgen -G "/dev/ttyUSB*" >/dev/null && ! compgen -G "/dev/ttyACM*" >/dev/null; then
  args=(--port "$port")
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: programming the simulated target with halyard-cli instead of the dialog."
  "$bin/halyard-cli" program --port "$port" --app "$demo/demo-app.bin"
  exit $?
fi
cd "$demo"
"$bin/halyard" "${args[@]}"
