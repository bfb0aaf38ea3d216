// The "video=efifb:" items: "mode=N", "WxH" with an optional "-rgb", "-bgr" or
// "-D", "auto" and "list". The last accepted item wins; invalid items are skipped.
#include "boot/cmdline/video_option.h"

#include "boot/cmdline/char_class.h"
#include "boot/cmdline/options.h"

extern "C" {
display_request_record display_request;
}

namespace {

// A text that ends early counts as a mismatch, because its NUL differs from the prefix character,
// so nothing past that NUL is read.
bool starts_with(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++prefix, ++text)
        if (*text != *prefix) return false;
    return true;
}

bool is_digit(char c) { return char_has_class(c, CHAR_CLASS_DIGIT); }

// At the end of an item: true on NUL (stay there) or "," (move past it).
bool item_ends(const char** cursor) {
    if (**cursor == '\0') return true;
    if (**cursor == ',') {
        ++*cursor;
        return true;
    }
    return false;
}

// Works on a copy of the cursor and writes it back only on success, so a rejected item leaves the
// caller's position and display_request as they were for the next parser to try. The resolution
// and word parsers keep the same rule.
bool parse_mode(const char** cursor) {
    const char* p = *cursor;
    if (!starts_with(p, "mode=")) return false;
    uint64_t mode = stub_parse_unsigned(p + 5, &p, 0);
    if (!item_ends(&p)) return false;
    display_request.kind = display_by_mode;
    display_request.mode_number = static_cast<uint32_t>(mode);
    *cursor = p;
    return true;
}

bool parse_resolution(const char** cursor) {
    const char* p = *cursor;
    if (!is_digit(*p)) return false;
    uint64_t width = stub_parse_unsigned(p, &p, 10);
    // At least one digit is needed on each side of the "x", so "1024x" is rejected here.
    if (p[0] != 'x' || !is_digit(p[1])) return false;
    uint64_t height = stub_parse_unsigned(p + 1, &p, 10);
    int32_t format = -1;
    uint8_t depth = 0;
    if (*p == '-') {
        ++p;
        if (starts_with(p, "rgb")) {
            format = 0;
            p += 3;
        } else if (starts_with(p, "bgr")) {
            format = 1;
            p += 3;
        } else if (is_digit(*p)) {
            // For "1024x768-32" depth becomes 32 and format stays -1; with "-rgb" format becomes 0
            // and depth stays 0.
            depth = static_cast<uint8_t>(stub_parse_unsigned(p, &p, 10));
        } else {
            return false;
        }
    }
    // Checked before the record is written, so "800x600-rgbx" cannot disturb an earlier accepted
    // item.
    if (!item_ends(&p)) return false;
    display_request.kind = display_by_resolution;
    display_request.width = static_cast<uint32_t>(width);
    display_request.height = static_cast<uint32_t>(height);
    display_request.pixel_format = format;
    display_request.depth = depth;
    *cursor = p;
    return true;
}

bool parse_word(const char** cursor, const char* word, display_request_kind kind) {
    const char* p = *cursor;
    if (!starts_with(p, word)) return false;
    // Holds only for four-letter words, which both callers pass.
    p += 4;
    if (!item_ends(&p)) return false;
    // Other fields keep earlier values: "640x480,auto" ends as display_auto with width still 640.
    display_request.kind = kind;
    *cursor = p;
    return true;
}

}  // namespace

extern "C" void stub_parse_video_option(const char* text) {
    const char* p = text;
    while (*p != '\0') {
        if (parse_mode(&p)) continue;
        if (parse_resolution(&p)) continue;
        if (parse_word(&p, "auto", display_auto)) continue;
        if (parse_word(&p, "list", display_list)) continue;
        while (*p != '\0' && *p != ',') ++p;
        // Without this step a rejected or empty item would leave the loop on the same comma
        // forever.
        if (*p == ',') ++p;
    }
}
