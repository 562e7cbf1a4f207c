#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
#   ./test.sh             normal build in build/
#   ./test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   ./test.sh --tsan      ThreadSanitizer build in build-tsan/: only the module and the tests that run
#                         contexts in several threads are built and run
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
build=build
flags=(-DZV_WERROR=ON)
targets=()
tests=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags=(-DZV_SANITIZE=ON -DZV_BENCH=OFF)
elif [ "${1:-}" = "--tsan" ]; then
  build=build-tsan
  flags=(-DZV_BENCH=OFF -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread)
  targets=(--target e2e_two_threads)
  tests=(-R 'TwoThreads\.')
fi
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${tests[@]}"
