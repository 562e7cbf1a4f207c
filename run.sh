#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
./build/tools/zvtool models
echo
# The container round trip on a virtual PRO32 token kept in build/roundtrip-token.state.
./build/tools/zvroundtrip build/roundtrip-token.state
