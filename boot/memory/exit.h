#pragma once
// The exit from boot services: the final memory map installed for the kernel,
// the callback that fills the hand-off from it, and ExitBootServices with one
// retry on a stale map key.
#include <stdint.h>

#include "boot/efi/efi_types.h"
#include "boot/memory/memory_map.h"

extern "C" {

// What the device-tree step gives the exit and reads back after it.
struct handoff_context {
    memory_map_record* memory_map;  // the final map (set by the callback)
    void* runtime_map;              // runtime-map buffer; null while "novamap" is in force
    uint32_t runtime_count;         // descriptors copied into the runtime map (callback)
    void* device_tree;              // the new, packed device tree
    uint64_t runtime_map_size;      // bytes of room in runtime_map
    // The stride and version the runtime map was built with (callback): the ones
    // SetVirtualAddressMap must be given.
    uint64_t descriptor_size;
    uint32_t descriptor_version;
    // Set by the callback when the runtime descriptors outgrew runtime_map: they
    // then keep their physical addresses and no virtual map may be set.
    uint8_t runtime_map_short;
};

using stub_exit_callback = efi_status (*)(memory_map_record* record, handoff_context* context);

// Quiesces PCI DMA when asked, fetches and installs the final map, runs the
// callback and exits boot services, once more when the key had gone stale.
[[nodiscard]] efi_status stub_leave_boot_services(efi_handle image_handle,
                                                  handoff_context* context,
                                                  stub_exit_callback callback);

// Builds the runtime map from the final map and patches the four memory-map
// properties of "/chosen" in place. Allocates nothing and prints nothing.
[[nodiscard]] efi_status stub_handoff_callback(memory_map_record* record,
                                               handoff_context* context);

// After a successful exit: unless "novamap" is in force or the runtime map was
// short of room, gives the runtime map to SetVirtualAddressMap with the stride it
// was built with; when that fails, every runtime descriptor of the final map gets
// VirtualStart all-ones. Calls no boot service and prints nothing.
void stub_set_runtime_virtual_map(handoff_context* context);
}
