#!/usr/bin/env bash
# Builds both halves and runs every test: native tests against the simulated
# firmware, arm64 tests under qemu-aarch64 and boots under QEMU with AAVMF.
# Warnings are errors here, so a new one fails CI.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_WERROR=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
