#!/usr/bin/env bash
# Runs the end-to-end test programs of a build (build/ by default) under valgrind memcheck: any
# invalid access, use of uninitialised memory or definite leak fails the script. Slow: about thirty
# times the normal run. Arguments after the build directory are passed to each program
# (for example --gtest_filter=...).
#   scripts/valgrind-e2e.sh [BUILD [GTEST ARGUMENTS]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
status=0
for program in $(find "$build/tests/e2e" -maxdepth 2 -type f -executable ! -name e2e_soak | sort); do
  log="$program.valgrind.log"
  if valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    --show-leak-kinds=definite --track-origins=yes --log-file="$log" "$program" "$@" >"$program.out" 2>&1; then
    echo "$program: $(tail -1 "$program.out"); $(grep -h 'ERROR SUMMARY' "$log")"
  else
    echo "$program: FAILED ($(tail -1 "$program.out")); $(grep -h 'ERROR SUMMARY' "$log") (log: $log)"
    status=1
  fi
done
exit $status
