#!/usr/bin/env bash
# The real PC/SC stack: pcscd with the vsmartcard vpcd driver, a virtual PRO32 token served into
# its first reader and a virtual R2 token into its second by `zvtool serve --vpcd`, the container
# round trip through `zvtool --reader` over pcsc-lite on both (the R2 token offers only T=15, so
# zvtool falls back to the raw protocol), and independent PC/SC clients: pcsc-tools (the ATR, the
# answer to a SELECT) and OpenSC (opensc-tool: readers, ATR, SELECT and READ BINARY;
# opensc-explorer: cd and cat of a container file). A FIPS Java token deciphers through the reader;
# Wardshell, Java, Zovev, GOST and DataStore tokens take the round trip and the label (the key
# families also keys and decrypt); a 21.6 KB cp into the reader is timed.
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
  for log in pcscd serve serve-r2 serve-java; do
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
command -v opensc-tool >/dev/null && command -v opensc-explorer >/dev/null || skip "opensc is not installed"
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
echo "$pin" | "$zvtool" -r "$reader" --pin-stdin label "PC/SC label" > /dev/null 2> "$work/label.txt" ||
  fail "label write: $(cat "$work/label.txt")"
[ "$("$zvtool" -r "$reader" label 2> "$work/label.txt")" = "PC/SC label" ] || fail "label read: $(cat "$work/label.txt")"
echo "put, ls, cat and label over pcsc-lite give back what was written"

# A whole container of 21.6 KB copied from a virtual token on disk into the served one: the time
# it takes through pcscd is printed (a user waits for it), not asserted.
for n in 1 2 3 4 5 6 7; do
  head -c 3086 /dev/urandom > "$work/big.$n"
  echo "$pin" | "$zvtool" --virtual pro32 --state "$work/source-token" --pin-stdin put A1B2 "$n" "$work/big.$n" \
    > /dev/null 2>&1 || fail "put of file $n on the source token"
done
started=$(date +%s%N)
printf '%s\n%s\n' "$pin" "$pin" |
  "$zvtool" --pin-stdin cp --virtual pro32 --state "$work/source-token" A1B2 -r "$reader" D1D2 > "$work/cp.txt" 2>&1 ||
  fail "cp of 21.6 KB into the reader: $(cat "$work/cp.txt")"
elapsed=$((($(date +%s%N) - started) / 1000000))
grep -q "read back and compared" "$work/cp.txt" || fail "cp did not compare: $(cat "$work/cp.txt")"
echo "cp of a 21602-byte container into the reader, read back and compared: $elapsed ms"

# OpenSC as an independent client, with its generic ISO driver: the readers, the ATR, a SELECT of
# the container file and a READ BINARY of it (opensc-tool), then cd and cat (opensc-explorer).
export OPENSC_CONF=/dev/null  # OpenSC's defaults, whatever the machine's configuration says
opensc-tool --list-readers > "$work/opensc-readers.txt" 2>&1 || fail "opensc-tool --list-readers: $(cat "$work/opensc-readers.txt")"
grep -q "Virtual PCD 00 00" "$work/opensc-readers.txt" || fail "opensc-tool lists no vpcd reader: $(cat "$work/opensc-readers.txt")"
timeout 30 opensc-tool -r 0 -c default --atr > "$work/opensc-atr.txt" 2>&1 || fail "opensc-tool --atr: $(cat "$work/opensc-atr.txt")"
grep -qi "3b:f2:98:00:ff:c1:10:31:fe:55:c8:03:15" "$work/opensc-atr.txt" || fail "opensc-tool shows another ATR: $(cat "$work/opensc-atr.txt")"
folder=$(grep -Eo "00 A4 08 00 0A 66 66 E0 0E 0B 00 [0-9A-F]{2} [0-9A-F]{2}" "$work/serve.log" | head -n 1 | cut -c 34-38 | tr -d ' ')
[ -n "$folder" ] || fail "the served token's trace shows no select of the folder"
timeout 30 opensc-tool -r 0 -c default -s "00 A4 08 00 0A 66 66 E0 0E 0B 00 ${folder:0:2} ${folder:2:2} F0 07 00" \
  -s "00 B0 00 00 08" > "$work/opensc-apdu.txt" 2>&1 || fail "opensc-tool -s: $(cat "$work/opensc-apdu.txt")"
