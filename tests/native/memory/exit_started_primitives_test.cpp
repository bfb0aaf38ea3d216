// memmove and memset once the first ExitBootServices call has been made but
// boot services are still there (the call failed): the plain loops, never the
// firmware's CopyMem and SetMem.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "boot/lib/mem_primitives.h"
#include "tests/native/memory/memory_fixture.h"

namespace {

// Runs the two memory primitives beside the standard library functions on two identical 32-byte
// arrays, with the exit flag set while the boot services pointer is still present. One row
// describes one move or fill, and the whole arrays are compared, so a byte written outside the
// requested range fails the test too. The returned pointer and the firmware's call counters are
// checked as well, since a call forwarded to the firmware could leave the same bytes.
struct loop_case {
    const char* name;
    bool set;
    size_t destination;
    size_t source;
    size_t length;
    int value;
};

// The two overlapping rows need opposite copy directions. Moving bytes 1 2 3 4 up by one must
// leave 1 1 2 3 4, where a forward loop would smear the 1. The value 0x141 must store 0x41.
const loop_case LOOP_CASES[] = {
    {.name = "move_up_overlapping", .set = false, .destination = 1, .source = 0, .length = 4,
     .value = 0},
    {.name = "move_down_overlapping", .set = false, .destination = 0, .source = 1, .length = 4,
     .value = 0},
    {.name = "move_disjoint", .set = false, .destination = 16, .source = 0, .length = 8,
     .value = 0},
    {.name = "move_nothing", .set = false, .destination = 2, .source = 9, .length = 0, .value = 0},
    {.name = "set_low_byte_only", .set = true, .destination = 3, .source = 0, .length = 9,
     .value = 0x141},
};

class exit_started_test : public memory_test::firmware_test,
                          public ::testing::WithParamInterface<loop_case> {};

TEST_P(exit_started_test, plain_loops_give_the_standard_result) {
    const loop_case& c = GetParam();
    std::array<unsigned char, 32> got{}, want{};
    for (size_t i = 0; i < got.size(); ++i) got[i] = want[i] = static_cast<unsigned char>(i + 1);
    // The flag alone selects the path here; no ExitBootServices call is made.
    stub_state.exit_boot_services_called = 1;
    ASSERT_NE(fw.system_table()->boot_services, nullptr);
    void* result;
    if (c.set) {
        result = STUB_MEMSET(got.data() + c.destination, c.value, c.length);
        std::memset(want.data() + c.destination, c.value, c.length);
    } else {
        result = STUB_MEMMOVE(got.data() + c.destination, got.data() + c.source, c.length);
        std::memmove(want.data() + c.destination, want.data() + c.source, c.length);
    }
    EXPECT_EQ(result, got.data() + c.destination);
    EXPECT_EQ(got, want);
    EXPECT_EQ(fw.copy_mem_calls(), 0u);
    EXPECT_EQ(fw.set_mem_calls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(cases, exit_started_test, ::testing::ValuesIn(LOOP_CASES),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
