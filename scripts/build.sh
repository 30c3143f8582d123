#!/usr/bin/env bash
# Configures and builds the project into build/ (or $HALYARD_BUILD_DIR).
#   scripts/build.sh              everything: programs, tests, benchmarks
#   scripts/build.sh TARGET ...   only those targets (and what they need)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALYARD_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
(($# > 0)) && targets=(--target "$@")
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
