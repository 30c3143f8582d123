#!/usr/bin/env bash
# The README's test command and CI's job. Installs what is missing, builds
# everything once under AddressSanitizer + UndefinedBehaviorSanitizer
# (scripts/check_build.sh, into build-check/), runs the whole test suite
# there, then the threaded tests under ThreadSanitizer (scripts/sanitize.sh
# tsan-ci, into build-tsan/), then compiles the core for Windows
# (scripts/check_portable.sh, into build-mingw/) while each fuzz target runs
# briefly ($HALYARD_FUZZ_SECONDS seconds each, default 5), then builds the
# Debian package (scripts/package.sh, its checkers included) and tests it
# unpacked into a scratch root.
# The plain build's suite on its own: scripts/build.sh && ctest --test-dir build
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALYARD_CHECK_BUILD_DIR:-$root/build-check}
"$root/scripts/setup.sh"
# Each phase's heading says how far into the run it starts.
phase() { echo "== $1 (at ${SECONDS} s)"; }
phase "the layers (ARCHITECTURE.md)"
"$root/scripts/check_layers.sh"
phase "the checked build (clang, AddressSanitizer + UndefinedBehaviorSanitizer)"
"$root/scripts/check_build.sh"
source "$root/scripts/sanitizer_env.sh"
phase "the test suite (AddressSanitizer + UndefinedBehaviorSanitizer)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900
phase "the threaded tests (ThreadSanitizer)"
"$root/scripts/sanitize.sh" tsan-ci
# The fuzzers run one at a time on one core: the Windows build takes the
# others meanwhile, and the fuzzers' table follows its output.
phase "short fuzz runs, beside the core for Windows (mingw-w64)"
fuzz_log=$build/fuzz-phase.log
HALYARD_CHECK_BUILD_DIR=$build "$root/scripts/fuzz.sh" "${HALYARD_FUZZ_SECONDS:-5}" >"$fuzz_log" 2>&1 &
fuzz_pid=$!
windows=0
"$root/scripts/check_portable.sh" || windows=$?
fuzz=0
wait "$fuzz_pid" || fuzz=$?
phase "the fuzz runs' table"
cat "$fuzz_log"
((windows == 0)) || { echo "the core for Windows failed to build" >&2; exit "$windows"; }
((fuzz == 0)) || { echo "a fuzz target failed" >&2; exit "$fuzz"; }
phase "the Debian package"
package_build=${HALYARD_PACKAGE_BUILD_DIR:-$root/build-package}
HALYARD_PACKAGE_BUILD_DIR=$package_build "$root/scripts/package.sh"
"$root/tests/package/installed_package_test.sh" "$(ls "$package_build"/halyard_*.deb)"
echo "== all passed in ${SECONDS} s"