grep -q "SW1=0x90, SW2=0x00" "$work/opensc-apdu.txt" || fail "opensc-tool's SELECT: $(cat "$work/opensc-apdu.txt")"
grep -q "50 43 2F 53 43 2D 4B 43" "$work/opensc-apdu.txt" || fail "opensc-tool's READ BINARY: $(cat "$work/opensc-apdu.txt")"
printf 'cd 6666\ncd E00E\ncd 0B00\ncd %s\ncat F007\nquit\n' "$folder" |
  timeout 30 opensc-explorer -r 0 -c default > "$work/opensc-explorer.txt" 2>&1 ||
  fail "opensc-explorer: $(cat "$work/opensc-explorer.txt")"
grep -q "PC/SC-KC" "$work/opensc-explorer.txt" || fail "opensc-explorer's cat: $(cat "$work/opensc-explorer.txt")"
echo "opensc-tool and opensc-explorer read file 7 of folder $folder"

# A wrong PIN over PC/SC: the host code and the tries left.
if echo "0000" | "$zvtool" -r "$reader" --pin-stdin login 2> "$work/wrong.txt"; then fail "a wrong PIN was accepted"; fi
grep -q "SUPERR_WRONG_PIN" "$work/wrong.txt" || fail "wrong PIN: $(cat "$work/wrong.txt")"
grep -Eq "[0-9]+ tries left" "$work/wrong.txt" || fail "wrong PIN without the tries left: $(cat "$work/wrong.txt")"
echo "$pin" | "$zvtool" -r "$reader" --pin-stdin login 2> "$work/login.txt" || fail "right PIN: $(cat "$work/login.txt")"
echo "a wrong PIN: $(cat "$work/wrong.txt")"

# The R2 token in the second reader: its ATR offers T=15 alone, which pcsc-lite refuses for T=0
# and T=1; zvtool connects with the raw protocol and the round trip works as on the PRO token.
"$zvtool" serve --vpcd "127.0.0.1:$((port + 1))" --virtual r2 --state "$work/r2-token" -v > "$work/serve-r2.log" 2>&1 &
pids+=($!)
serve_r2_pid=$!
wait_readers 20 "ATR 3B 81 1F 00 CC 52" || fail "the served R2 token did not appear: $(cat "$work/readers.txt")"
r2="Virtual PCD 00 01"
echo "$pin" | "$zvtool" -r "$r2" -v --pin-stdin --login put C0DE 7 "$work/default-container" 2> "$work/r2-put.txt" ||
  fail "put of file 7 on R2: $(tail -n 20 "$work/r2-put.txt")"
grep -q "# reader '$r2', RAW" "$work/r2-put.txt" || fail "zvtool did not take the raw protocol: $(head -n 3 "$work/r2-put.txt")"
echo "$pin" | "$zvtool" -r "$r2" --pin-stdin --login put C0DE 6 "$work/name" || fail "put of file 6 on R2"
"$zvtool" -r "$r2" ls C0DE > "$work/r2-ls.txt" || fail "ls C0DE on R2"
grep -Eq "^7  F007 +8 bytes" "$work/r2-ls.txt" || fail "ls C0DE on R2: $(cat "$work/r2-ls.txt")"
echo "$pin" | "$zvtool" -r "$r2" --pin-stdin --login cat C0DE 6 > "$work/r2-back6" || fail "cat of file 6 on R2"
cmp -s "$work/name" "$work/r2-back6" || fail "file 6 read back from R2 differs"
echo "put, ls and cat over pcsc-lite's raw protocol on the R2 token"
# A client killed in the middle of its session leaves the reader to the next one, on either protocol.
for killed in "$reader" "$r2"; do
  for delay in 0.02 0.05 0.1; do
    "$zvtool" -r "$killed" -v ls C0DE > /dev/null 2>&1 &
    client=$!
    sleep "$delay"
    kill -9 "$client" 2>/dev/null || true
    wait "$client" 2>/dev/null || true
    "$zvtool" -r "$killed" ls C0DE > "$work/after-kill.txt" 2>&1 ||
      fail "after a client killed at $delay s on '$killed': $(cat "$work/after-kill.txt")"
  done
done
echo "a client killed in the middle of its session leaves both readers working"

