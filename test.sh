#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest. The builds are the presets
# of CMakePresets.json; every compile goes through ccache when it is installed.
#   ./test.sh             normal build in build/ (warnings are errors)
#   ./test.sh --sanitize  clang with AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/;
#                         the same build also makes the libFuzzer targets (scripts/fuzz-smoke.sh)
#   ./test.sh --tsan      ThreadSanitizer build in build-tsan/: only the module and the test that
#                         runs contexts in several threads are built and run
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
preset=default
build=build
targets=(--target all)
tests=()
if [ "${1:-}" = "--sanitize" ]; then
  preset=asan
  build=build-asan
  targets=(--target all fuzz_targets)
elif [ "${1:-}" = "--tsan" ]; then
  preset=tsan
  build=build-tsan
  targets=(--target e2e_two_threads)
  tests=(-R 'TwoThreads\.')
fi
cmake --preset "$preset" >/dev/null
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${tests[@]}"
