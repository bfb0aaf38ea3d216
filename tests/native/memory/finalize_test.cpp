// Image finalisation: the cache maintenance for each cache description, the
// memory-attribute outcomes, and the branch into the kernel.
#include "boot/finalize/finalize.h"

#include "fwsim/memory_attribute.h"
#include "tests/native/memory/memory_fixture.h"

namespace {

using arch_sim::op_kind;

constexpr uint64_t IMAGE = 0x40000000;

// Overwrites the global kernel_code_size bytes, which outlive a test. A caller must therefore save
// the earlier value and put it back: cache_test does so in TearDown, and the 32-bit size test does
// it by hand.
void set_code_size(uint32_t size) { std::memcpy(kernel_code_size, &size, 4); }

struct cache_case {
    const char* name;
    uint64_t ctr_el0;
    uint64_t clidr_el1;
    uint32_t code_size;
    uint64_t lines;  // DC CIVAC operations expected
    uint64_t line_size;
};

// CTR_EL0 DminLine in bits 19:16 (line = 4 << DminLine bytes), IDC bit 28;
// CLIDR_EL1 LoUIS 23:21, LoC 26:24, LoUU 29:27.
constexpr uint64_t CTR_64B = 0x8444c004;  // DminLine 4: 64-byte lines
constexpr uint64_t CTR_32B = 0x8443c004;  // DminLine 3: 32-byte lines
// Differs from CTR_64B in the IDC bit alone. The rows idc_set and lines_of_64 share the same CLIDR
// value and code size, so their counts of 0 and 1024 cleans show the effect of that one bit.
constexpr uint64_t CTR_IDC = CTR_64B | (1ull << 28);
constexpr uint64_t CLIDR_NORMAL = 0x0a200023;         // LoUIS 1, LoC 2, LoUU 1
constexpr uint64_t CLIDR_LOC0 = 0x0a200023 & ~(7ull << 24);
// Clears both level-of-unification fields, which leaves 0x02000023 with LoC still 2. Compare
// CLIDR_LOUIS_ONLY0, 0x0a000023, where LoUU stays 1 and the lines must still be cleaned.
constexpr uint64_t CLIDR_NO_LOU = 0x0a200023 & ~(7ull << 21) & ~(7ull << 27);
constexpr uint64_t CLIDR_LOUIS_ONLY0 = 0x0a200023 & ~(7ull << 21);  // LoUU still 1

// The first three rows need no cleaning at all. In the others the count is the code size divided
// by the line size, rounded down but at least one: 0x10000 bytes give 1024 lines of 64 or 2048
// lines of 32, 232 bytes give 3 lines with 40 bytes left over, and 16 bytes still give 1.
const cache_case CACHE_CASES[] = {
    {.name = "idc_set", .ctr_el0 = CTR_IDC, .clidr_el1 = CLIDR_NORMAL, .code_size = 0x10000,
     .lines = 0, .line_size = 64},
    {.name = "loc_zero", .ctr_el0 = CTR_64B, .clidr_el1 = CLIDR_LOC0, .code_size = 0x10000,
     .lines = 0, .line_size = 64},
    {.name = "louis_and_louu_zero", .ctr_el0 = CTR_64B, .clidr_el1 = CLIDR_NO_LOU,
     .code_size = 0x10000, .lines = 0, .line_size = 64},
    {.name = "only_louis_zero_still_cleans", .ctr_el0 = CTR_64B, .clidr_el1 = CLIDR_LOUIS_ONLY0,
     .code_size = 0x10000, .lines = 0x10000 / 64, .line_size = 64},
    {.name = "lines_of_64", .ctr_el0 = CTR_64B, .clidr_el1 = CLIDR_NORMAL, .code_size = 0x10000,
     .lines = 0x10000 / 64, .line_size = 64},
    {.name = "lines_of_32", .ctr_el0 = CTR_32B, .clidr_el1 = CLIDR_NORMAL, .code_size = 0x10000,
     .lines = 0x10000 / 32, .line_size = 32},
    {.name = "partial_last_line_skipped", .ctr_el0 = CTR_64B, .clidr_el1 = CLIDR_NORMAL,
     .code_size = 64 * 3 + 40, .lines = 3, .line_size = 64},
    {.name = "less_than_a_line_still_one", .ctr_el0 = CTR_64B, .clidr_el1 = CLIDR_NORMAL,
     .code_size = 16, .lines = 1, .line_size = 64},
};
// Pins the number of rows, so a row added or dropped by accident stops the build. Change the 8
// together with the table.
static_assert(sizeof(CACHE_CASES) / sizeof(CACHE_CASES[0]) == 8);

class cache_test : public memory_test::firmware_test,
                   public ::testing::WithParamInterface<cache_case> {
protected:
    // Runs even when an ASSERT ends the test body early, so the next test sees the original code
    // size. The restore comes before the base class does its own teardown.
    void TearDown() override {
        set_code_size(saved_);
        firmware_test::TearDown();
    }
    // Initialised while the fixture is constructed, before the body calls set_code_size, so it
    // holds the value from before the test.
    uint32_t saved_ = stub_kernel_code_size();
};

TEST_P(cache_test, cleans_whole_lines_then_invalidates_and_synchronises) {
    const cache_case& c = GetParam();
    arch_sim::cpu().ctr_el0 = c.ctr_el0;
    arch_sim::cpu().clidr_el1 = c.clidr_el1;
    set_code_size(c.code_size);
    // The image size is twice the largest code size in the table. A clean that ran over the image
    // instead of the code would give 2048 lines of 64 instead of 1024 and fail the count.
    stub_finalize_image(IMAGE, 0x20000);

    const std::vector<uint64_t> cleaned = arch_sim::cleaned_addresses();
    std::vector<op_kind> tail;
    // Keeps just the three kinds that follow the cleans, in log order. Comparing the whole
    // filtered list later also catches a second invalidate, DSB ISH or ISB anywhere in the log,
    // not just a missing one.
    for (const arch_sim::operation& op : arch_sim::cpu().log) {
        if (op.kind == op_kind::ic_ialluis || op.kind == op_kind::dsb_ish || op.kind == op_kind::isb)
            tail.push_back(op.kind);
    }
    // Checked before the loop, because the loop runs over what was cleaned and would pass quietly
    // if lines were missing. In the rows that expect 0 the loop does not run.
    ASSERT_EQ(cleaned.size(), c.lines);
    for (size_t i = 0; i < cleaned.size(); ++i)
        ASSERT_EQ(cleaned[i], IMAGE + i * c.line_size) << "line " << i;
    // Always, after the last clean: IC IALLUIS, DSB ISH, ISB, in that order.
    const std::vector<op_kind> expected = {op_kind::ic_ialluis, op_kind::dsb_ish, op_kind::isb};
    EXPECT_EQ(tail, expected);
    const auto& log = arch_sim::cpu().log;
    ASSERT_GE(log.size(), 3u);
    // The filtered list holds exactly one IC IALLUIS, so finding it third from the end proves that
    // all other logged operations, the cleans included, came before it.
    EXPECT_EQ(log[log.size() - 3].kind, op_kind::ic_ialluis);
    EXPECT_EQ(arch_sim::count(op_kind::enter_kernel), 0u);
}

INSTANTIATE_TEST_SUITE_P(cache_descriptions, cache_test, ::testing::ValuesIn(CACHE_CASES),
                         [](const auto& p) { return std::string(p.param.name); });

// The memory-attribute outcomes, with a protocol that starts every page with or
// without XP and may refuse one call.
struct attribute_case {
    // Becomes the test's name in the instantiation below, so it must be unique in the table and
    // made of letters, digits and underscores.
    const char* name;
    bool fresh_pages_xp;
    const char* failing_call;  // null: none
    const char* warning;       // null: no message
    uint64_t code_attributes;  // of the first code page after the step
    uint64_t data_attributes;  // of the first data page after the step
};

constexpr uint64_t RO = EFI_MEMORY_RO;
constexpr uint64_t XP = EFI_MEMORY_XP;

// The refused rows show the order of the steps through what is left behind. When the query fails
// the code keeps its initial XP. When the read-only step fails XP is not cleared either. When
// clearing XP fails the code already has RO, hence RO | XP.
const attribute_case ATTRIBUTE_CASES[] = {
    {.name = "xp_firmware_code_ro_executable", .fresh_pages_xp = true, .failing_call = nullptr,
     .warning = nullptr, .code_attributes = RO, .data_attributes = XP},
    {.name = "executable_firmware_data_gets_xp", .fresh_pages_xp = false, .failing_call = nullptr,
     .warning = nullptr, .code_attributes = RO, .data_attributes = XP},
    {.name = "get_refused", .fresh_pages_xp = true,
     .failing_call = "MemoryAttribute.GetMemoryAttributes",
     .warning = "WARNING: Failed to retrieve memory attributes for image region: 0x8000000000000007",
     .code_attributes = XP, .data_attributes = XP},
    {.name = "read_only_refused", .fresh_pages_xp = true,
     .failing_call = "MemoryAttribute.SetMemoryAttributes",
     .warning = "WARNING: Failed to remap code region read-only", .code_attributes = XP,
     .data_attributes = XP},
    {.name = "clear_xp_refused", .fresh_pages_xp = true,
     .failing_call = "MemoryAttribute.ClearMemoryAttributes",
     .warning = "WARNING: Failed to remap code region executable", .code_attributes = RO | XP,
     .data_attributes = XP},
};
static_assert(sizeof(ATTRIBUTE_CASES) / sizeof(ATTRIBUTE_CASES[0]) == 5);

class attribute_test : public memory_test::firmware_test,
                       public ::testing::WithParamInterface<attribute_case> {};

// Code fills the first 0x30000 bytes, 48 pages, and data the remaining 0x20000, 32 pages. The
// boundary is at 0x40030000.
constexpr uint64_t CODE = 0x30000;
constexpr uint32_t IMAGE_SIZE = 0x50000;

TEST_P(attribute_test, code_read_only_and_executable_data_not) {
    const attribute_case& c = GetParam();
    // Must be constructed before the call under test. Without it the stub finds no protocol and
    // does nothing, which missing_protocol_is_silent checks.
    fwsim::memory_attribute_sim attributes(fw, c.fresh_pages_xp);
    if (c.failing_call != nullptr) fw.fail(c.failing_call, 1, EFI_DEVICE_ERROR);
    stub_set_image_memory_attributes(IMAGE, IMAGE_SIZE, CODE);
    EXPECT_EQ(attributes.attributes(IMAGE), c.code_attributes);
    // Together the four checks cover the first and last page on each side of the boundary:
    // 0x40000000 and 0x4002f000 for code, 0x40030000 and 0x4004f000 for data. A range one page too
    // long or too short shows up here.
    EXPECT_EQ(attributes.attributes(IMAGE + CODE - EFI_PAGE_SIZE), c.code_attributes);
    EXPECT_EQ(attributes.attributes(IMAGE + CODE), c.data_attributes);
    EXPECT_EQ(attributes.attributes(IMAGE + IMAGE_SIZE - EFI_PAGE_SIZE), c.data_attributes);
    const std::string out = fw.con_out_text();
    if (c.warning == nullptr) {
        EXPECT_EQ(out, "");
    } else {
        // Matches the prefix, the message and the line ending as one string but allows other
        // output around it. The case without a warning is stricter and demands an empty console.
        EXPECT_NE(out.find(std::string("EFI stub: ") + c.warning + "\r\n"), std::string::npos)
            << out;
    }
}

INSTANTIATE_TEST_SUITE_P(outcomes, attribute_test, ::testing::ValuesIn(ATTRIBUTE_CASES),
                         [](const auto& p) { return std::string(p.param.name); });

class attribute_edge_test : public memory_test::firmware_test {};

TEST_F(attribute_edge_test, data_xp_refused_warns_and_code_stays_read_only) {
    // Pages start without XP here. A refused data step therefore leaves 0, which could not be told
    // from success if the pages had started with XP.
    fwsim::memory_attribute_sim attributes(fw, false);
    // The second SetMemoryAttributes call is the one for the data region; the first makes the code
    // read-only and must still take effect.
    fw.fail("MemoryAttribute.SetMemoryAttributes", 2, EFI_DEVICE_ERROR);
    stub_set_image_memory_attributes(IMAGE, IMAGE_SIZE, CODE);
    EXPECT_EQ(attributes.attributes(IMAGE), RO);
    EXPECT_EQ(attributes.attributes(IMAGE + CODE), 0u);
    EXPECT_NE(fw.con_out_text().find("WARNING: Failed to remap data region non-executable"),
              std::string::npos);
}

TEST_F(attribute_edge_test, missing_protocol_is_silent) {
    stub_set_image_memory_attributes(IMAGE, IMAGE_SIZE, CODE);
    EXPECT_EQ(fw.con_out_text(), "");
    // Shows that the stub did look for the protocol once, so the silence is not due to the step
    // being skipped.
    EXPECT_EQ(fw.calls("LocateProtocol"), 1u);
}

TEST_F(attribute_edge_test, image_size_reaches_the_protocol_as_32_bits) {
    fwsim::memory_attribute_sim attributes(fw, true);
    const uint32_t saved = stub_kernel_code_size();
    set_code_size(0x10000);
    // Selects the description for which no lines are cleaned, because this test is about the
    // attribute calls.
    arch_sim::cpu().ctr_el0 = CTR_IDC;
    // 0x100020000 does not fit in 32 bits. Its low half is 0x20000, and that is the length
    // expected in the first protocol call below.
    stub_finalize_image(IMAGE, 0x100020000ull);
    // Restored before the first ASSERT, since a failed ASSERT returns from the body and this
    // fixture has no TearDown to do it.
    set_code_size(saved);
    ASSERT_FALSE(attributes.calls().empty());
    EXPECT_EQ(attributes.calls().front().kind, "GetMemoryAttributes");
    EXPECT_EQ(attributes.calls().front().length, 0x20000u);
    EXPECT_EQ(attributes.attributes(IMAGE), RO);
}

TEST_F(attribute_edge_test, kernel_entered_at_first_byte_with_the_device_tree_in_x0) {
    EXPECT_EQ(stub_kernel_entry_offset(), 0u);
    try {
        // The simulated branch reports itself by throwing, so normal return means the kernel was
        // not entered. The third argument, 0x1234, must not turn up in any register checked: x0
        // carries the device tree and x1 to x3 are zero.
        stub_jump_to_kernel(IMAGE, 0x48000000, 0x1234);
        FAIL() << "returned from the kernel";
    } catch (const arch_sim::kernel_entered& entry) {
        EXPECT_EQ(entry.entry, IMAGE);
        EXPECT_EQ(entry.x0, 0x48000000u);
        EXPECT_EQ(entry.x1, 0u);
        EXPECT_EQ(entry.x2, 0u);
        EXPECT_EQ(entry.x3, 0u);
    }
}

}  // namespace
