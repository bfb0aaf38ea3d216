#pragma once
// The framebuffer record handed to the kernel as a configuration table, and the
// choice of graphics-output device and mode that fills it.
#include <stdint.h>

#include "boot/efi/graphics_output.h"
#include "boot/efi/guids.h"
#include "boot/efi/system_table.h"

extern "C" {

constexpr uint8_t STUB_FB_DISPLAY_TYPE = 0x70;
constexpr uint32_t STUB_FB_CAP_PRESENT = 0x1;    // always set
constexpr uint32_t STUB_FB_CAP_64BIT_BASE = 0x2;  // base_high is not zero

// 64 bytes, little-endian, read by the kernel; unnamed bytes stay zero.
struct __attribute__((packed)) framebuffer_info_record {
    uint8_t reserved_00[15];
    uint8_t display_type;
    uint16_t reserved_10;
    uint16_t width;
    uint16_t height;
    uint16_t bits_per_pixel;
    uint32_t base_low;
    uint32_t framebuffer_size;
    uint32_t reserved_20;
    uint16_t line_length;
    uint8_t red_size;
    uint8_t red_pos;
    uint8_t green_size;
    uint8_t green_pos;
    uint8_t blue_size;
    uint8_t blue_pos;
    uint8_t reserved_size;
    uint8_t reserved_pos;
    uint8_t reserved_2e[4];
    uint16_t unit_count;
    uint16_t reserved_34;
    uint32_t capabilities;
    uint32_t base_high;
    uint16_t reserved_3e;
};
static_assert(sizeof(framebuffer_info_record) == 64);
static_assert(offsetof(framebuffer_info_record, display_type) == 0x0f);
static_assert(offsetof(framebuffer_info_record, width) == 0x12);
static_assert(offsetof(framebuffer_info_record, height) == 0x14);
static_assert(offsetof(framebuffer_info_record, bits_per_pixel) == 0x16);
static_assert(offsetof(framebuffer_info_record, base_low) == 0x18);
static_assert(offsetof(framebuffer_info_record, framebuffer_size) == 0x1c);
static_assert(offsetof(framebuffer_info_record, line_length) == 0x24);
static_assert(offsetof(framebuffer_info_record, red_size) == 0x26);
static_assert(offsetof(framebuffer_info_record, red_pos) == 0x27);
static_assert(offsetof(framebuffer_info_record, green_size) == 0x28);
static_assert(offsetof(framebuffer_info_record, green_pos) == 0x29);
static_assert(offsetof(framebuffer_info_record, blue_size) == 0x2a);
static_assert(offsetof(framebuffer_info_record, blue_pos) == 0x2b);
static_assert(offsetof(framebuffer_info_record, reserved_size) == 0x2c);
static_assert(offsetof(framebuffer_info_record, reserved_pos) == 0x2d);
static_assert(offsetof(framebuffer_info_record, unit_count) == 0x32);
static_assert(offsetof(framebuffer_info_record, capabilities) == 0x36);
static_assert(offsetof(framebuffer_info_record, base_high) == 0x3a);

// The best mode seen so far in one "auto" walk. `found` tells a chosen mode 0
// from no usable mode at all.
struct best_mode_tracker {
    uint32_t mode_number;
    uint32_t area;
    uint8_t depth;
    bool found;
};

// A mode test: true accepts the mode and ends the walk.
using stub_display_mode_test = bool (*)(const efi_graphics_output_mode_information* info,
                                        uint32_t mode_number, void* context);

// Allocate a zeroed record and install it; null when either step fails.
framebuffer_info_record* stub_alloc_fb_info_table();
// Forwarding entry the post-decompression sequence calls.
framebuffer_info_record* stub_alloc_fb_info();
// Remove the table entry, then free the record; nothing for null. A record
// whose entry cannot be removed stays allocated.
void stub_free_fb_info_table(framebuffer_info_record* record);

// Choose a graphics output, apply the display request and fill the record.
[[nodiscard]] efi_status stub_configure_display(framebuffer_info_record* record);
// The console's graphics output, else the first usable one, else null.
efi_graphics_output_protocol* stub_choose_display(uint64_t handle_count, efi_handle* handles,
                                                  efi_handle* chosen);
// The first mode the test accepts, else `default_mode`.
uint32_t stub_find_display_mode(efi_graphics_output_protocol* graphics_output,
                                stub_display_mode_test test, void* context,
                                uint32_t default_mode);

bool stub_mode_fits_request(const efi_graphics_output_mode_information* info,
                            uint32_t mode_number, void* context);
bool stub_prefer_largest_mode(const efi_graphics_output_mode_information* info,
                              uint32_t mode_number, void* context);
bool stub_print_mode_line(const efi_graphics_output_mode_information* info,
                          uint32_t mode_number, void* context);

[[nodiscard]] efi_status stub_wait_key_or_timeout(uint64_t microseconds, efi_input_key* key);

bool stub_pixel_format_usable(uint32_t pixel_format);
uint8_t stub_pixel_bits(uint32_t pixel_format, const efi_pixel_bitmask& masks);
void stub_mask_to_pos_size(uint32_t mask, uint8_t* pos, uint8_t* size);

}  // extern "C"
