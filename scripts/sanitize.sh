#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers.
#   scripts/sanitize.sh asan   the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#                              (build-asan/, or $HALYARD_ASAN_BUILD_DIR); also replays the fuzz
#                              corpus and the kept crashing inputs
#   scripts/sanitize.sh tsan   the integration and dialog tests under ThreadSanitizer
#                              (build-tsan/, or $HALYARD_TSAN_BUILD_DIR)
# Qt is not built with the sanitizers; the reports that lie inside Qt's own code
# are suppressed with the files in scripts/sanitizers/ (each says why).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-asan}
supp=$root/scripts/sanitizers

"$root/scripts/setup.sh"

# Any report fails the test that produced it, with a stack to read.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"

case "$mode" in
asan)
  build=${HALYARD_ASAN_BUILD_DIR:-$root/build-asan}
  export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:abort_on_error=0"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHALYARD_SANITIZE=address,undefined -DHALYARD_BUILD_BENCH=OFF -DHALYARD_FUZZ=ON >/dev/null
  # The build runs the test binaries to list their tests, so the options above apply already.
  cmake --build "$build" --parallel "$(nproc)"
  cd "$build"
  ctest --output-on-failure --parallel "$(nproc)" --timeout 900
  ;;
tsan)
  build=${HALYARD_TSAN_BUILD_DIR:-$root/build-tsan}
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHALYARD_SANITIZE=thread -DHALYARD_BUILD_BENCH=OFF >/dev/null
  targets=(halyard-sim integration_tests run_integration_tests dialog_tests)
  cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
  # The dialog tests want the offscreen platform and a private runtime folder.
  runtime=$(mktemp -d)
  trap 'rm -rf "$runtime"' EXIT
  chmod 700 "$runtime"
  status=0
  for t in integration_tests run_integration_tests dialog_tests; do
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
