#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent:
# packages already present are skipped, so a second run changes nothing.
set -euo pipefail

host_packages=(
  build-essential cmake ninja-build pkg-config python3
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu
  qemu-system-arm qemu-efi-aarch64 qemu-user
  libzstd-dev libfdt-dev zstd
  libgtest-dev libgmock-dev libbenchmark-dev
  device-tree-compiler dwarves swtpm swtpm-tools sbsigntool dosfstools mtools openssl
  llvm  # pahole -J calls llvm-objcopy to write .BTF
  clang libclang-rt-dev  # the fuzzer runtime of the release's default clang
)
arm64_packages=(
  libzstd-dev:arm64 libfdt1:arm64 libgtest-dev:arm64 libgmock-dev:arm64
  libc6-dev:arm64
)

need_update=0
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
  need_update=1
fi

missing=()
for p in "${host_packages[@]}" "${arm64_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -ne 0 ] || [ ! -f /opt/tavro/arm64-libfdt/usr/lib/aarch64-linux-gnu/libfdt.a ]; then
  need_update=1
fi
if [ "$need_update" -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get update -q
fi
if [ ${#missing[@]} -ne 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The host and arm64 libfdt development packages conflict with each other, so
# the arm64 one is unpacked beside the system instead of being installed.
fdt_root=/opt/tavro/arm64-libfdt
if [ ! -f "$fdt_root/usr/lib/aarch64-linux-gnu/libfdt.a" ]; then
  work=$(mktemp -d)
  (cd "$work" && apt-get download libfdt-dev:arm64)
  "${sudo_cmd[@]}" mkdir -p "$fdt_root"
  "${sudo_cmd[@]}" dpkg-deb -x "$work"/libfdt-dev_*_arm64.deb "$fdt_root"
  rm -rf "$work"
  echo "install-deps: unpacked arm64 libfdt into $fdt_root"
fi
echo "install-deps: all packages present"
