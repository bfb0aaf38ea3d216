/*
 * Describes how a loader picks a display mode and finds the frame buffer. query_mode reports what
 * a mode number offers, set_mode switches to it, and the record behind the mode pointer then tells
 * the current geometry and the frame buffer's address. Pixels are written either straight to that
 * memory, following pixel_format and the scan-line length, or through blt. The EDID layout carries
 * the monitor's own data as a counted byte block.
 */
#pragma once
// Graphics output protocol and EDID protocols (UEFI 2.10, 12.9).
#include "boot/efi/efi_types.h"

extern "C" {

enum efi_graphics_pixel_format : uint32_t {
    PixelRedGreenBlueReserved8BitPerColor = 0,
    PixelBlueGreenRedReserved8BitPerColor = 1,
    // The masks in pixel_information have meaning for this format only; the two 8-bit formats
    // above fix the channel order themselves.
    PixelBitMask = 2,
    // Such a mode has no frame buffer that can be addressed directly, so drawing must go through
    // blt.
    PixelBltOnly = 3,
    PixelFormatMax = 4,
};

struct efi_pixel_bitmask {
    uint32_t red_mask;
    uint32_t green_mask;
    uint32_t blue_mask;
    uint32_t reserved_mask;
};
static_assert(sizeof(efi_pixel_bitmask) == 16);

struct efi_graphics_output_mode_information {
    uint32_t version;
    uint32_t horizontal_resolution;
    uint32_t vertical_resolution;
    efi_graphics_pixel_format pixel_format;
    efi_pixel_bitmask pixel_information;
    // May exceed horizontal_resolution because rows can be padded, so use it to step between rows.
    // With 1366 visible pixels, 1376 per scan line and 4 bytes each, row 1 starts at byte 5504.
    uint32_t pixels_per_scan_line;
};
static_assert(offsetof(efi_graphics_output_mode_information, horizontal_resolution) == 4);
static_assert(offsetof(efi_graphics_output_mode_information, vertical_resolution) == 8);
static_assert(offsetof(efi_graphics_output_mode_information, pixel_format) == 12);
static_assert(offsetof(efi_graphics_output_mode_information, pixel_information) == 16);
static_assert(offsetof(efi_graphics_output_mode_information, pixels_per_scan_line) == 32);
static_assert(sizeof(efi_graphics_output_mode_information) == 36);

struct efi_graphics_output_protocol_mode {
    uint32_t max_mode;
    // Valid mode numbers run from 0 to max_mode - 1.
    uint32_t mode;
    efi_graphics_output_mode_information* info;
    uint64_t size_of_info;
    efi_physical_address frame_buffer_base;
    uint64_t frame_buffer_size;
};
static_assert(offsetof(efi_graphics_output_protocol_mode, mode) == 4);
static_assert(offsetof(efi_graphics_output_protocol_mode, info) == 8);
static_assert(offsetof(efi_graphics_output_protocol_mode, size_of_info) == 16);
static_assert(offsetof(efi_graphics_output_protocol_mode, frame_buffer_base) == 24);
static_assert(offsetof(efi_graphics_output_protocol_mode, frame_buffer_size) == 32);
static_assert(sizeof(efi_graphics_output_protocol_mode) == 40);

// Blue comes first whatever the mode's pixel_format is; blt converts between this layout and the
// screen's.
struct efi_graphics_output_blt_pixel {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
};
static_assert(sizeof(efi_graphics_output_blt_pixel) == 4);

enum efi_graphics_output_blt_operation : uint32_t {
    EfiBltVideoFill = 0,
    EfiBltVideoToBltBuffer = 1,
    EfiBltBufferToVideo = 2,
    EfiBltVideoToVideo = 3,
    EfiGraphicsOutputBltOperationMax = 4,
};

struct efi_graphics_output_protocol {
    // The information record is allocated by the firmware; the caller frees it
    // with FreePool.
    efi_status (*query_mode)(efi_graphics_output_protocol* self, uint32_t mode_number,
                             uint64_t* size_of_info, efi_graphics_output_mode_information** info);
    efi_status (*set_mode)(efi_graphics_output_protocol* self, uint32_t mode_number);
    // delta is the byte length of one row in blt_buffer, and 0 means that rows are exactly width
    // pixels long. A 100-pixel-wide part of a 640-pixel-wide buffer needs delta 640 * 4 = 2560.
    efi_status (*blt)(efi_graphics_output_protocol* self, efi_graphics_output_blt_pixel* blt_buffer,
                      efi_graphics_output_blt_operation blt_operation, uint64_t source_x,
                      uint64_t source_y, uint64_t destination_x, uint64_t destination_y,
                      uint64_t width, uint64_t height, uint64_t delta);
    efi_graphics_output_protocol_mode* mode;
};
static_assert(offsetof(efi_graphics_output_protocol, set_mode) == 8);
static_assert(offsetof(efi_graphics_output_protocol, blt) == 16);
static_assert(offsetof(efi_graphics_output_protocol, mode) == 24);
static_assert(sizeof(efi_graphics_output_protocol) == 32);

// EDID discovered and active protocols share this layout.
struct efi_edid_protocol {
    uint32_t size_of_edid;
    uint8_t* edid;
};
static_assert(offsetof(efi_edid_protocol, edid) == 8);
static_assert(sizeof(efi_edid_protocol) == 16);

}  // extern "C"
