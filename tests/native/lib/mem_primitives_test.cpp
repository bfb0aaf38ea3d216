// memmove and memset of the boot stub (native names stub_memmove and
// stub_memset): the firmware's CopyMem and SetMem while boot services exist,
// byte loops after ExitBootServices.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "boot/lib/mem_primitives.h"
#include "fwsim/fixture.h"

namespace {

enum class op { move, set };

// Destination plus length and source plus length must stay within the 32 bytes; the widest row,
// set_low_byte_only, fills them exactly. Moves ignore value and fills ignore source.
struct mem_case {
    const char* name;
    op what;
    size_t destination;  // offsets into a 32-byte buffer
    size_t source;
    size_t length;
    int value;
};

void PrintTo(const mem_case& c, std::ostream* os) { *os << c.name; }

// Overlap is tested both ways because a byte loop must pick its direction. In move_up_overlapping
// a0 a1 a2 a3 a4 must become a0 a0 a1 a2 a3; copying forwards would smear a0 over all five. In
// move_down_overlapping copying backwards would do the like with a4. Fill values keep their low
// byte: 0x141 writes 0x41 and -1 writes 0xff.
constexpr mem_case cases[] = {
    {.name = "move_disjoint", .what = op::move, .destination = 16, .source = 0, .length = 8, .value = 0},
    {.name = "move_up_overlapping", .what = op::move, .destination = 1, .source = 0, .length = 4, .value = 0},
    {.name = "move_down_overlapping", .what = op::move, .destination = 0, .source = 1, .length = 4, .value = 0},
    {.name = "move_up_by_most", .what = op::move, .destination = 3, .source = 0, .length = 20, .value = 0},
    {.name = "move_onto_itself", .what = op::move, .destination = 5, .source = 5, .length = 9, .value = 0},
    {.name = "move_nothing", .what = op::move, .destination = 2, .source = 9, .length = 0, .value = 0},
    {.name = "move_just_past_source", .what = op::move, .destination = 8, .source = 0, .length = 8, .value = 0},
    {.name = "set_bytes", .what = op::set, .destination = 4, .source = 0, .length = 10, .value = 0x5a},
    {.name = "set_low_byte_only", .what = op::set, .destination = 0, .source = 0, .length = 32, .value = 0x141},
    {.name = "set_negative_value", .what = op::set, .destination = 7, .source = 0, .length = 3, .value = -1},
    {.name = "set_nothing", .what = op::set, .destination = 3, .source = 0, .length = 0, .value = 0x33},
};
static_assert(sizeof cases / sizeof cases[0] == 11);

class mem_primitives_test : public fwsim::fixture,
                            public ::testing::WithParamInterface<std::tuple<mem_case, bool>> {
protected:
    // ExitBootServices demands the key of the current memory map. The first call passes size 0 to
    // learn the size needed, the second fetches map and key. The buffer is host memory, so
    // providing it does not change the firmware's map and the key stays valid.
    void exit_boot_services() {
        efi_boot_services* bs = fw.system_table()->boot_services;
        uint64_t size = 0, key = 0, dsize = 0;
        uint32_t version = 0;
        ASSERT_EQ(bs->get_memory_map(&size, nullptr, &key, &dsize, &version), EFI_BUFFER_TOO_SMALL);
        std::string map(size, '\0');
        ASSERT_EQ(bs->get_memory_map(&size, reinterpret_cast<efi_memory_descriptor*>(map.data()),
                                     &key, &dsize, &version),
                  EFI_SUCCESS);
        ASSERT_EQ(bs->exit_boot_services(fw.image_handle(), key), EFI_SUCCESS);
        ASSERT_EQ(fw.system_table()->boot_services, nullptr);
    }
};

TEST_P(mem_primitives_test, result_matches_the_standard_routine) {
    const auto& [c, boot_services] = GetParam();
    if (!boot_services) exit_boot_services();
    std::array<uint8_t, 32> buffer{}, expected{};
    // The bytes 0xa0 to 0xbf are all different, so a byte taken from the wrong offset shows.
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = expected[i] = static_cast<uint8_t>(0xa0 + i);
    // Baselines taken after the optional exit, so the differences below count just the call under
    // test.
    const uint64_t copies = fw.copy_mem_calls();
    const uint64_t fills = fw.set_mem_calls();

    void* result = nullptr;
    if (c.what == op::move) {
        std::memmove(expected.data() + c.destination, expected.data() + c.source, c.length);
        result = stub_memmove(buffer.data() + c.destination, buffer.data() + c.source, c.length);
    } else {
        std::memset(expected.data() + c.destination, c.value, c.length);
        result = stub_memset(buffer.data() + c.destination, c.value, c.length);
    }

    EXPECT_EQ(result, buffer.data() + c.destination);
    // Comparing all 32 bytes also finds writes outside the requested range.
    EXPECT_EQ(buffer, expected);
    // While boot services exist every call reaches the firmware once, a zero
    // length included; afterwards none does.
    const uint64_t want = boot_services ? 1 : 0;
    EXPECT_EQ(fw.copy_mem_calls() - copies, c.what == op::move ? want : 0);
    EXPECT_EQ(fw.set_mem_calls() - fills, c.what == op::set ? want : 0);
}

// 11 rows with both settings of the flag give 22 tests, named for example move_nothing_after_exit.
INSTANTIATE_TEST_SUITE_P(
    cases, mem_primitives_test, ::testing::Combine(::testing::ValuesIn(cases), ::testing::Bool()),
    [](const auto& case_info) {
        return std::string(std::get<0>(case_info.param).name) +
               (std::get<1>(case_info.param) ? "_with_boot_services" : "_after_exit");
    });

// The firmware gets the arguments in its own order: SetMem takes (buffer,
// size, value), CopyMem (destination, source, length).
struct recorded_call {
    void* a;
    const void* b;
    uint64_t n;
    uint8_t value;
};
// Global because the firmware table holds plain function pointers, which cannot carry state of
// their own.
recorded_call last_call;

void record_copy(void* d, const void* s, uint64_t n) {
    last_call = {d, s, n, 0};
    std::memmove(d, s, n);
}
void record_set(void* d, uint64_t n, uint8_t v) {
    last_call = {d, nullptr, n, v};
    std::memset(d, v, n);
}

class mem_primitives_arguments : public fwsim::fixture {};

TEST_F(mem_primitives_arguments, firmware_receives_them_unchanged) {
    efi_boot_services* bs = fw.system_table()->boot_services;
    // Replacing the table entries shows the arguments as the stub passes them, before the
    // simulated firmware handles them.
    bs->copy_mem = record_copy;
    bs->set_mem = record_set;
    uint8_t buf[16] = {};
    EXPECT_EQ(stub_memmove(buf + 4, buf + 1, 7), buf + 4);
    EXPECT_EQ(last_call.a, buf + 4);
    EXPECT_EQ(last_call.b, buf + 1);
    EXPECT_EQ(last_call.n, 7u);
    // Size 5 and fill byte 0xff differ, so exchanged arguments would be noticed. The value 0x1ff
    // must arrive reduced to its low byte.
    EXPECT_EQ(stub_memset(buf + 2, 0x1ff, 5), buf + 2);
    EXPECT_EQ(last_call.a, buf + 2);
    EXPECT_EQ(last_call.n, 5u);
    EXPECT_EQ(last_call.value, 0xff);
}

}  // namespace