# A FIPS Java token in the second reader: a 1024-bit key made on its state file, the decipher of
# what openssl encrypted with its certificate through the reader (one command under secure
# messaging whose Le needs two bytes, so its Lc goes extended too).
kill "$serve_r2_pid"
for _ in $(seq 50); do kill -0 "$serve_r2_pid" 2>/dev/null || break; sleep 0.1; done
java=(--virtual java_10b:java-fips --state "$work/java-token")
"$zvtool" "${java[@]}" keygen --bits 1024 --subject "CN=PC/SC,O=Virtual" > "$work/keygen.txt" 2>&1 || fail "keygen: $(cat "$work/keygen.txt")"
key=$(sed -n 's/^container *//p' "$work/keygen.txt" | head -n 1)
[ -n "$key" ] || fail "keygen names no container: $(cat "$work/keygen.txt")"
"$zvtool" "${java[@]}" cert --pem "$key" > "$work/java-cert.pem" || fail "cert of $key"
printf 'a session key over PC/SC' > "$work/message"
openssl pkeyutl -encrypt -certin -inkey "$work/java-cert.pem" -in "$work/message" -out "$work/cipher" || fail "openssl pkeyutl"
"$zvtool" serve --vpcd "127.0.0.1:$((port + 1))" "${java[@]}" -v > "$work/serve-java.log" 2>&1 &
pids+=($!)
serve_java_pid=$!
wait_readers 20 "ATR 3B D5 18 00 81 31 3A 7D 80 73 C8 21 10 30" || fail "the served Java token did not appear: $(cat "$work/readers.txt")"
echo "$pin" | "$zvtool" -r "$r2" --pin-stdin decrypt "$key" "$work/cipher" > "$work/plain" 2> "$work/decrypt.txt" ||
  fail "decrypt through the reader: $(cat "$work/decrypt.txt"; tail -n 6 "$work/serve-java.log")"
cmp -s "$work/message" "$work/plain" || fail "the deciphered message differs"
echo "a FIPS Java token deciphers through the reader"

