#!/usr/bin/env bash
# The README's test command and CI's job. Installs what is missing, builds
# everything once under AddressSanitizer + UndefinedBehaviorSanitizer
# (scripts/check_build.sh, into build-check/), runs the whole test suite
# there, then the threaded tests under ThreadSanitizer (scripts/sanitize.sh
# tsan-ci, into build-tsan/), then compiles the core for Windows
# (scripts/check_portable.sh, into build-mingw/) while each fuzz target runs
# briefly ($HALYARD_FUZZ_SECONDS seconds each, default 5); the Debian package
# (scripts/package.sh, its checkers included) builds at low priority beside
# all of that, and is then tested unpacked into a scratch root.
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
# The Debian package builds at the lowest priority beside the test suites
# and the fuzzers, in the time their waits leave the cores; its tools are
# installed first, so that nothing else installs meanwhile.
package_build=${HALYARD_PACKAGE_BUILD_DIR:-$root/build-package}
package_log=$build/package-phase.log
"$root/scripts/package.sh" --setup
phase "the Debian package's build, at low priority beside what follows"
# In a process group of its own, so that a failure elsewhere stops it whole.
HALYARD_PACKAGE_BUILD_DIR=$package_build setsid nice -n 19 "$root/scripts/package.sh" >"$package_log" 2>&1 &
package_pid=$!
trap 'kill -- -"$package_pid" 2>/dev/null || true' EXIT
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
package=0
wait "$package_pid" || package=$?
cat "$package_log"
((package == 0)) || { echo "the Debian package failed to build or check" >&2; exit "$package"; }
"$root/tests/package/installed_package_test.sh" "$(ls "$package_build"/halyard_*.deb)"
echo "== all passed in ${SECONDS} s"
