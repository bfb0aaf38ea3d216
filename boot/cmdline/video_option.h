#pragma once
// The display request asked for by "video=efifb:..." options, read by the
// graphics output setup once the whole command line has been scanned.
#include <stddef.h>
#include <stdint.h>

extern "C" {

enum display_request_kind : uint32_t {
    display_none = 0,
    display_by_mode = 1,
    display_by_resolution = 2,
    display_auto = 3,
    display_list = 4,
};

struct display_request_record {
    display_request_kind kind;
    uint32_t mode_number;
    uint32_t width;
    uint32_t height;
    int32_t pixel_format;  // -1 any, 0 red-green-blue, 1 blue-green-red
    uint8_t depth;         // 0 any, else bits per pixel
};
static_assert(offsetof(display_request_record, mode_number) == 4);
static_assert(offsetof(display_request_record, pixel_format) == 16);
static_assert(offsetof(display_request_record, depth) == 20);

extern display_request_record display_request;

// Reads one option's text behind "efifb:"; later items override earlier ones.
void stub_parse_video_option(const char* text);
}
