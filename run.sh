#!/usr/bin/env bash
# Installs what is missing, builds the module, zvtool and what installing them needs (only those:
# ./test.sh builds and runs everything), links bin/zvtool to the built zvtool, and shows them at
# work on virtual tokens.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target zv_installable
mkdir -p bin
ln -sfn ../build/tools/zvtool bin/zvtool
./build/tools/zvtool models
echo
# Every virtual token of the registry, fresh: model, applet set, unique id, applet, free memory.
./build/tools/zvtool virtuals
echo
# zvtool on a virtual PRO32 token kept in a temporary state file: information, a container file
# written as a host writes it, the listing, the file read back, and a short APDU trace of a read.
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
zvtool() {
  echo "\$ zvtool --virtual pro32 $*"
  ./build/tools/zvtool --virtual pro32 --state "$demo/pro32.token" "$@"
}
zvtool info
printf 'DEMO-KC1' > "$demo/default-container"
echo "(the user PIN comes from standard input)"
echo 12345678 | zvtool --pin-stdin put D0E1 7 "$demo/default-container"
zvtool ls
zvtool ls D0E1
zvtool cat --hex D0E1 7
zvtool -v cat D0E1 7 2>&1 | sed -n '/READER_FUN_FOLDER_OPEN/,$p'
echo
echo "zvtool is $PWD/bin/zvtool (a link to build/tools/zvtool). To type plain zvtool, as the README does:"
echo "  export PATH=\"$PWD/bin:\$PATH\""
echo "To install the module, zvtool and its manual page (as root): cmake --install build"
