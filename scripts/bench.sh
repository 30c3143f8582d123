#!/usr/bin/env bash
# Builds and runs the benchmarks; prints one table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALYARD_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" >/dev/null
"$build/bin/halyard-bench" "$@"
