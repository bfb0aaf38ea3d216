/*
 * Declares the calls and shared records through which boot preparation, the exit from boot
 * services and the kernel jump meet. sequence.cpp drives the preparation calls: quirk check,
 * display, event log, memory overwrite request, initrd, then seed table. The exit half passes one
 * handoff_context to stub_leave_boot_services along with a callback that also receives the memory
 * map. With extern "C" the linker matches these functions by name alone, so a definition whose
 * parameters differ from its declaration here can still link.
 */
#pragma once
// FIXME: interim declarations of boot-stub pieces that live on other branches
// (memory, files, graphics, text, measured boot). Each goes once its real
// header is merged; pending_stand_ins.cpp holds the matching weak stand-ins.
#include <stdint.h>

#include "boot/efi/memory.h"
#include "boot/efi/system_table.h"

extern "C" {

struct efi_loaded_image_protocol;
struct framebuffer_info_record;
struct initrd_location_record;

// Memory map record installed for the kernel and the exit's context.
struct memory_map_record {
    uint64_t map_size;
    // UEFI lets firmware use descriptors larger than the structure it documents, so a walk over
    // descriptors must step by this value and not by sizeof.
    uint64_t descriptor_size;
    uint32_t descriptor_version;
    // Spells out the four bytes that keep map_key 8-byte aligned, at offset 24.
    uint32_t pad;
    uint64_t map_key;
    uint64_t capacity;
    uint8_t descriptors[];
};
// 8 + 8 + 4 + 4 + 8 + 8 = 40 bytes. The flexible array adds nothing to sizeof, so an allocation
// must add room for the descriptors.
static_assert(sizeof(memory_map_record) == 0x28);

struct handoff_context {
    memory_map_record* memory_map;
    void* runtime_map;
    uint32_t runtime_count;
    void* device_tree;
    uint64_t runtime_map_size;
    uint64_t descriptor_size;
    uint32_t descriptor_version;
    uint8_t runtime_map_short;
};

using stub_exit_callback = efi_status (*)(memory_map_record* map, handoff_context* context);

// Values start at 1, so a zeroed variable matches none of the states.
enum secure_boot_state : uint32_t {
    secure_boot_unknown = 1,
    secure_boot_disabled = 2,
    secure_boot_enabled = 3,
};

void stub_finalize_image(efi_physical_address image, uint64_t image_size);
[[noreturn]] void stub_jump_to_kernel(efi_physical_address image, efi_physical_address fdt,
                                      uint64_t fdt_size);
// Anything but EFI_SUCCESS makes stub_post_decompress_sequence return at once, before any other
// preparation.
[[nodiscard]] efi_status stub_check_vamap_quirk();
[[nodiscard]] efi_status stub_alloc_runtime_map_buffer(void** buffer, uint64_t* descriptor_size,
                                                       uint32_t* descriptor_version,
                                                       uint64_t* buffer_size);
void stub_set_runtime_virtual_map(handoff_context* context);
[[nodiscard]] efi_status stub_leave_boot_services(efi_handle image_handle, handoff_context* context,
                                                  stub_exit_callback callback);
[[nodiscard]] efi_status stub_handoff_callback(memory_map_record* map, handoff_context* context);

[[nodiscard]] efi_status efi_get_random_bytes(uint64_t size, uint8_t* out);
[[nodiscard]] efi_status stub_install_seed_table();
secure_boot_state stub_secure_boot_state();
void stub_request_memory_overwrite();
[[nodiscard]] efi_status stub_load_option_files(efi_loaded_image_protocol* loaded_image,
                                                const char16* option, uint64_t option_size,
                                                uint64_t soft_limit, uint64_t hard_limit,
                                                efi_physical_address* load_address,
                                                uint64_t* load_size);
[[nodiscard]] efi_status stub_obtain_initrd(efi_loaded_image_protocol* loaded_image,
                                            uint64_t soft_limit, uint64_t hard_limit,
                                            initrd_location_record** record_out);
[[nodiscard]] efi_status stub_locate_event_log();

framebuffer_info_record* stub_alloc_fb_info();
[[nodiscard]] efi_status stub_configure_display(framebuffer_info_record* record);
// stub_post_decompress_sequence passes null here when there is no usable display record, so a
// definition must accept null.
void stub_free_fb_info_table(framebuffer_info_record* record);
}
