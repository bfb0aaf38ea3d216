// The display request read from "video=efifb:" texts.
#include <gtest/gtest.h>

#include <string>

#include "boot/cmdline/video_option.h"

// Found by argument-dependent lookup: the record is a global type.
bool operator==(const display_request_record& a, const display_request_record& b) {
    // All six fields take part, so a case also fails when the parser changes a field that its item
    // should have left alone.
    return a.kind == b.kind && a.mode_number == b.mode_number && a.width == b.width &&
           a.height == b.height && a.pixel_format == b.pixel_format && a.depth == b.depth;
}

// Global for the same lookup reason as the operator. The depth is cast because a byte-sized value
// would be streamed as a character.
void PrintTo(const display_request_record& r, std::ostream* os) {
    *os << "{kind " << r.kind << ", mode " << r.mode_number << ", " << r.width << "x" << r.height
        << ", format " << r.pixel_format << ", depth " << int(r.depth) << "}";
}

namespace {

// The expected result for a refused item: the parser must leave the zeroed record as it was, with
// no half-read width or mode number in it.
constexpr display_request_record untouched = {display_none, 0, 0, 0, 0, 0};

struct video_case {
    const char* name;
    const char* text;
    display_request_record expected;
};

// Failure output shows the case name in place of the struct's contents.
void PrintTo(const video_case& c, std::ostream* os) { *os << c.name; }

// Fields: kind, mode_number, width, height, pixel_format, depth.
const video_case video_cases[] = {
    {"mode_hex", "mode=0x10", {display_by_mode, 16, 0, 0, 0, 0}},
    {"mode_octal", "mode=010", {display_by_mode, 8, 0, 0, 0, 0}},
    {"mode_decimal", "mode=12", {display_by_mode, 12, 0, 0, 0, 0}},
    {"mode_empty", "mode=", {display_by_mode, 0, 0, 0, 0, 0}},
    {"mode_empty_with_comma", "mode=,", {display_by_mode, 0, 0, 0, 0, 0}},
    {"mode_reduced_to_32_bits", "mode=0x100000005", {display_by_mode, 5, 0, 0, 0, 0}},
    {"mode_trailing_junk", "mode=5x", untouched},
    {"mode_upper_case", "MODE=5", untouched},
    {"resolution", "1920x1080", {display_by_resolution, 0, 1920, 1080, -1, 0}},
    {"resolution_rgb", "1920x1080-rgb", {display_by_resolution, 0, 1920, 1080, 0, 0}},
    {"resolution_bgr", "1920x1080-bgr", {display_by_resolution, 0, 1920, 1080, 1, 0}},
    {"resolution_depth", "1920x1080-24", {display_by_resolution, 0, 1920, 1080, -1, 24}},
    {"resolution_depth_mod_256", "1920x1080-300", {display_by_resolution, 0, 1920, 1080, -1, 44}},
    {"resolution_reduced_to_32_bits", "4294967297x2", {display_by_resolution, 0, 1, 2, -1, 0}},
    {"resolution_dash_only", "1920x1080-", untouched},
    {"resolution_rgbx", "1920x1080-rgbx", untouched},
    {"resolution_capital_x", "1920X1080", untouched},
    {"resolution_no_width", "x768", untouched},
    {"resolution_no_height", "1920x", untouched},
    {"resolution_hex_width_refused", "0x10x20", untouched},
    {"auto", "auto", {display_auto, 0, 0, 0, 0, 0}},
    {"auto_suffix", "auto2", untouched},
    {"list", "list", {display_list, 0, 0, 0, 0, 0}},
    {"list_then_resolution", "list,1024x768", {display_by_resolution, 0, 1024, 768, -1, 0}},
    {"resolution_then_bogus", "1024x768,bogus", {display_by_resolution, 0, 1024, 768, -1, 0}},
    {"auto_then_list", "auto,list", {display_list, 0, 0, 0, 0, 0}},
    {"resolution_then_auto_keeps_fields", "1024x768,auto", {display_auto, 0, 1024, 768, -1, 0}},
    {"mode_then_resolution_keeps_mode", "mode=3,640x480-bgr", {display_by_resolution, 3, 640, 480, 1, 0}},
    {"invalid_item_skipped", "bogus,mode=2", {display_by_mode, 2, 0, 0, 0, 0}},
    {"empty", "", untouched},
    {"commas_only", ",,,", untouched},
    {"trailing_comma", "list,", {display_list, 0, 0, 0, 0, 0}},
};

// The parser writes only the fields its item concerns, so values of an earlier text would linger
// in the global record; it is therefore zeroed around each case.
class video_option : public ::testing::TestWithParam<video_case> {
protected:
    void SetUp() override { display_request = {}; }
    void TearDown() override { display_request = {}; }
};

// Numbers are reduced to the field's width: 0x100000005 gives mode 5, width 4294967297 gives 1 and
// depth 300 gives 300 - 256 = 44. A format of -1 means none was named, with rgb as 0 and bgr as 1.
// Items apply from left to right and keep unrelated fields, so "1024x768,auto" changes the kind
// but leaves the size. A width takes no hex prefix: "0x10x20" is refused rather than read as 16 by
// 20.
TEST_P(video_option, gives_display_request) {
    stub_parse_video_option(GetParam().text);
    EXPECT_EQ(display_request, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(table, video_option, ::testing::ValuesIn(video_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(video_option_order, later_option_overrides_earlier) {
    // This test has no fixture, so it clears the global record itself, here and at its end.
    display_request = {};
    stub_parse_video_option("auto");
    // Separate calls act like separate options on the command line: the record carries over, and
    // the later valid one wins.
    stub_parse_video_option("list");
    EXPECT_EQ(display_request.kind, display_list);
    // An invalid text must not wipe out an earlier valid request.
    stub_parse_video_option("bogus");
    EXPECT_EQ(display_request.kind, display_list);
    display_request = {};
}

}  // namespace
