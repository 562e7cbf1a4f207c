#!/usr/bin/env bash
# The real PC/SC stack: pcscd with the vsmartcard vpcd driver, a virtual PRO32 token served into
# its reader by `zvtool serve --vpcd`, the container round trip through `zvtool --reader` over
# pcsc-lite, and independent PC/SC clients (pcsc-tools) that see the token's ATR and its answer to
# a SELECT.
#
#   scripts/pcsc-e2e.sh [BUILD_DIR]     (default: build; needs BUILD_DIR/tools/zvtool)
#
# Exits 0 when everything passed, 1 on a failure, and 77 (skipped, as ctest counts it) with the
# reason when the stack cannot run here. Every process it starts is stopped by its process id.
set -euo pipefail

build=${1:-build}
zvtool=$build/tools/zvtool
pin=12345678  # the virtual PRO token's user PIN when it is fresh

skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL: $*"
  for log in pcscd serve; do
    if [ -n "${work:-}" ] && [ -s "$work/$log.log" ]; then
      echo "--- $log.log (last lines)"
      tail -n 30 "$work/$log.log"
    fi
  done
  exit 1
}

[ -x "$zvtool" ] || fail "no $zvtool: build the zvtool target first"
command -v pcscd >/dev/null || skip "pcscd is not installed (Debian package pcscd)"
driver=
for candidate in /usr/lib/pcsc/drivers/serial/libifdvpcd.so /usr/lib/pcsc/drivers/serial/libifdvpcd.so.*; do
  if [ -e "$candidate" ]; then driver=$candidate; break; fi
done
[ -n "$driver" ] || skip "the vpcd reader driver is not installed (Debian package vsmartcard-vpcd)"
command -v scriptor >/dev/null && command -v pcsc_scan >/dev/null || skip "pcsc-tools is not installed"
if "$zvtool" readers 2>&1 | grep -q "built without PC/SC"; then skip "zvtool was built without pcsc-lite"; fi

# pcscd serves one socket per machine: a daemon that is already there is not ours to replace.
if [ -f /run/pcscd/pcscd.pid ] && kill -0 "$(cat /run/pcscd/pcscd.pid)" 2>/dev/null; then
  skip "a pcscd is already running (pid $(cat /run/pcscd/pcscd.pid)); this test starts its own"
fi

work=$(mktemp -d /tmp/pcsc-e2e.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A TCP port that nobody listens on, and the one after it (the driver opens two slots).
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | awk '$4 == "0A" {print $2}' | grep -qi ":$hex\$"
}
port=
for _ in $(seq 50); do
  candidate=$((30000 + RANDOM % 30000))
  if ! listening "$candidate" && ! listening $((candidate + 1)); then port=$candidate; break; fi
done
[ -n "$port" ] || fail "found no free TCP port"

cat > "$work/reader.conf" <<EOF
FRIENDLYNAME "Virtual PCD"
DEVICENAME   /dev/null:$port
LIBPATH      $driver
CHANNELID    $port
EOF

pcscd --foreground --config "$work/reader.conf" > "$work/pcscd.log" 2>&1 &
pids+=($!)
pcscd_pid=$!

# Waits up to $1 seconds for `zvtool readers` to print something that matches $2.
wait_readers() {
  local seconds=$1 pattern=$2
  for _ in $(seq $((seconds * 5))); do
    if "$zvtool" readers > "$work/readers.txt" 2>&1 && grep -Eq "$pattern" "$work/readers.txt"; then return 0; fi
    kill -0 "$pcscd_pid" 2>/dev/null || return 2
    sleep 0.2
  done
  return 1
}

status=0
wait_readers 15 "Virtual PCD 00 00" || status=$?
if [ "$status" -eq 2 ]; then
  echo "pcscd ended at start:"; tail -n 20 "$work/pcscd.log"
  skip "pcscd cannot run in this environment"
fi
[ "$status" -eq 0 ] || fail "pcscd shows no 'Virtual PCD' reader: $(cat "$work/readers.txt")"
echo "pcscd (pid $pcscd_pid) offers its vpcd reader on port $port"

