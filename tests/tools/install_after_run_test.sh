#!/usr/bin/env bash
# The README's install commands on a build made as run.sh makes it: the generated files the
# install rules name are removed, only the targets run.sh builds are built again, then
# `cmake --install` (into a temporary prefix) and `cpack -G DEB` must work, the installed zvtool
# must run, and the package's description must read as written.
#   tests/tools/install_after_run_test.sh BUILD_DIR
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# The targets run.sh builds, read from run.sh itself.
targets=$(sed -n 's/^cmake --build .*--target \(.*\)$/\1/p' "$source/run.sh")
[ -n "$targets" ] || fail "no 'cmake --build ... --target' line in run.sh"

# Files of the build tree that the install rules name. The module and the programs stay (other
# tests use them and they are run.sh's targets by name); every other generated file goes, as in a
# build that never made it.
installed() {  # the quoted build-tree paths inside file(INSTALL ...) statements
  awk '/file\(INSTALL/ { inside = 1 } inside { print } inside && /\)/ { inside = 0 }' "$@" |
    grep -o "\"$build/[^\"\$]*\"" | tr -d '"' | sort -u
}
mapfile -t named < <(installed $(find "$build" -name cmake_install.cmake))
[ "${#named[@]}" -gt 0 ] || fail "no install rule names a file of $build"
for file in "${named[@]}"; do
  if [ -f "$file" ] && ! head -c 4 "$file" | grep -q 'ELF'; then rm -f "$file"; fi
done

# shellcheck disable=SC2086  # the target list is words
cmake --build "$build" --target $targets >/dev/null || fail "building run.sh's targets ($targets)"
for file in "${named[@]}"; do
  [ -f "$file" ] || fail "$file, named by an install rule, is not built by run.sh's targets ($targets)"
done

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  fail "cmake --install"
}
[ -x "$work/prefix/bin/zvtool" ] || fail "no installed zvtool"
[ -f "$work/prefix/share/man/man1/zvtool.1.gz" ] || fail "no installed manual page"
(cd / && env -u ZV_MODULE "$work/prefix/bin/zvtool" models >/dev/null) || fail "the installed zvtool does not run"

(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  fail "cpack -G DEB"
}
package=$(ls "$work"/deb/*.deb)

# The long description: every line one space in, none verbatim (two spaces) or empty.
description=$(dpkg-deb -f "$package" Description)
echo "$description"
tail -n +2 <<<"$description" | grep -v '^ [^ ]' && fail "the package description has lines dpkg shows verbatim or empty"
[ "$(tail -n +2 <<<"$description" | wc -l)" -ge 1 ] || fail "the package has no long description"
echo "install and package after run.sh's build ($targets): fine"
