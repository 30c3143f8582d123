#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers.
#   scripts/sanitize.sh asan   the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#                              in the checked build (scripts/check_build.sh, build-check/); this
#                              is what scripts/test.sh runs before its short fuzz runs
#   scripts/sanitize.sh tsan   the threaded tests under ThreadSanitizer (build-tsan/, or
#                              $HALYARD_TSAN_BUILD_DIR): the integration, serial-port and
#                              dialog tests (the station window and its FixtureFeed among
#                              them), the station's fixtures on threads of their own, the
#                              record from several threads and processes, and the CLI
#                              station (CliStation*), whose halyard-cli children are the
#                              ThreadSanitizer build as well: each test in a process of
#                              its own, about 3 minutes on 2 cores once built (about 180
#                              tests); building build-tsan/ from nothing takes about 20 more.
#   scripts/sanitize.sh tsan-ci  what scripts/test.sh (CI) runs after the ASan suite: the
#                              threaded core under ThreadSanitizer: the station's fixtures
#                              on threads of their own, the record from several threads and
#                              processes, the serial port and its thread helper, and the CLI
#                              station (CliStation*) with ThreadSanitizer children; about
#                              2.5 minutes on 2 cores from nothing, building included.
# Qt is not built with the sanitizers; the reports that lie inside Qt's own code
# are suppressed with the files in scripts/sanitizers/ (each says why).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-asan}

case "$mode" in
asan)
  build=${HALYARD_CHECK_BUILD_DIR:-$root/build-check}
  HALYARD_CHECK_BUILD_DIR=$build "$root/scripts/check_build.sh"
  source "$root/scripts/sanitizer_env.sh"
  ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900
  ;;
tsan | tsan-ci)
  "$root/scripts/setup.sh"
  source "$root/scripts/sanitizer_env.sh"
  build=${HALYARD_TSAN_BUILD_DIR:-$root/build-tsan}
  # -O1 with line tables only (the test programs' own files -O0): a report still names every frame's file and
  # line, and the build takes about half the time of -O2 -g.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DHALYARD_SANITIZE=thread -DHALYARD_BUILD_BENCH=OFF -DHALYARD_TEST_COMPILE_OPTIONS=-O0 >/dev/null
  if [[ $mode == tsan ]]; then
    programs=(integration_tests run_integration_tests link_tests dialog_tests station_tests record_tests)
  else
    programs=(link_tests station_tests record_tests)
  fi
  cmake --build "$build" --parallel "$(nproc)" \
    --target halyard-sim halyard-cli record_test_station cli_station_tests "${programs[@]}"
  # Every test in a process of its own (CTest; the dialog tests get their
  # offscreen platform and runtime folder there). This toolchain's
  # ThreadSanitizer takes a child started by QProcess (clone with CLONE_VM)
  # for a fork of the parent: from then on it checks nothing more in that
  # process, and kills it when it next starts a thread after a start with
  # several threads running. Alone, such a test blinds only itself, and the
  # tests that start children do so after their threads. The children
  # (halyard-cli, halyard-sim, record_test_station) are checked in full; a
  # report ends one with exit status 66 (and the cli tests also read their
  # halyard-cli's standard error for one).
  status=0
  labels=$(IFS='|'; echo "${programs[*]}")
  ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" -L "^($labels)\$" || status=1
  echo "== cli_station_tests: CliStation* (ThreadSanitizer)"
  ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" -L '^cli_station_tests$' -R '^CliStation' ||
    status=1
  exit $status
  ;;
*)
  echo "usage: $0 asan|tsan|tsan-ci" >&2
  exit 2
  ;;
esac
