// Runtime virtual map: the address assignment, the copy at the firmware's stride,
// "novamap", and a runtime-map buffer too small for the final map.
#include "boot/memory/runtime_map.h"

#include "tests/native/memory/memory_fixture.h"

namespace {

using memory_test::descriptor_array;

constexpr uint64_t RT = EFI_MEMORY_RUNTIME | EFI_MEMORY_WB;

struct expected_region {
    uint64_t physical;
    uint64_t pages;
    uint64_t virtual_start;
};

// The worked example, with a conventional region between runtime ones and a
// fifth runtime region that shows where the next free virtual address lies.
const expected_region WORKED_EXAMPLE[] = {
    {.physical = 0x80000000, .pages = 1024, .virtual_start = 0x20000000},
    {.physical = 0x90013000, .pages = 3, .virtual_start = 0x20403000},
    {.physical = 0xa0000000, .pages = 16, .virtual_start = 0x20410000},
    {.physical = 0xb0200000, .pages = 512, .virtual_start = 0x20600000},
    {.physical = 0xc0000000, .pages = 1, .virtual_start = 0x20800000},
};
static_assert(sizeof(WORKED_EXAMPLE) / sizeof(WORKED_EXAMPLE[0]) == 5);

descriptor_array worked_example_map(uint64_t stride) {
    descriptor_array map(stride);
    map.add(EfiConventionalMemory, 0x40000000, 0x1000, EFI_MEMORY_WB);
    for (const expected_region& r : WORKED_EXAMPLE) {
        map.add(EfiRuntimeServicesData, r.physical, r.pages, RT);
        map.add(EfiBootServicesData, r.physical + r.pages * EFI_PAGE_SIZE + 0x100000, 4,
                EFI_MEMORY_WB);
    }
    return map;
}

class runtime_map_test : public memory_test::firmware_test,
                         public ::testing::WithParamInterface<uint64_t> {};

TEST_P(runtime_map_test, worked_example_gets_its_virtual_addresses_and_is_copied_at_stride) {
    const uint64_t stride = GetParam();
    descriptor_array map = worked_example_map(stride);
    std::vector<uint8_t> runtime(map.size() + 64, 0xee);
    uint32_t count = 99;
    EXPECT_FALSE(stub_build_runtime_map(map.data(), map.size(), stride, runtime.data(),
                                        map.size(), &count));
    ASSERT_EQ(count, 5u);
    for (size_t i = 0; i < 5; ++i) {
        const efi_memory_descriptor& in_map = map.at(1 + 2 * i);
        EXPECT_EQ(in_map.virtual_start, WORKED_EXAMPLE[i].virtual_start) << "region " << i;
        // The whole descriptor is copied, filler beyond the UEFI record included.
        EXPECT_EQ(0, std::memcmp(runtime.data() + i * stride, &in_map, stride)) << "copy " << i;
        // Regions without the runtime attribute are not touched.
        EXPECT_EQ(map.at(2 + 2 * i).virtual_start, 0u);
    }
    EXPECT_EQ(map.at(0).virtual_start, 0u);
    EXPECT_EQ(runtime[5 * stride], 0xee) << "nothing written past the copies";
}

TEST_P(runtime_map_test, novamap_keeps_physical_addresses_and_never_touches_the_buffer) {
    const uint64_t stride = GetParam();
    stub_options.novamap = 1;
    descriptor_array map = worked_example_map(stride);
    uint32_t count = 99;
    // A null runtime map, as the device-tree step leaves it under "novamap".
    EXPECT_FALSE(stub_build_runtime_map(map.data(), map.size(), stride, nullptr, 0, &count));
    EXPECT_EQ(count, 0u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(map.at(1 + 2 * i).virtual_start, WORKED_EXAMPLE[i].physical);
    EXPECT_EQ(fw.copy_mem_calls(), 0u);
}

// The final map may hold more runtime descriptors than the buffer sized before
// the device tree was built: nothing is written past it and the boot goes on as
// with "novamap".
TEST_P(runtime_map_test, buffer_short_of_room_keeps_identity_and_writes_nothing) {
    const uint64_t stride = GetParam();
    descriptor_array map = worked_example_map(stride);
    const uint64_t room = 4 * stride;  // one runtime descriptor too many
    std::vector<uint8_t> runtime(room + 64, 0xee);
    uint32_t count = 99;
    EXPECT_TRUE(stub_build_runtime_map(map.data(), map.size(), stride, runtime.data(), room,
                                       &count));
    EXPECT_EQ(count, 0u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(map.at(1 + 2 * i).virtual_start, WORKED_EXAMPLE[i].physical);
    for (uint8_t byte : runtime) ASSERT_EQ(byte, 0xee);
}

TEST_P(runtime_map_test, missing_buffer_without_novamap_counts_as_short_of_room) {
    const uint64_t stride = GetParam();
    descriptor_array map = worked_example_map(stride);
    uint32_t count = 99;
    EXPECT_TRUE(stub_build_runtime_map(map.data(), map.size(), stride, nullptr, 0, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(map.at(1).virtual_start, WORKED_EXAMPLE[0].physical);
}

TEST_P(runtime_map_test, map_without_runtime_regions_needs_no_buffer) {
    const uint64_t stride = GetParam();
    descriptor_array map(stride);
    map.add(EfiConventionalMemory, 0x40000000, 0x1000, EFI_MEMORY_WB);
    uint32_t count = 99;
    EXPECT_FALSE(stub_build_runtime_map(map.data(), map.size(), stride, nullptr, 0, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(map.at(0).virtual_start, 0u);
}

INSTANTIATE_TEST_SUITE_P(descriptor_sizes, runtime_map_test, ::testing::Values(40, 48, 64),
                         [](const auto& p) { return "stride" + std::to_string(p.param); });

}  // namespace
