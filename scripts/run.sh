#!/usr/bin/env bash
# The main job: builds the boot image carrying the payload test kernel, boots it
# under QEMU with AAVMF and shows the serial console and the kernel's report. A
# kernel image of your own can be packed and booted instead (--kernel).
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/run.sh [--kernel IMAGE --code-size BYTES] [--append OPTIONS]
Builds the boot image carrying the payload test kernel, or packs IMAGE with the
boot stub, boots it under QEMU with AAVMF and shows the console.
  --kernel IMAGE     kernel image entered at its first byte, booted instead of
                     the payload test kernel (needs --code-size)
  --code-size BYTES  length of IMAGE's leading code region (decimal or 0x hex)
  --append OPTIONS   load options of the boot (default: console=ttyAMA0)
  --help             show this text
Exit status: 0 when the machine powered off (and, with the payload test kernel,
its report is complete with no failed check); 1 when it did not or the build
failed; 2 on a usage error.
EOF
}

usage_error() {
  echo "run.sh: $1" >&2
  usage >&2
  exit 2
}

kernel=
code_size=
append=console=ttyAMA0
while [ $# -gt 0 ]; do
  option=$1
  shift
  case $option in
    --help) usage; exit 0 ;;
    --kernel=* | --code-size=* | --append=*) value=${option#*=}; option=${option%%=*} ;;
    --kernel | --code-size | --append)
      [ $# -gt 0 ] || usage_error "$option needs a value"
      value=$1
      shift ;;
    -*) usage_error "unknown option $option" ;;
    *) usage_error "unexpected argument $option" ;;
  esac
  case $option in
    --kernel) kernel=$value ;;
    --code-size) code_size=$value ;;
    --append) append=$value ;;
  esac
done
if [ -n "$kernel" ] && [ -z "$code_size" ]; then usage_error "--kernel needs --code-size"; fi
if [ -z "$kernel" ] && [ -n "$code_size" ]; then usage_error "--code-size goes with --kernel"; fi
# Paths are the caller's: relative ones are read from the folder run.sh was started in.
if [ -n "$kernel" ] && [ "${kernel#/}" = "$kernel" ]; then kernel=$PWD/$kernel; fi

cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# The build shows as one progress line; its full output goes to a log, named
# when the build fails. Warnings do not stop a build here (scripts/test.sh
# makes them errors).
log=build/run-build.log
mkdir -p build
show_progress() {
  local line
  while IFS= read -r line; do
    case $line in
      \[*/*\]*) if [ -t 1 ]; then printf '\rbuild: %.70s\033[K' "$line"; fi ;;
    esac
  done
}
echo "build: configuring and building (log: $log)"
status=0
{
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_WERROR=OFF &&
    cmake --build build -j"$(nproc)"
} 2>&1 | tee "$log" | show_progress || status=$?
if [ -t 1 ]; then printf '\r\033[K'; fi
if [ "$status" -ne 0 ]; then
  tail -n 25 "$log" >&2
  echo "run.sh: the build failed; its full log is $log" >&2
  exit 1
fi
echo "build: done"

image=build/out/bootimage.efi
if [ -n "$kernel" ]; then
  image=build/out/custom-bootimage.efi
  build/out/tavro-pack --kernel "$kernel" --code-size "$code_size" --output "$image" || exit 1
fi
echo "boot: $image under QEMU with AAVMF, load options \"$append\""
exec python3 tests/boot/show_boot.py "$image" --append "$append"
