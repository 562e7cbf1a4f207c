#!/usr/bin/env bash
# Installs, only when missing, the Debian packages that the build, the tests and the tools need.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config ccache
  libssl-dev openssl libutfcpp-dev locales
  libgtest-dev libgmock-dev libbenchmark-dev
  binutils file dpkg-dev lintian clang-format
  pcscd libpcsclite-dev vsmartcard-vpcd pcsc-tools
  opensc
  clang libclang-rt-dev valgrind
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
