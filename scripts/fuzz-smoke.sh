#!/usr/bin/env bash
# Runs every libFuzzer target for a while, two at a time: any crash, hang, leak or sanitizer report
# fails the script. The targets come from the clang AddressSanitizer/UndefinedBehaviorSanitizer build
# that `./test.sh --sanitize` makes (build-asan/, preset asan); the script builds it when missing.
# Their corpora are seeded from sessions recorded against every virtual token (and, for the component
# targets, a FIPS PRO 4.2 token's answers to the key target's steps).
#   scripts/fuzz-smoke.sh              about 25 s per target
#   FUZZ_SECONDS=600 scripts/fuzz-smoke.sh    a longer run
# Corpora grow in build-asan/corpus/<target>/ across runs; findings land in build-asan/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-25}
build=build-asan
cmake --preset asan >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets

# Seeds: the whole recorded sessions for the module and the component targets, every distinct
# recorded answer for the pure parsers (after the prefix bytes each reads first).
seed() {  # target [mode [prefix]]
  local target=$1
  shift
  mkdir -p "$build/corpus/$target"
  if [ $# -eq 0 ]; then
    "$build/fuzz/fuzz_make_seed" "$build/corpus/$target"
  else
    "$build/fuzz/fuzz_make_seed" "$1" "$build/corpus/$target" "${@:2}"
  fi
}
seed fuzz_module
seed fuzz_tlv --single 00
seed fuzz_bertlv --single 6F84
for target in fuzz_fci fuzz_fcp fuzz_lists fuzz_info fuzz_sm_pro fuzz_sm_java fuzz_sm_wardshell fuzz_keys; do
  seed "$target" --answers
done
# Certificates made by OpenSSL, of both key sizes.
mkdir -p "$build/corpus/fuzz_cert"
for bits in 1024 2048; do
  openssl req -x509 -newkey "rsa:$bits" -nodes -keyout /dev/null -subj "/CN=seed $bits" -days 1 -outform DER \
    -out "$build/corpus/fuzz_cert/seed-$bits.der" 2>/dev/null
done
mkdir -p "$build/corpus/fuzz_records"
for model in $(seq 0 20); do printf "\\x$(printf %02x "$model")\\x00\\x01\\x02\\x03" >"$build/corpus/fuzz_records/seed-$model"; done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/findings"
# One target: its run, its log, a line of figures; the log's tail when it fails.
runTarget() {
  local target=$1 log="$build/findings/$1.log" start
  start=$(date +%s)
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -artifact_prefix="$build/findings/$target-" -print_final_stats=1 "$build/corpus/$target" >"$log" 2>&1; then
    tail -40 "$log"
    echo "$target: failed (log: $log)"
    return 1
  fi
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  printf '%-20s %12s %8s\n' "$target" "${runs:-?}" "$(($(date +%s) - start))"
}
export -f runTarget
export build seconds
printf '%-20s %12s %8s\n' target inputs seconds
printf '%s\n' fuzz_module fuzz_tlv fuzz_bertlv fuzz_fci fuzz_fcp fuzz_lists fuzz_info fuzz_sm_pro fuzz_sm_java \
  fuzz_sm_wardshell fuzz_records fuzz_keys fuzz_cert | xargs -P 2 -I{} bash -c 'runTarget {}'
