#pragma once
// Virtual addresses for the firmware's runtime regions and the copy of their
// descriptors that SetVirtualAddressMap receives.
#include <stdint.h>

extern "C" {

// First virtual address handed out; regions follow upwards in 64 KiB steps, a
// 2 MiB-aligned region of at least 2 MiB at a 2 MiB-aligned address.
constexpr uint64_t STUB_RUNTIME_VIRTUAL_BASE = 0x20000000;

// Marks every EFI_MEMORY_RUNTIME descriptor of the map: VirtualStart = its new
// virtual address, copied in map order into `runtime_map` (room `runtime_map_size`
// bytes), with `count` the number copied. With `novamap`, or when the runtime
// descriptors would not fit the room, every runtime descriptor keeps
// VirtualStart = PhysicalStart and nothing is copied (count 0). The result is
// true only in the second case: the room was short, so the boot must go on as
// with "novamap" and not set a virtual map.
bool stub_build_runtime_map(void* descriptors, uint64_t map_size, uint64_t descriptor_size,
                            void* runtime_map, uint64_t runtime_map_size, uint32_t* count);
}
