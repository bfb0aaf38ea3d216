// Fuzz target: the "video=efifb:" item parser.
#include <cstdlib>
#include <vector>

#include "boot/cmdline/video_option.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    display_request = {};
    stub_parse_video_option(text.data());
    if (display_request.kind > display_list) std::abort();
    if (display_request.kind == display_by_resolution && display_request.pixel_format != -1 &&
        display_request.depth != 0)
        std::abort();  // rgb and bgr come without a depth
    return 0;
}
