// The framebuffer record: its installation and removal, and its contents for
// every pixel format, scan-line width and framebuffer address.
#include <cstring>

#include "boot/efi/guids.h"
#include "tests/native/graphics/graphics_fixture.h"

namespace graphics_test {
namespace {

using record_test = graphics_fixture;

// The hook is armed for the next FreePool call, counted from those already made, and samples the
// configuration table at the moment of that call. `table_at_free` starts as the record, so a hook
// that never runs fails the test just as a wrong order would.
TEST_F(record_test, AllocationInstallsAZeroedAcpiReclaimPool) {
    framebuffer_info_record* record = stub_alloc_fb_info();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(fw.config_table(TAVRO_EFI_FRAMEBUFFER_INFO_GUID), record);
    EXPECT_EQ(fw.pool_type(record), EfiACPIReclaimMemory);
    const uint8_t zero[64] = {};
    EXPECT_EQ(std::memcmp(record, zero, sizeof zero), 0);
    // The entry goes before the memory: at FreePool no table names the record.
    void* table_at_free = record;
    fw.before_call("FreePool", fw.calls("FreePool") + 1,
                   [&] { table_at_free = fw.config_table(TAVRO_EFI_FRAMEBUFFER_INFO_GUID); });
    stub_free_fb_info_table(record);
    EXPECT_EQ(table_at_free, nullptr);
    EXPECT_EQ(fw.config_table(TAVRO_EFI_FRAMEBUFFER_INFO_GUID), nullptr);
    EXPECT_EQ(fw.live_pools(), 0u);
}

TEST_F(record_test, FailedAllocationGivesNullAndNoTable) {
    // With no pool there is nothing to publish, so the install call must not even be attempted.
    // The null return is the caller's only sign of failure, since the console stays silent.
    fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(stub_alloc_fb_info_table(), nullptr);
    EXPECT_EQ(fw.config_table(TAVRO_EFI_FRAMEBUFFER_INFO_GUID), nullptr);
    EXPECT_EQ(fw.calls("InstallConfigurationTable"), 0u);
    EXPECT_TRUE(console_lines().empty());
}

TEST_F(record_test, FailedInstallationFreesThePool) {
    // The allocation succeeds here and the call after it fails, so the allocator has to undo its
    // own first step. The caller gets null and could not free the pool itself.
    fw.fail("InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(stub_alloc_fb_info_table(), nullptr);
    EXPECT_EQ(fw.config_table(TAVRO_EFI_FRAMEBUFFER_INFO_GUID), nullptr);
    EXPECT_EQ(fw.live_pools(), 0u);
    EXPECT_TRUE(console_lines().empty());
}

// Freeing a record whose entry stays installed would leave the kernel a table
// pointing at freed memory: the record is kept instead.
TEST_F(record_test, FailedRemovalKeepsTheRecord) {
    framebuffer_info_record* record = stub_alloc_fb_info();
    ASSERT_NE(record, nullptr);
    // Installing and removing go through the same firmware call: the first was made by the
    // allocation above, so number 2 is the removal.
    fw.fail("InstallConfigurationTable", 2, EFI_DEVICE_ERROR);
    stub_free_fb_info_table(record);
    EXPECT_EQ(fw.config_table(TAVRO_EFI_FRAMEBUFFER_INFO_GUID), record);
    EXPECT_EQ(fw.pool_type(record), EfiACPIReclaimMemory);
    EXPECT_EQ(fw.calls("FreePool"), 0u);
    // Record and entry outlive this test on purpose, so both are declared as left behind before
    // the fixture tears down.
    fw.leave_pool(record);
    fw.leave_tables();
}

TEST_F(record_test, FreeingNullDoesNothing) {
    stub_free_fb_info_table(nullptr);
    EXPECT_EQ(fw.calls("InstallConfigurationTable"), 0u);
    EXPECT_EQ(fw.calls("FreePool"), 0u);
}

// The sequence's road when no display can be described: the record goes, the
// table entry first, and nothing is printed.
TEST_F(record_test, NoDisplayRemovesTheRecord) {
    // A blt-only mode offers no linear framebuffer, so the one display present cannot be
    // described. The configure step reports EFI_NOT_FOUND and leaves the record zeroed and still
    // allocated; releasing it is up to the caller.
    add_display({blt(1024, 768)}, 0);
    framebuffer_info_record* record = stub_alloc_fb_info();
    ASSERT_NE(record, nullptr);
    const efi_status status = stub_configure_display(record);
    EXPECT_EQ(status, EFI_NOT_FOUND);
    const uint8_t zero[64] = {};
    EXPECT_EQ(std::memcmp(record, zero, sizeof zero), 0);
    void* table_at_free = record;
    fw.before_call("FreePool", fw.calls("FreePool") + 1,
                   [&] { table_at_free = fw.config_table(TAVRO_EFI_FRAMEBUFFER_INFO_GUID); });
    stub_free_fb_info_table(record);
    EXPECT_EQ(table_at_free, nullptr);
    EXPECT_EQ(fw.config_table(TAVRO_EFI_FRAMEBUFFER_INFO_GUID), nullptr);
    EXPECT_TRUE(console_lines().empty());
}

// A usable display exists, so the error can only come from the lookup. It must reach the caller
// unchanged and not be turned into EFI_NOT_FOUND, and `display_type` stays 0, which marks a record
// nobody filled in.
TEST_F(record_test, LocateFailureIsPassedOn) {
    add_display({rgb(1024, 768)}, 0);
    fw.fail("LocateHandleBuffer", 1, EFI_OUT_OF_RESOURCES);
    framebuffer_info_record record{};
    EXPECT_EQ(stub_configure_display(&record), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(record.display_type, 0);
}

TEST_F(record_test, NoGraphicsOutputAtAllIsNotFound) {
    framebuffer_info_record record{};
    const efi_status status = stub_configure_display(&record);
    EXPECT_TRUE(status == EFI_NOT_FOUND) << fwsim::status_name(status);
    EXPECT_EQ(record.display_type, 0);
}

// What the kernel reads for one display whose current mode is `mode`.
struct record_case {
    const char* name;
    fwsim::display_mode mode;
    // These are 16-bit values in the record. `line_length` is in bytes: pixels per scan line times
    // bits per pixel, divided by 8, so 1024 pixels at 32 bits give 4096.
    uint16_t width, height, bits_per_pixel, line_length;
    // Height times `line_length`, both taken after their cut to 16 bits, so padding at the end of
    // each scan line is included.
    uint32_t framebuffer_size;
    uint8_t red_size, red_pos, green_size, green_pos, blue_size, blue_pos, reserved_size,
        reserved_pos;
    // The 64-bit address is split in two halves. `capabilities` is 1 while the upper half is zero
    // and 3 once it is needed: 0x120000000 gives low 0x20000000, high 1 and capabilities 3.
    uint32_t base_low, base_high, capabilities;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of a raw byte dump.
void PrintTo(const record_case& c, std::ostream* os) { *os << c.name; }

// Changes the scan line alone and leaves the resolution as it is, so the two can differ. The mode
// is taken by value, so the argument at the call is untouched.
fwsim::display_mode with_scan_line(fwsim::display_mode m, uint32_t pixels_per_scan_line) {
    m.info.pixels_per_scan_line = pixels_per_scan_line;
    return m;
}
fwsim::display_mode at(fwsim::display_mode m, uint64_t base) {
    m.frame_buffer_base = base;
    return m;
}

// In bitmask modes the depth is the sum of the four mask sizes: 5+6+5+0 gives 16 for 565, and 656
// pixels then make 656*16/8 = 1312 bytes a line. A zero mask gives size 0 and position 0. In the
// wrapping case 0x10000 pixels at 24 bits need 0x30000 bytes, whose low 16 bits are 0, and the
// framebuffer size follows to 0. The oversized case needs 0x4400*4 = 0x11000 bytes and keeps
// 0x1000.
const record_case record_cases[] = {
    {.name = "bgr_1080p",
     .mode = with_scan_line(bgr(1920, 1080), 1920),
     .width = 1920, .height = 1080, .bits_per_pixel = 32, .line_length = 7680,
     .framebuffer_size = 8294400,
     .red_size = 8, .red_pos = 16, .green_size = 8, .green_pos = 8, .blue_size = 8, .blue_pos = 0,
     .reserved_size = 8, .reserved_pos = 24,
     .base_low = 0x80000000, .base_high = 0, .capabilities = 1},
    {.name = "rgb_padded_scan_line",
     .mode = with_scan_line(rgb(1000, 700), 1024),
     .width = 1000, .height = 700, .bits_per_pixel = 32, .line_length = 4096,
     .framebuffer_size = 700 * 4096,
     .red_size = 8, .red_pos = 0, .green_size = 8, .green_pos = 8, .blue_size = 8, .blue_pos = 16,
     .reserved_size = 8, .reserved_pos = 24,
     .base_low = 0x80000000, .base_high = 0, .capabilities = 1},
    {.name = "framebuffer_above_4g",
     .mode = at(rgb(800, 600), 0x120000000),
     .width = 800, .height = 600, .bits_per_pixel = 32, .line_length = 3200,
     .framebuffer_size = 600 * 3200,
     .red_size = 8, .red_pos = 0, .green_size = 8, .green_pos = 8, .blue_size = 8, .blue_pos = 16,
     .reserved_size = 8, .reserved_pos = 24,
     .base_low = 0x20000000, .base_high = 1, .capabilities = 3},
    {.name = "framebuffer_just_below_4g",
     .mode = at(rgb(800, 600), 0xfff00000),
     .width = 800, .height = 600, .bits_per_pixel = 32, .line_length = 3200,
     .framebuffer_size = 600 * 3200,
     .red_size = 8, .red_pos = 0, .green_size = 8, .green_pos = 8, .blue_size = 8, .blue_pos = 16,
     .reserved_size = 8, .reserved_pos = 24,
     .base_low = 0xfff00000, .base_high = 0, .capabilities = 1},
    {.name = "bitmask_565",
     .mode = with_scan_line(masked(640, 480, MASKS_565), 656),
     .width = 640, .height = 480, .bits_per_pixel = 16, .line_length = 1312,
     .framebuffer_size = 480 * 1312,
     .red_size = 5, .red_pos = 11, .green_size = 6, .green_pos = 5, .blue_size = 5, .blue_pos = 0,
     .reserved_size = 0, .reserved_pos = 0,
     .base_low = 0x80000000, .base_high = 0, .capabilities = 1},
    {.name = "bitmask_x2r10g10b10",
     .mode = masked(1024, 768, {0x3ff00000, 0x000ffc00, 0x000003ff, 0xc0000000}),
     .width = 1024, .height = 768, .bits_per_pixel = 32, .line_length = 4096,
     .framebuffer_size = 768 * 4096,
     .red_size = 10, .red_pos = 20, .green_size = 10, .green_pos = 10, .blue_size = 10,
     .blue_pos = 0, .reserved_size = 2, .reserved_pos = 30,
     .base_low = 0x80000000, .base_high = 0, .capabilities = 1},
    // Sizes are added, not spanned: bits_per_pixel 24 although the masks reach bit 31.
    {.name = "bitmask_with_gap",
     .mode = masked(320, 200, {0xff000000, 0x00ff0000, 0x000000ff, 0}),
     .width = 320, .height = 200, .bits_per_pixel = 24, .line_length = 960,
     .framebuffer_size = 200 * 960,
     .red_size = 8, .red_pos = 24, .green_size = 8, .green_pos = 16, .blue_size = 8,
     .blue_pos = 0, .reserved_size = 0, .reserved_pos = 0,
     .base_low = 0x80000000, .base_high = 0, .capabilities = 1},
    // Only the low 16 bits of the resolution and of the scan-line length fit.
    {.name = "oversized_resolution_truncated",
     .mode = with_scan_line(rgb(0x10400, 0x10300), 0x4000 + 0x400),
     .width = 0x400, .height = 0x300, .bits_per_pixel = 32, .line_length = 0x1000,
     .framebuffer_size = 0x300 * 0x1000,
     .red_size = 8, .red_pos = 0, .green_size = 8, .green_pos = 8, .blue_size = 8, .blue_pos = 16,
     .reserved_size = 8, .reserved_pos = 24,
     .base_low = 0x80000000, .base_high = 0, .capabilities = 1},
    {.name = "bitmask_line_length_wraps",
     .mode = with_scan_line(masked(64, 64, MASKS_888), 0x10000),
     .width = 64, .height = 64, .bits_per_pixel = 24, .line_length = 0,
     .framebuffer_size = 0,
     .red_size = 8, .red_pos = 16, .green_size = 8, .green_pos = 8, .blue_size = 8,
     .blue_pos = 0, .reserved_size = 0, .reserved_pos = 0,
     .base_low = 0x80000000, .base_high = 0, .capabilities = 1},
};
// Adding or dropping a case stops the build until this count is changed with it.
static_assert(std::size(record_cases) == 9);

// The parameter comes in through WithParamInterface because the fixture already brings
// ::testing::Test; deriving from TestWithParam as well would give the class two copies of that
// base.
class record_contents : public graphics_fixture,
                        public ::testing::WithParamInterface<record_case> {};

// The single mode of the display is also its current one, and the fixture has reset the display
// request. The record must therefore describe what is already on the screen.
TEST_P(record_contents, DescribesTheModeInForce) {
    const record_case& c = GetParam();
    add_display({c.mode}, 0);
    framebuffer_info_record* record = stub_alloc_fb_info();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(stub_configure_display(record), EFI_SUCCESS);

    // Build the expected 64 bytes field by field; every other byte is zero.
    framebuffer_info_record expected{};
    expected.display_type = 0x70;
    expected.width = c.width;
    expected.height = c.height;
    expected.bits_per_pixel = c.bits_per_pixel;
    expected.base_low = c.base_low;
    expected.framebuffer_size = c.framebuffer_size;
    expected.line_length = c.line_length;
    expected.red_size = c.red_size;
    expected.red_pos = c.red_pos;
    expected.green_size = c.green_size;
    expected.green_pos = c.green_pos;
    expected.blue_size = c.blue_size;
    expected.blue_pos = c.blue_pos;
    expected.reserved_size = c.reserved_size;
    expected.reserved_pos = c.reserved_pos;
    expected.unit_count = 1;
    expected.capabilities = c.capabilities;
    expected.base_high = c.base_high;
    // Comparing bytes and not fields also catches stray writes to parts of the record that have no
    // expected value above, and the message gives the offset of each mismatch.
    const auto* got = reinterpret_cast<const uint8_t*>(record);
    const auto* want = reinterpret_cast<const uint8_t*>(&expected);
    for (size_t i = 0; i < sizeof expected; ++i)
        EXPECT_EQ(got[i], want[i]) << "byte 0x" << std::hex << i;
    EXPECT_TRUE(console_lines().empty());
    // Describing the mode in force must not switch modes, which could blank or change the screen.
    EXPECT_TRUE(displays[0]->set_mode_calls().empty());
    stub_free_fb_info_table(record);
}

// The case name becomes part of the test name, so it has to be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(modes, record_contents, ::testing::ValuesIn(record_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// The unaligned fields land at their byte offsets in little-endian order.
TEST(record_layout, UnalignedFieldsAreLittleEndianAtTheirOffsets) {
    framebuffer_info_record record{};
    // Each byte has its own value, so a swapped order or a shifted field shows up. `capabilities`
    // starts at 0x36, which is not a multiple of four, and `base_high` follows directly at 0x3a.
    record.capabilities = 0x04030201;
    record.base_high = 0x08070605;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    const uint8_t want[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(bytes + 0x36, want, sizeof want), 0);
}

// `pos` is the lowest set bit and `size` runs from there to the highest: 0x00f000f0 has bits 4 and
// 23 at its ends, so 23-4+1 = 20.
struct mask_case {
    uint32_t mask;
    uint8_t pos, size;
};
void PrintTo(const mask_case& c, std::ostream* os) { *os << std::hex << "0x" << c.mask; }

class mask_to_pos_size : public ::testing::TestWithParam<mask_case> {};

TEST_P(mask_to_pos_size, GivesLowestBitAndSpan) {
    // Both outputs start with a value no case expects, so a mask of 0 passes only if the function
    // really writes its zeros.
    uint8_t pos = 0xaa;
    uint8_t size = 0xaa;
    stub_mask_to_pos_size(GetParam().mask, &pos, &size);
    EXPECT_EQ(pos, GetParam().pos);
    EXPECT_EQ(size, GetParam().size);
}

// The edges are the empty mask, a lone top bit and the full mask, whose size of 32 equals the
// width of the type.
const mask_case mask_cases[] = {
    {.mask = 0, .pos = 0, .size = 0},
    {.mask = 0x1, .pos = 0, .size = 1},
    {.mask = 0xf800, .pos = 11, .size = 5},
    {.mask = 0x07e0, .pos = 5, .size = 6},
    {.mask = 0x80000000, .pos = 31, .size = 1},
    {.mask = 0xffffffff, .pos = 0, .size = 32},
    {.mask = 0x00f000f0, .pos = 4, .size = 20},  // holes count as part of the span
};
INSTANTIATE_TEST_SUITE_P(masks, mask_to_pos_size, ::testing::ValuesIn(mask_cases));

struct depth_case {
    const char* name;
    uint32_t pixel_format;
    efi_pixel_bitmask masks;
    uint8_t depth;
};
void PrintTo(const depth_case& c, std::ostream* os) { *os << c.name; }

class pixel_bits : public ::testing::TestWithParam<depth_case> {};

// Only the bitmask format (2) looks at the masks. They are ORed and measured from lowest to
// highest set bit: 0xf00 and 0xf000 join to 0xff00, bits 8 to 15, hence 8. This differs from the
// record's `bits_per_pixel`, which adds the sizes: 0xff with 0xff000000 spans 32 bits here
// although only 16 are set.
TEST_P(pixel_bits, SpansTheUnionOfTheMasks) {
    EXPECT_EQ(stub_pixel_bits(GetParam().pixel_format, GetParam().masks), GetParam().depth);
}

// The rgb row carries arbitrary masks to show that they are ignored outside the bitmask format,
// where the depth is a fixed 32. An empty union gives 0.
const depth_case depth_cases[] = {
    {.name = "rgb", .pixel_format = 0, .masks = {1, 2, 3, 4}, .depth = 32},
    {.name = "bgr", .pixel_format = 1, .masks = {}, .depth = 32},
    {.name = "blt", .pixel_format = 3, .masks = {}, .depth = 32},
    {.name = "bitmask_565", .pixel_format = 2, .masks = MASKS_565, .depth = 16},
    {.name = "bitmask_888", .pixel_format = 2, .masks = MASKS_888, .depth = 24},
    {.name = "bitmask_empty", .pixel_format = 2, .masks = {}, .depth = 0},
    {.name = "bitmask_offset", .pixel_format = 2, .masks = {0xf00, 0xf000, 0, 0}, .depth = 8},
    {.name = "bitmask_full", .pixel_format = 2, .masks = {0xff, 0, 0, 0xff000000}, .depth = 32},
};
INSTANTIATE_TEST_SUITE_P(formats, pixel_bits, ::testing::ValuesIn(depth_cases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace graphics_test