"$zvtool" serve --vpcd "127.0.0.1:$port" --virtual pro32 --state "$work/token" -v > "$work/serve.log" 2>&1 &
pids+=($!)
serve_pid=$!
wait_readers 20 "ATR 3B F2 98 00 FF C1 10 31 FE 55 C8 03 15" ||
  fail "the served token did not appear in the reader: $(cat "$work/readers.txt")"
grep -q "model pro32 (Zorvik PRO32)" "$work/readers.txt" || fail "zvtool readers names no PRO32: $(cat "$work/readers.txt")"
echo "zvtool serve (pid $serve_pid) gives pcscd a virtual PRO32 token"
reader="Virtual PCD 00 00"

# Independent PC/SC clients: pcsc_scan sees the ATR, scriptor gets the answer to a SELECT.
timeout 20 pcsc_scan -c -n > "$work/scan.txt" 2>&1 || fail "pcsc_scan failed: $(cat "$work/scan.txt")"
grep -q "ATR: 3B F2 98 00 FF C1 10 31 FE 55 C8 03 15" "$work/scan.txt" || fail "pcsc_scan shows no PRO32 ATR: $(cat "$work/scan.txt")"
echo "00 A4 08 00 02 66 66 00" | timeout 30 scriptor -r "$reader" > "$work/scriptor.txt" 2>&1 ||
  fail "scriptor failed: $(cat "$work/scriptor.txt")"
grep -q "90 00 : Normal processing" "$work/scriptor.txt" || fail "scriptor got no 90 00 to its SELECT: $(cat "$work/scriptor.txt")"
echo "pcsc_scan sees the ATR; scriptor's SELECT is answered 90 00"

# The container round trip through the module, over pcsc-lite.
printf 'PC/SC-KC' > "$work/default-container"
head -c 296 /dev/urandom > "$work/name"  # file 6 is made with 296 bytes
echo "$pin" | "$zvtool" -r "$reader" --pin-stdin --login put C0DE 7 "$work/default-container" || fail "put of file 7"
echo "$pin" | "$zvtool" -r "$reader" --pin-stdin --login put C0DE 6 "$work/name" || fail "put of file 6"
"$zvtool" -r "$reader" ls > "$work/ls.txt" || fail "ls"
grep -qx "C0DE" "$work/ls.txt" || fail "ls does not list C0DE: $(cat "$work/ls.txt")"
"$zvtool" -r "$reader" ls C0DE > "$work/ls-folder.txt" || fail "ls C0DE"
grep -Eq "^7  F007 +8 bytes" "$work/ls-folder.txt" || fail "ls C0DE: $(cat "$work/ls-folder.txt")"
"$zvtool" -r "$reader" cat C0DE 7 > "$work/back7" || fail "cat of file 7"
cmp -s "$work/default-container" "$work/back7" || fail "file 7 read back differs"
"$zvtool" -r 0 cat C0DE 6 > "$work/back6" || fail "cat of file 6"
cmp -s "$work/name" "$work/back6" || fail "file 6 read back differs"
echo "put, ls and cat over pcsc-lite give back what was written"

# A wrong PIN over PC/SC: the host code and the tries left.
if echo "0000" | "$zvtool" -r "$reader" --pin-stdin login 2> "$work/wrong.txt"; then fail "a wrong PIN was accepted"; fi
grep -q "SUPERR_WRONG_PIN" "$work/wrong.txt" || fail "wrong PIN: $(cat "$work/wrong.txt")"
grep -Eq "[0-9]+ tries left" "$work/wrong.txt" || fail "wrong PIN without the tries left: $(cat "$work/wrong.txt")"
echo "$pin" | "$zvtool" -r "$reader" --pin-stdin login 2> "$work/login.txt" || fail "right PIN: $(cat "$work/login.txt")"
echo "a wrong PIN: $(cat "$work/wrong.txt")"

# The served token kept everything in its state file.
kill "$serve_pid"
for _ in $(seq 50); do kill -0 "$serve_pid" 2>/dev/null || break; sleep 0.1; done
"$zvtool" --virtual pro32 --state "$work/token" cat C0DE 7 > "$work/from-state" || fail "cat from the state file"
cmp -s "$work/default-container" "$work/from-state" || fail "the state file does not hold file 7"
echo "the state file holds the token as pcscd's clients left it"
echo "PASS: PC/SC stack (pcscd, vpcd, zvtool serve, zvtool --reader, pcsc_scan, scriptor)"
