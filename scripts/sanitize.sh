#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers.
#   scripts/sanitize.sh asan   the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#                              in the checked build (scripts/check_build.sh, build-check/); this
#                              is what scripts/test.sh runs before its short fuzz runs
#   scripts/sanitize.sh tsan   the integration, serial-port and dialog tests under ThreadSanitizer
#                              (build-tsan/, or $HALYARD_TSAN_BUILD_DIR)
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
tsan)
  "$root/scripts/setup.sh"
  source "$root/scripts/sanitizer_env.sh"
  build=${HALYARD_TSAN_BUILD_DIR:-$root/build-tsan}
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHALYARD_SANITIZE=thread -DHALYARD_BUILD_BENCH=OFF >/dev/null
  targets=(halyard-sim integration_tests run_integration_tests link_tests dialog_tests)
  cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
  # The dialog tests want the offscreen platform and a private runtime folder.
  runtime=$(mktemp -d)
  trap 'rm -rf "$runtime"' EXIT
  chmod 700 "$runtime"
  status=0
  for t in integration_tests run_integration_tests link_tests dialog_tests; do
    echo "== $t (ThreadSanitizer)"
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$runtime timeout 900 "$build/bin/$t" --gtest_brief=1 || status=1
  done
  exit $status
  ;;
*)
  echo "usage: $0 asan|tsan" >&2
  exit 2
  ;;
esac
