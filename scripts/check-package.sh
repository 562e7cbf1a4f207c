#!/usr/bin/env bash
# Installs the built module and zvtool into a temporary prefix and checks them there, then builds
# the Debian package and checks it with lintian.
#   scripts/check-package.sh [BUILD_DIR]    (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
prefix=$(mktemp -d)
unpacked=$(mktemp -d)
trap 'rm -rf "$prefix" "$unpacked"' EXIT

exports() { nm -D --defined-only "$1" | awk '{print $3}' | sort; }
expected=$(exports "$build/librdrtarvisk.so")
soname() { objdump -p "$1" | awk '/SONAME/ {print $2}'; }

cmake --install "$build" --prefix "$prefix" >/dev/null
module=$(find "$prefix" -name librdrtarvisk.so -type f)
[ -n "$module" ] || { echo "FAIL: no installed module"; exit 1; }
[ "$(exports "$module")" = "$expected" ] || { echo "FAIL: installed exports differ"; exit 1; }
[ "$(soname "$module")" = librdrtarvisk.so ] || { echo "FAIL: installed SONAME"; exit 1; }
[ -f "$prefix/share/man/man1/zvtool.1.gz" ] || { echo "FAIL: no manual page"; exit 1; }

# The installed zvtool loads the installed module, not the build tree's.
loaded=$(cd / && env -u ZV_MODULE LD_DEBUG=files "$prefix/bin/zvtool" models 2>&1 >/dev/null |
         grep -o 'file=[^ ]*librdrtarvisk.so' | head -1 | sed 's/^file=//')
[ "$(realpath "$loaded")" = "$(realpath "$module")" ] || { echo "FAIL: installed zvtool loaded '$loaded'"; exit 1; }
models=$(cd / && env -u ZV_MODULE "$prefix/bin/zvtool" models | grep -c '_media_get_handle')
[ "$models" -eq 10 ] || { echo "FAIL: installed zvtool lists $models models"; exit 1; }
echo "install: module, zvtool and manual page in $prefix work"

(cd "$build" && rm -f ./*.deb && cpack -G DEB >/dev/null)
package=$(ls "$build"/*.deb)
dpkg-deb -x "$package" "$unpacked"
[ "$(exports "$unpacked/usr/lib/librdrtarvisk.so")" = "$expected" ] || { echo "FAIL: packaged exports differ"; exit 1; }
[ "$(soname "$unpacked/usr/lib/librdrtarvisk.so")" = librdrtarvisk.so ] || { echo "FAIL: packaged SONAME"; exit 1; }
dpkg-deb -f "$package" Depends | grep -q libssl || { echo "FAIL: package dependencies"; exit 1; }
lintian --fail-on error "$package"
echo "package: $(basename "$package") has no lintian errors"
