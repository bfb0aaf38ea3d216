// Which graphics-output device is described, and which mode it is left in for
// every kind of display request.
#include "tests/native/graphics/graphics_fixture.h"

namespace graphics_test {
namespace {

// One device of a choice scenario. Each gets a distinct width so the record
// tells which one was chosen.
struct device_spec {
    // Kept as a raw number rather than the enum, so a row can hold a value such as 7, which names
    // no pixel format.
    uint32_t pixel_format;
    bool console_out;
    // The default makes a two-value row a complete device. The other shapes are applied after the
    // device has been added, by dropping a part of it.
    enum { whole, no_mode_record, no_mode_info } shape = whole;
};

struct choice_case {
    const char* name;
    std::vector<device_spec> devices;
    // It also fixes the expected width: 1 stands for the second device, whose single mode is 640 +
    // 16 * 1 = 656 wide.
    int chosen;  // index, or -1 for none
    bool fail_first_handle_protocol = false;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type; failure messages then show the row's name instead of a dump of the struct.
void PrintTo(const choice_case& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t RGB = PixelRedGreenBlueReserved8BitPerColor;
constexpr uint32_t BGR = PixelBlueGreenRedReserved8BitPerColor;
constexpr uint32_t BLT = PixelBltOnly;

// Usability is judged before the console mark: with {BLT, true} and {BGR, false} the unmarked
// second device is expected. Among usable devices a marked one wins over an earlier unmarked one,
// and ties go to the lower index.
const choice_case choice_cases[] = {
    {.name = "console_out_wins_over_earlier",
     .devices = {{RGB, false}, {RGB, true}}, .chosen = 1},
    {.name = "first_of_two_unmarked", .devices = {{RGB, false}, {BGR, false}}, .chosen = 0},
    {.name = "first_console_out_of_two", .devices = {{RGB, true}, {BGR, true}}, .chosen = 0},
    {.name = "blt_only_never_chosen", .devices = {{BLT, true}}, .chosen = -1},
    {.name = "blt_console_out_skipped_for_usable",
     .devices = {{BLT, true}, {BGR, false}}, .chosen = 1},
    {.name = "bad_format_skipped", .devices = {{7, true}, {RGB, false}}, .chosen = 1},
    {.name = "bitmask_usable", .devices = {{PixelBitMask, false}}, .chosen = 0},
    {.name = "no_mode_record_skipped",
     .devices = {{RGB, true, device_spec::no_mode_record}, {RGB, false}}, .chosen = 1},
    {.name = "no_mode_info_skipped",
     .devices = {{RGB, true, device_spec::no_mode_info}, {RGB, false}}, .chosen = 1},
    {.name = "only_broken_devices",
     .devices = {{RGB, true, device_spec::no_mode_record}, {RGB, false, device_spec::no_mode_info}},
     .chosen = -1},
    {.name = "handle_protocol_failure_skipped",
     .devices = {{RGB, true}, {BGR, false}}, .chosen = 1, .fail_first_handle_protocol = true},
};

class display_choice : public graphics_fixture,
                       public ::testing::WithParamInterface<choice_case> {};

// The display request stays as the fixture reset it and each device has a single mode, so the
// outcome depends on the choice of device alone.
TEST_P(display_choice, PicksTheConsoleElseTheFirstUsable) {
    const choice_case& c = GetParam();
    for (size_t i = 0; i < c.devices.size(); ++i) {
        const device_spec& d = c.devices[i];
        const uint32_t width = 640 + 16 * static_cast<uint32_t>(i);
        // The reference stays valid while further devices are added, because the fixture holds
        // each one through its own unique_ptr.
        fwsim::graphics_output& g =
            add_display({{fwsim::mode_info(width, 480, d.pixel_format), 0x80000000}}, 0,
                        d.console_out);
        if (d.shape == device_spec::no_mode_record) g.drop_mode_record();
        if (d.shape == device_spec::no_mode_info) g.drop_mode_info();
    }
    // The failure takes out device 0, which is marked as console and would otherwise win, so the
    // row expects device 1.
    if (c.fail_first_handle_protocol) fw.fail("HandleProtocol", 1, EFI_UNSUPPORTED);

    framebuffer_info_record* record = stub_alloc_fb_info();
    ASSERT_NE(record, nullptr);
    const efi_status status = stub_configure_display(record);
    if (c.chosen < 0) {
        // The record must still be unfilled here: display_type 0 is what tells a failed call from
        // the 0x70 of a described display.
        EXPECT_EQ(status, EFI_NOT_FOUND);
        EXPECT_EQ(record->display_type, 0);
    } else {
        EXPECT_EQ(status, EFI_SUCCESS);
        EXPECT_EQ(record->display_type, 0x70);
        EXPECT_EQ(record->width, 640 + 16 * c.chosen);
    }
    // Skipping a device is silent, even when none is left; the status is the sole report.
    EXPECT_TRUE(console_lines().empty());
    // Needed on both outcomes, since the record came from stub_alloc_fb_info. Tests that put the
    // record on the stack do not call this.
    stub_free_fb_info_table(record);
}

INSTANTIATE_TEST_SUITE_P(devices, display_choice, ::testing::ValuesIn(choice_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// The handle array from LocateHandleBuffer is freed on every way out.
TEST_F(graphics_fixture, HandleArrayFreedWhenNothingIsUsable) {
    // Two unusable devices make the walk reject every handle, so the array has already been
    // allocated when EFI_NOT_FOUND is returned. The record lives on the stack and so adds nothing
    // to the pool count checked below.
    add_display({blt(640, 480)}, 0);
    add_display({blt(800, 600)}, 0);
    framebuffer_info_record record{};
    EXPECT_EQ(stub_configure_display(&record), EFI_NOT_FOUND);
    EXPECT_EQ(fw.live_pools(), 0u);
}

// ---- Mode requests -----------------------------------------------------------

struct query_fault {
    uint32_t mode;
    // True makes the failing QueryMode hand out a buffer along with its error; false leaves the
    // caller's answer pointer as it was. The two need different handling when the buffer is
    // released.
    bool returns_buffer;
};

// The rows use designated initialisers, which C++ requires in declaration order, so moving a field
// here means reordering the rows as well.
struct mode_case {
    const char* name;
    std::vector<fwsim::display_mode> modes;
    uint32_t current;
    // A plain integer, so that a row can ask for a kind outside the enum, such as 7.
    uint32_t kind;
    uint32_t mode_number = 0;
    uint32_t width = 0, height = 0;
    // -1 accepts any format. Zero cannot serve for that, because it is the value of the RGB
    // format: resolution_with_format asks for 0 and must pass over the BGR mode 1 to reach mode 2.
    int32_t pixel_format = -1;
    // Zero accepts any depth.
    uint8_t depth = 0;
    std::vector<query_fault> query_faults = {};
    // A failing SetMode still counts as a call, so such a row lists the mode in set_modes while
    // described stays at the old one.
    bool fail_set_mode = false;
    // Outcome: the SetMode calls made, the mode described, the error lines.
    std::vector<uint32_t> set_modes;
    // Index into modes, checked against both the device's current mode and the filled record.
    uint32_t described;
    std::vector<std::string> errors = {};
};
void PrintTo(const mode_case& c, std::ostream* os) { *os << c.name; }

// Must be defined before mode_cases, which copies it during dynamic initialisation; within one
// source file that runs in order of definition. The area grows with the index, so an automatic
// choice among all three lands on mode 2.
const std::vector<fwsim::display_mode> three_modes = {rgb(640, 480), bgr(800, 600),
                                                      rgb(1024, 768)};

// A resolution request keeps a current mode that fits, even if a lower one fits too, whereas auto
// moves from mode 1 to an equal mode 0. Auto compares area first and depth second: 1024x768 beats
// 800x600 (786432 against 480000 pixels), and then the 32-bit mode beats the 16-bit one. With
// three modes, number 3 is already out of range.
const mode_case mode_cases[] = {
    {.name = "none_keeps_current", .modes = three_modes, .current = 1, .kind = display_none,
     .set_modes = {}, .described = 1},
    {.name = "unknown_kind_keeps_current", .modes = three_modes, .current = 1, .kind = 7,
     .mode_number = 2, .set_modes = {}, .described = 1},
    {.name = "by_mode_switches", .modes = three_modes, .current = 0, .kind = display_by_mode,
     .mode_number = 2, .set_modes = {2}, .described = 2},
    {.name = "by_mode_equal_to_current_is_silent", .modes = three_modes, .current = 1,
     .kind = display_by_mode, .mode_number = 1, .set_modes = {}, .described = 1},
    {.name = "by_mode_equal_to_max_mode", .modes = three_modes, .current = 1,
     .kind = display_by_mode, .mode_number = 3, .set_modes = {}, .described = 1,
     .errors = {"ERROR: Requested mode is invalid"}},
    {.name = "by_mode_far_out_of_range", .modes = three_modes, .current = 1,
     .kind = display_by_mode, .mode_number = 0xffffffff, .set_modes = {}, .described = 1,
     .errors = {"ERROR: Requested mode is invalid"}},
    {.name = "by_mode_query_fails", .modes = three_modes, .current = 0, .kind = display_by_mode,
     .mode_number = 2, .query_faults = {{2, false}}, .set_modes = {}, .described = 0,
     .errors = {"ERROR: Couldn't get mode information"}},
    {.name = "by_mode_query_fails_with_buffer", .modes = three_modes, .current = 0,
     .kind = display_by_mode, .mode_number = 2, .query_faults = {{2, true}}, .set_modes = {},
     .described = 0, .errors = {"ERROR: Couldn't get mode information"}},
    {.name = "by_mode_blt_only", .modes = {rgb(640, 480), blt(800, 600)}, .current = 0,
     .kind = display_by_mode, .mode_number = 1, .set_modes = {}, .described = 0,
     .errors = {"ERROR: Invalid PixelFormat"}},
    {.name = "by_mode_set_mode_fails", .modes = three_modes, .current = 0,
     .kind = display_by_mode, .mode_number = 2, .fail_set_mode = true, .set_modes = {2},
     .described = 0, .errors = {"ERROR: Failed to set requested mode"}},
    {.name = "resolution_current_fits", .modes = {rgb(800, 600), rgb(800, 600)}, .current = 1,
     .kind = display_by_resolution, .width = 800, .height = 600, .set_modes = {},
     .described = 1},
    {.name = "resolution_lowest_fitting_mode",
     .modes = {rgb(640, 480), bgr(1024, 768), rgb(1024, 768)}, .current = 0,
     .kind = display_by_resolution, .width = 1024, .height = 768, .set_modes = {1},
     .described = 1},
    {.name = "resolution_with_format",
     .modes = {rgb(640, 480), bgr(1024, 768), rgb(1024, 768)}, .current = 0,
     .kind = display_by_resolution, .width = 1024, .height = 768, .pixel_format = 0,
     .set_modes = {2}, .described = 2},
    {.name = "resolution_with_depth",
     .modes = {rgb(640, 480), rgb(1024, 768), masked(1024, 768, MASKS_565)}, .current = 0,
     .kind = display_by_resolution, .width = 1024, .height = 768, .depth = 16,
     .set_modes = {2}, .described = 2},
    {.name = "resolution_current_wrong_depth_moves",
     .modes = {masked(1024, 768, MASKS_565), rgb(1024, 768)}, .current = 0,
     .kind = display_by_resolution, .width = 1024, .height = 768, .depth = 32,
     .set_modes = {1}, .described = 1},
    {.name = "resolution_absent_is_silent", .modes = three_modes, .current = 1,
     .kind = display_by_resolution, .width = 1920, .height = 1080, .set_modes = {},
     .described = 1},
    {.name = "resolution_only_blt_fits", .modes = {rgb(640, 480), blt(1024, 768)},
     .current = 0, .kind = display_by_resolution, .width = 1024, .height = 768,
     .set_modes = {}, .described = 0},
    {.name = "resolution_skips_failing_query",
     .modes = {rgb(640, 480), rgb(1024, 768), bgr(1024, 768)}, .current = 0,
     .kind = display_by_resolution, .width = 1024, .height = 768,
     .query_faults = {{1, true}}, .set_modes = {2}, .described = 2},
    {.name = "auto_prefers_area_then_depth",
     .modes = {rgb(800, 600), masked(1024, 768, MASKS_565), bgr(1024, 768)}, .current = 0,
     .kind = display_auto, .set_modes = {2}, .described = 2},
    {.name = "auto_equal_modes_keep_the_earlier", .modes = {bgr(1024, 768), rgb(1024, 768)},
     .current = 1, .kind = display_auto, .set_modes = {0}, .described = 0},
    {.name = "auto_ignores_larger_blt_mode",
     .modes = {rgb(800, 600), blt(1920, 1080), bgr(1024, 768)}, .current = 0,
     .kind = display_auto, .set_modes = {2}, .described = 2},
    {.name = "auto_already_best", .modes = three_modes, .current = 2, .kind = display_auto,
     .set_modes = {}, .described = 2},
    // Every query failing must not switch a working display to mode 0.
    {.name = "auto_all_queries_fail", .modes = three_modes, .current = 2, .kind = display_auto,
     .query_faults = {{0, false}, {1, true}, {2, false}}, .set_modes = {}, .described = 2},
    {.name = "auto_skips_failing_queries", .modes = three_modes, .current = 0,
     .kind = display_auto, .query_faults = {{2, true}}, .set_modes = {1}, .described = 1},
    {.name = "auto_set_mode_fails", .modes = three_modes, .current = 0, .kind = display_auto,
     .fail_set_mode = true, .set_modes = {2}, .described = 0,
     .errors = {"ERROR: Failed to set requested mode"}},
    // Information shorter than the record counts as a mode that did not answer.
    {.name = "auto_skips_1_byte_answer",
     .modes = {rgb(800, 600), cut_short(rgb(1920, 1080), 1), bgr(1024, 768)}, .current = 0,
     .kind = display_auto, .set_modes = {2}, .described = 2},
    {.name = "auto_skips_4_byte_answer",
     .modes = {rgb(800, 600), cut_short(rgb(1920, 1080), 4), bgr(1024, 768)}, .current = 0,
     .kind = display_auto, .set_modes = {2}, .described = 2},
    {.name = "auto_skips_8_byte_answer",
     .modes = {rgb(800, 600), cut_short(rgb(1920, 1080), 8), bgr(1024, 768)}, .current = 0,
     .kind = display_auto, .set_modes = {2}, .described = 2},
    {.name = "resolution_skips_short_answer",
     .modes = {rgb(640, 480), cut_short(rgb(1024, 768), 8), bgr(1024, 768)}, .current = 0,
     .kind = display_by_resolution, .width = 1024, .height = 768, .set_modes = {2},
     .described = 2},
    {.name = "by_mode_short_answer",
     .modes = {rgb(640, 480), cut_short(rgb(1024, 768), 4)}, .current = 0,
     .kind = display_by_mode, .mode_number = 1, .set_modes = {}, .described = 0,
     .errors = {"ERROR: Couldn't get mode information"}},
};

class mode_request : public graphics_fixture, public ::testing::WithParamInterface<mode_case> {};

TEST_P(mode_request, LeavesTheDisplayInTheChosenMode) {
    const mode_case& c = GetParam();
    // Distinct framebuffers per mode, so the record tells which mode it describes.
    std::vector<fwsim::display_mode> modes = c.modes;
    // The helpers give their modes a common base, so it is replaced here: mode 2 gets 0x90002000.
    // The values fit in 32 bits, which lets the check on base_low alone identify the mode.
    for (size_t i = 0; i < modes.size(); ++i) modes[i].frame_buffer_base = 0x90000000 + i * 0x1000;
    fwsim::graphics_output& display = add_display(modes, c.current, true);
    for (const query_fault& f : c.query_faults)
        display.fail_query(f.mode, {EFI_DEVICE_ERROR, f.returns_buffer});
    if (c.fail_set_mode) fw.fail("Gop.SetMode", 1, EFI_DEVICE_ERROR);
    // The field is an enum while the row holds an integer; the cast lets the undefined kind 7
    // through.
    display_request.kind = static_cast<decltype(display_request.kind)>(c.kind);
    display_request.mode_number = c.mode_number;
    display_request.width = c.width;
    display_request.height = c.height;
    display_request.pixel_format = c.pixel_format;
    display_request.depth = c.depth;

    framebuffer_info_record* record = stub_alloc_fb_info();
    ASSERT_NE(record, nullptr);
    // Success is expected in every row, including those with error lines: a request that cannot be
    // met leaves the display in its current mode, and that mode is described.
    EXPECT_EQ(stub_configure_display(record), EFI_SUCCESS);
    // Comparing the whole list also catches a needless SetMode to the mode already in force, which
    // an end-state check would miss.
    EXPECT_EQ(display.set_mode_calls(), c.set_modes);
    EXPECT_EQ(display.current_mode(), c.described);
    EXPECT_EQ(record->base_low, 0x90000000 + c.described * 0x1000);
    EXPECT_EQ(record->width, static_cast<uint16_t>(modes[c.described].info.horizontal_resolution));
    EXPECT_EQ(error_lines(), c.errors);
    stub_free_fb_info_table(record);
}

INSTANTIATE_TEST_SUITE_P(requests, mode_request, ::testing::ValuesIn(mode_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// A failed QueryMode that leaves the answer untouched must not make the walk
// free the previous mode's buffer a second time.
TEST_F(graphics_fixture, FailedQueryWithoutAnswerFreesNothing) {
    fwsim::graphics_output& display = add_display(three_modes, 0);
    display.fail_query(1, {EFI_DEVICE_ERROR, false});
    display.fail_query(2, {EFI_DEVICE_ERROR, false});
    display_request.kind = display_auto;
    framebuffer_info_record record{};
    EXPECT_EQ(stub_configure_display(&record), EFI_SUCCESS);
    // One query for each of the three modes: a failure neither ends the walk nor leads to a retry.
    EXPECT_EQ(display.query_calls(), 3u);
    EXPECT_EQ(fw.calls("FreePool"), 2u);  // mode 0's answer and the handle array
    // Mode 0 is the one mode that answered and is already current, so auto has nothing to switch
    // to.
    EXPECT_TRUE(display.set_mode_calls().empty());
}

// A device that loses its mode information across SetMode cannot be described:
// the caller gets an error and removes the record rather than hand on zeros.
TEST_F(graphics_fixture, ModeInformationLostAcrossSetModeIsNotDescribed) {
    fwsim::graphics_output& display = add_display(three_modes, 0, true);
    // The hook runs just before SetMode, so the device is still complete when it is chosen.
    // Dropping the information earlier would test the choice of device instead. Auto prefers mode
    // 2 to the current mode 0, which guarantees that the call is made.
    fw.before_call("Gop.SetMode", 1, [&] { display.drop_mode_info(); });
    fw.fail("Gop.SetMode", 1, EFI_DEVICE_ERROR);
    display_request.kind = display_auto;
    framebuffer_info_record record{};
    EXPECT_EQ(stub_configure_display(&record), EFI_NOT_FOUND);
    EXPECT_EQ(record.display_type, 0);
    EXPECT_EQ(error_lines(), std::vector<std::string>{"ERROR: Failed to set requested mode"});
}

// A current mode whose information is shorter than the record is not read: the
// device is not chosen, or, when it only comes into force through SetMode, no
// record is filled.
class short_current_mode : public graphics_fixture,
                           public ::testing::WithParamInterface<uint64_t> {};

// The UEFI mode information structure takes 36 bytes, so each of the sizes 1, 4 and 8 is too
// short. With the request at its reset state, the short mode is the one in force when the device
// is examined.
TEST_P(short_current_mode, GivesNoRecord) {
    add_display({cut_short(rgb(1024, 768), GetParam())}, 0, true);
    framebuffer_info_record record{};
    EXPECT_EQ(stub_configure_display(&record), EFI_NOT_FOUND);
    EXPECT_EQ(record.display_type, 0);
}

// A device whose QueryMode answers in full but whose Mode record, once SetMode
// has run, reports a short SizeOfInfo.
struct short_after_set_mode {
    // Static, because set_mode is installed as a plain function pointer and has no other place to
    // keep its state. Both values persist between tests, so each run sets them anew.
    static inline decltype(efi_graphics_output_protocol::set_mode) forward = nullptr;
    static inline uint64_t size = 0;
    // Forwards first, so that the switch really happens and is recorded, and then shortens the
    // size in the live Mode record. QueryMode is not replaced.
    static efi_status set_mode(efi_graphics_output_protocol* self, uint32_t mode_number) {
        const efi_status status = forward(self, mode_number);
        self->mode->size_of_info = size;
        return status;
    }
};

TEST_P(short_current_mode, ReachedThroughSetModeGivesNoRecord) {
    fwsim::graphics_output& display = add_display({rgb(640, 480), rgb(1024, 768)}, 0, true);
    // Saved before the pointer is replaced below; the other way round, forward would point to the
    // wrapper itself and the call would recurse without end.
    short_after_set_mode::forward = display.protocol()->set_mode;
    short_after_set_mode::size = GetParam();
    display.protocol()->set_mode = short_after_set_mode::set_mode;
    display_request.kind = display_by_mode;
    // Differs from the current mode 0, because a request for the current mode makes no SetMode
    // call and the wrapper would not run.
    display_request.mode_number = 1;
    framebuffer_info_record record{};
    EXPECT_EQ(stub_configure_display(&record), EFI_NOT_FOUND);
    // Shows that the switch was made, so the missing record is due to the short size and not to a
    // refused request.
    EXPECT_EQ(display.set_mode_calls(), std::vector<uint32_t>{1});
    EXPECT_EQ(record.display_type, 0);
}

// Both tests of the suite run with each of the three sizes, giving six tests.
INSTANTIATE_TEST_SUITE_P(sizes, short_current_mode, ::testing::Values(1, 4, 8),
                         [](const auto& p) { return "bytes" + std::to_string(p.param); });

// The request as the command line's "video=efifb:" items leave it.
struct parsed_case {
    const char* name;
    const char* option;
    // Index into the five modes that the test below gives its device.
    uint32_t described;
};
void PrintTo(const parsed_case& c, std::ostream* os) { *os << c.name; }

// The suffix -16 selects mode 3, whose 565 masks add up to 5 + 6 + 5 = 16 bits, and auto takes the
// largest area, mode 4. In "auto,mode=1" the second item replaces the first. The capital X makes
// 1024X768 invalid, so nothing is requested and mode 0 stays.
const parsed_case parsed_cases[] = {
    {.name = "mode_hex", .option = "mode=0x2", .described = 2},
    {.name = "resolution_bgr", .option = "1024x768-bgr", .described = 1},
    {.name = "resolution_depth", .option = "1024x768-16", .described = 3},
    {.name = "auto", .option = "auto", .described = 4},
    {.name = "last_item_wins", .option = "auto,mode=1", .described = 1},
    {.name = "invalid_items_ignored", .option = "bogus,1024X768", .described = 0},
};

class parsed_request : public graphics_fixture,
                       public ::testing::WithParamInterface<parsed_case> {};

TEST_P(parsed_request, SelectsTheAskedMode) {
    fwsim::graphics_output& display = add_display(
        {rgb(640, 480), bgr(1024, 768), rgb(1024, 768), masked(1024, 768, MASKS_565),
         rgb(1280, 1024)},
        0, true);
    // The parsed result reaches the next call through the global display_request, as neither
    // function takes it as an argument.
    stub_parse_video_option(GetParam().option);
    framebuffer_info_record record{};
    EXPECT_EQ(stub_configure_display(&record), EFI_SUCCESS);
    EXPECT_EQ(display.current_mode(), GetParam().described);
    // Invalid items must not produce an error line either.
    EXPECT_TRUE(error_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(options, parsed_request, ::testing::ValuesIn(parsed_cases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace graphics_test
