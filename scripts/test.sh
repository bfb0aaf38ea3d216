#!/usr/bin/env bash
# Builds both halves and runs every test: native tests against the simulated
# firmware, arm64 tests under qemu-aarch64 and boots under QEMU with AAVMF.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
