#!/usr/bin/env bash
# Compiles the core libraries (protocol, operation, images, settings,
# production, station: standard library only) for Windows with Debian's
# mingw-w64 cross compiler, so that nothing POSIX-only creeps into them; a
# port to Windows then needs only the edges. Into build-mingw/ (or
# $HALYARD_MINGW_BUILD_DIR); scripts/test.sh runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALYARD_MINGW_BUILD_DIR:-$root/build-mingw}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/scripts/mingw-w64-toolchain.cmake" \
  -DHALYARD_CORE_ONLY=ON -DHALYARD_BUILD_TESTS=OFF -DHALYARD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target \
  halyard_protocol halyard_operation halyard_images halyard_settings halyard_production halyard_station
echo "the core compiles for Windows (mingw-w64): $build"
