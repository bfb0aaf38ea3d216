#!/usr/bin/env bash
# The main job: builds the boot image carrying the payload test kernel, boots it
# under QEMU with AAVMF and shows the serial console. A kernel image of your own
# can be packed and booted instead: scripts/run.sh --kernel IMAGE --code-size N
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
image=build/out/bootimage.efi
if [ "${1:-}" = "--kernel" ]; then
  [ $# -ge 4 ] && [ "$3" = "--code-size" ] || { echo "usage: $0 [--kernel IMAGE --code-size N]" >&2; exit 2; }
  image=build/out/custom-bootimage.efi
  build/out/tavro-pack --kernel "$2" --code-size "$4" --output "$image"
fi
exec python3 tests/boot/show_boot.py "$image"