# Every other family in the second reader: the container round trip, as each strict card answers it,
# in a folder each keeps (DataStore only the names of its code map).
# Waits up to $2 seconds until the second reader holds a card ($1 present) or none ($1 empty).
wait_slot() {
  local want=$1 seconds=$2 state
  for _ in $(seq $((seconds * 5))); do
    "$zvtool" readers > "$work/readers.txt" 2>&1 || true
    state=$(awk '/^1: /{slot=1; next} /^[0-9]+: /{slot=0} slot && /card present/{print "present"}' "$work/readers.txt")
    [ "${state:-empty}" = "$want" ] && return 0
    sleep 0.2
  done
  return 1
}
kill "$serve_java_pid"
for _ in $(seq 50); do kill -0 "$serve_java_pid" 2>/dev/null || break; sleep 0.1; done
wait_slot empty 10 || fail "the Java token stays in the reader after serve stopped"
"$zvtool" -r "Virtual PCD 00 01" ls > "$work/empty.txt" 2>&1 && fail "ls on an empty reader succeeded"
grep -q "no card in the reader" "$work/empty.txt" || fail "ls on an empty reader: $(cat "$work/empty.txt")"
for target in wardshell java_10 java_10:zovev java_10:gost java_10b:datastore; do
  state="$work/state-${target//:/-}"
  folder=C0DE
  [ "$target" = java_10b:datastore ] && folder=CC01
  # The families that keep keys get a 1024-bit key pair on the state file before it is served, and a
  # message enciphered with its certificate.
  family_key=
  rm -f "$work/family-keygen.txt"
  case $target in
    wardshell | java_10 | java_10:zovev)
      "$zvtool" --virtual "$target" --state "$state" keygen --bits 1024 --subject "CN=PC/SC $target" \
        > "$work/family-keygen.txt" 2>&1 || fail "$target: keygen: $(cat "$work/family-keygen.txt")"
      family_key=$(sed -n 's/^container *//p' "$work/family-keygen.txt" | head -n 1)
      [ -n "$family_key" ] || fail "$target: keygen names no container: $(cat "$work/family-keygen.txt")"
      "$zvtool" --virtual "$target" --state "$state" cert --pem "$family_key" > "$work/family-cert.pem" ||
        fail "$target: cert of $family_key"
      openssl pkeyutl -encrypt -certin -inkey "$work/family-cert.pem" -in "$work/message" -out "$work/family-cipher" ||
        fail "$target: openssl pkeyutl"
      ;;
  esac
  "$zvtool" serve --vpcd "127.0.0.1:$((port + 1))" --virtual "$target" --state "$state" -v > "$work/serve-family.log" 2>&1 &
  pids+=($!)
  family_pid=$!
  family_pin=
  [ -f "$work/family-keygen.txt" ] && family_pin=$(sed -n 's/.*its user PIN is \([^ ]*\) .*/\1/p' "$work/family-keygen.txt")
  for _ in $(seq 50); do [ -n "$family_pin" ] && break; sleep 0.1
    family_pin=$(sed -n 's/.*its user PIN is \([^ ]*\) .*/\1/p' "$work/serve-family.log"); done
  wait_slot present 20 || fail "$target: the served token did not appear: $(cat "$work/readers.txt")"
  echo "$family_pin" | "$zvtool" -r "$r2" --pin-stdin --login put "$folder" 6 "$work/name" > /dev/null 2> "$work/family.txt" ||
    fail "$target: put through the reader: $(cat "$work/family.txt"; tail -n 16 "$work/serve-family.log")"
  echo "$family_pin" | "$zvtool" -r "$r2" --pin-stdin --login cat "$folder" 6 > "$work/family-back" 2> "$work/family.txt" ||
    fail "$target: cat through the reader: $(cat "$work/family.txt"; tail -n 6 "$work/serve-family.log")"
  cmp -s "$work/name" "$work/family-back" || fail "$target: file 6 read back differs"
  # The label, written and read back through the reader.
  echo "$family_pin" | "$zvtool" -r "$r2" --pin-stdin label "PC/SC label" > /dev/null 2> "$work/family.txt" ||
    fail "$target: label write through the reader: $(cat "$work/family.txt"; tail -n 6 "$work/serve-family.log")"
  [ "$("$zvtool" -r "$r2" label 2> "$work/family.txt")" = "PC/SC label" ] ||
    fail "$target: label read through the reader: $(cat "$work/family.txt"; tail -n 6 "$work/serve-family.log")"
  checked="put, cat and label"
  if [ -n "$family_key" ]; then
    "$zvtool" -r "$r2" keys > "$work/family-keys.txt" 2>&1 || fail "$target: keys: $(cat "$work/family-keys.txt")"
    grep -q "$family_key" "$work/family-keys.txt" || fail "$target: keys lists no $family_key: $(cat "$work/family-keys.txt")"
    echo "$family_pin" | "$zvtool" -r "$r2" --pin-stdin decrypt "$family_key" "$work/family-cipher" > "$work/family-plain" \
      2> "$work/family.txt" || fail "$target: decrypt through the reader: $(cat "$work/family.txt"; tail -n 6 "$work/serve-family.log")"
    cmp -s "$work/message" "$work/family-plain" || fail "$target: the deciphered message differs"
    checked="put, cat, label, keys and decrypt"
  fi
  kill "$family_pid"
  for _ in $(seq 50); do kill -0 "$family_pid" 2>/dev/null || break; sleep 0.1; done
  wait_slot empty 10 || fail "$target: the token stays in the reader after serve stopped"
  echo "$target: $checked through the reader"
done

# The served tokens kept everything in their state files.
kill "$serve_pid"
for _ in $(seq 50); do kill -0 "$serve_pid" 2>/dev/null || break; sleep 0.1; done
"$zvtool" --virtual pro32 --state "$work/token" cat C0DE 7 > "$work/from-state" || fail "cat from the state file"
cmp -s "$work/default-container" "$work/from-state" || fail "the state file does not hold file 7"
echo "$pin" | "$zvtool" --virtual r2 --state "$work/r2-token" --pin-stdin --login cat C0DE 6 > "$work/r2-from-state" ||
  fail "cat from the R2 state file"
cmp -s "$work/name" "$work/r2-from-state" || fail "the R2 state file does not hold file 6"
echo "the state files hold the tokens as pcscd's clients left them"
echo "PASS: PC/SC stack (pcscd, vpcd, zvtool serve, zvtool --reader on T=0 and raw, pcsc_scan, scriptor, opensc-tool, opensc-explorer)"
