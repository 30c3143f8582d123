#!/usr/bin/env bash
# Configures and builds the checked build: everything (programs, tests, fuzz
# targets) with clang under AddressSanitizer + UndefinedBehaviorSanitizer, the
# libraries also with the coverage that guides libFuzzer. One build serves the
# test suite (scripts/test.sh) and the fuzzers (scripts/fuzz.sh).
#   scripts/check_build.sh [cmake --build arguments, e.g. --target fuzz_intel_hex]
# Build folder: build-check/, or $HALYARD_CHECK_BUILD_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALYARD_CHECK_BUILD_DIR:-$root/build-check}
# libFuzzer, the sanitizer runtimes and llvm-symbolizer come with Debian's clang.
"$root/scripts/setup.sh" clang libclang-rt-dev llvm
# -O1 with line tables only: readable sanitizer stacks at a fraction of the
# compile time of full debug information; the test programs' own files at -O0
# (half their compile time; what they test keeps -O1).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" \
  -DHALYARD_SANITIZE=address,undefined,fuzzer-no-link -DHALYARD_FUZZ=ON \
  -DHALYARD_TEST_COMPILE_OPTIONS=-O0 >/dev/null
# The build runs the test binaries to list their tests: the options apply there too.
source "$root/scripts/sanitizer_env.sh"
cmake --build "$build" --parallel "$(nproc)" "$@"
