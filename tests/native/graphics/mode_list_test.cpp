// The "list" request: the mode listing, then a wait for a key or ten seconds on
// the virtual clock, and every way the wait can fail.
#include <algorithm>

#include "tests/native/graphics/graphics_fixture.h"

namespace graphics_test {
namespace {

using mode_list = graphics_fixture;

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(mode_list, PrintsEveryAnsweringModeAndWaits) {
    std::vector<fwsim::display_mode> modes(13, rgb(640, 480));
    modes[0] = rgb(1024, 768);
    modes[1] = bgr(800, 600);
    modes[2] = blt(640, 480);
    modes[3] = {fwsim::mode_info(320, 200, 9), 0};
    modes[4] = masked(1280, 1024, MASKS_565);
    modes[5] = masked(1280, 1024, {});  // depth 0 prints no number
    modes[12] = masked(1920, 1080, MASKS_888);
    modes[9] = cut_short(rgb(640, 480), 4);  // shorter than the record: no answer
    fwsim::graphics_output& display = add_display(modes, 0, true);
    display.fail_query(7, {EFI_DEVICE_ERROR, false});
    display.fail_query(8, {EFI_DEVICE_ERROR, true});
    display_request.kind = display_list;

    framebuffer_info_record* record = stub_alloc_fb_info();
    ASSERT_NE(record, nullptr);
    const uint64_t start = fw.now();
    EXPECT_EQ(stub_configure_display(record), EFI_SUCCESS);

    const std::vector<std::string> expected = {
        "Available graphics modes are 0-12",
        "  * = current mode",
        "  - = unusable mode",
        "Mode   0 * : Resolution 1024x768-rgb",
        "Mode   1   : Resolution 800x600-bgr",
        "Mode   2  -: Resolution 640x480-blt",
        "Mode   3  -: Resolution 320x200-xxx",
        "Mode   4   : Resolution 1280x1024-16",
        "Mode   5   : Resolution 1280x1024-",
        "Mode   6   : Resolution 640x480-rgb",
        "Mode  10   : Resolution 640x480-rgb",
        "Mode  11   : Resolution 640x480-rgb",
        "Mode  12   : Resolution 1920x1080-24",
        "",
        "Press any key to continue (or wait 10 seconds)",
    };
    EXPECT_EQ(console_lines(), expected);
    // Nobody pressed a key: the ten-second timer ended the wait, no stall followed.
    EXPECT_EQ(fw.now() - start, TEN_SECONDS);
    EXPECT_EQ(fw.calls("Stall"), 0u);
    EXPECT_TRUE(display.set_mode_calls().empty());
    EXPECT_EQ(record->width, 1024);
    stub_free_fb_info_table(record);
}

TEST_F(mode_list, MarksTheCurrentModeOnly) {
    add_display({rgb(640, 480), rgb(800, 600)}, 1);
    display_request.kind = display_list;
    framebuffer_info_record record{};
    EXPECT_EQ(stub_configure_display(&record), EFI_SUCCESS);
    const auto lines = console_lines();
    EXPECT_TRUE(contains(lines, "Mode   0   : Resolution 640x480-rgb"));
    EXPECT_TRUE(contains(lines, "Mode   1 * : Resolution 800x600-rgb"));
    EXPECT_EQ(record.width, 800);
}

// How the wait after the listing ends, and how long the boot is held.
struct wait_case {
    const char* name;
    const char* fail_kind;  // the call that fails, or null
    bool key_at_3s;
    bool no_con_in;
    uint64_t held;         // virtual time spent, 100 ns units
    bool error_and_stall;  // the error line and a 10 s Stall
};
void PrintTo(const wait_case& c, std::ostream* os) { *os << c.name; }

const wait_case wait_cases[] = {
    {.name = "key_pressed", .fail_kind = nullptr, .key_at_3s = true, .no_con_in = false,
     .held = 30000000, .error_and_stall = false},
    {.name = "timeout", .fail_kind = nullptr, .key_at_3s = false, .no_con_in = false,
     .held = TEN_SECONDS, .error_and_stall = false},
    {.name = "no_text_input", .fail_kind = nullptr, .key_at_3s = true, .no_con_in = true,
     .held = TEN_SECONDS, .error_and_stall = true},
    {.name = "create_event_fails", .fail_kind = "CreateEvent", .key_at_3s = true,
     .no_con_in = false, .held = TEN_SECONDS, .error_and_stall = true},
    // The timer was never armed: waiting on it would never end.
    {.name = "set_timer_fails", .fail_kind = "SetTimer", .key_at_3s = false, .no_con_in = false,
     .held = TEN_SECONDS, .error_and_stall = true},
    {.name = "wait_fails", .fail_kind = "WaitForEvent", .key_at_3s = true, .no_con_in = false,
     .held = TEN_SECONDS, .error_and_stall = true},
    {.name = "read_key_fails", .fail_kind = "ConIn.ReadKeyStroke", .key_at_3s = true,
     .no_con_in = false, .held = 30000000 + TEN_SECONDS, .error_and_stall = true},
};

class list_wait : public graphics_fixture, public ::testing::WithParamInterface<wait_case> {};

TEST_P(list_wait, EndsWithKeyTimeoutOrTheFixedStall) {
    const wait_case& c = GetParam();
    add_display({rgb(1024, 768)}, 0, true);
    display_request.kind = display_list;
    if (c.key_at_3s) fw.push_key({0, u'y'}, fw.now() + 30000000);
    if (c.no_con_in) fw.system_table()->con_in = nullptr;
    if (c.fail_kind != nullptr) fw.fail(c.fail_kind, 1, EFI_DEVICE_ERROR);

    framebuffer_info_record record{};
    const uint64_t start = fw.now();
    EXPECT_EQ(stub_configure_display(&record), EFI_SUCCESS);
    EXPECT_EQ(fw.now() - start, c.held);
    EXPECT_EQ(fw.calls("Stall"), c.error_and_stall ? 1u : 0u);
    if (c.error_and_stall) {
        EXPECT_EQ(error_lines(),
                  std::vector<std::string>{"ERROR: Unable to read key, continuing in 10 seconds"});
        // The message comes before the stall: it is the last line printed.
        EXPECT_EQ(console_lines().back(), "ERROR: Unable to read key, continuing in 10 seconds");
    } else {
        EXPECT_TRUE(error_lines().empty());
    }
    EXPECT_EQ(record.display_type, 0x70);
    EXPECT_EQ(fw.live_events(), 0u);
}

INSTANTIATE_TEST_SUITE_P(outcomes, list_wait, ::testing::ValuesIn(wait_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// The wait on its own: the timer counts in 100 ns units and the key is read.
TEST_F(graphics_fixture, WaitReadsTheKeyThatEndedIt) {
    fw.push_key({0, u'q'}, fw.now() + 5000);  // 500 us
    efi_input_key key{};
    EXPECT_EQ(stub_wait_key_or_timeout(1000, &key), EFI_SUCCESS);
    EXPECT_EQ(key.unicode_char, u'q');
    EXPECT_EQ(fw.live_events(), 0u);
}

TEST_F(graphics_fixture, WaitTimesOutAfterTheGivenMicroseconds) {
    fw.push_key({0, u'q'}, fw.now() + 20000);  // after the timer
    efi_input_key key{};
    const uint64_t start = fw.now();
    EXPECT_EQ(stub_wait_key_or_timeout(1000, &key), EFI_TIMEOUT);
    EXPECT_EQ(fw.now() - start, 10000u);
    EXPECT_EQ(fw.live_events(), 0u);
}

}  // namespace
}  // namespace graphics_test
