// Page allocation: the slack arithmetic of the aligned allocation, the limits,
// and the random placement over maps laid out for each rule of the slot count.
#include "boot/memory/pages.h"

#include <algorithm>

#include "tests/native/memory/memory_fixture.h"

namespace {

constexpr uint64_t KIB64 = 0x10000;
constexpr uint64_t MIB = 0x100000;
constexpr uint64_t MIB2 = 0x200000;
constexpr uint64_t PAGE = EFI_PAGE_SIZE;

// FreePages calls, recorded in order before they reach the simulation.
struct free_call {
    uint64_t address;
    uint64_t pages;
    // The defaulted comparison lets a whole vector of calls be compared at once, so order, number
    // and arguments are checked together.
    bool operator==(const free_call&) const = default;
};
// Global because the recorder replaces an entry in the boot services table and gets no context
// argument. The pages_test constructor empties it for each test.
std::vector<free_call> free_calls;
// Records before forwarding, so a free that the simulation refuses is listed as well.
efi_status record_free_pages(efi_physical_address memory, uint64_t pages) {
    free_calls.push_back({memory, pages});
    return fwsim::firmware::current()->free_pages(memory, pages);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// free_call. It makes a failed comparison show addresses in hex and pages in decimal.
void PrintTo(const free_call& c, std::ostream* os) {
    *os << "{0x" << std::hex << c.address << ", " << std::dec << c.pages << "}";
}

class pages_test : public memory_test::firmware_test {
protected:
    pages_test() {
        free_calls.clear();
        fw.boot_services()->free_pages = record_free_pages;
        // Starts from an empty map. Each test adds its own regions, so the address the firmware
        // picks depends on nothing else.
        fw.clear_map();
    }
};

struct slack_case {
    const char* name;
    uint64_t size;
    uint64_t alignment;
    uint64_t h;  // pages the firmware's address lies past an alignment boundary
};

// h stays below the alignment in pages, 16 for 64 KiB and 512 for 2 MiB. The values cover no head,
// no tail, and both present. The last row asks for less than the 64 KiB granule in both size and
// alignment.
const slack_case SLACK_CASES[] = {
    {.name = "aligned_64k", .size = KIB64, .alignment = KIB64, .h = 0},
    {.name = "one_page_past_64k", .size = KIB64, .alignment = KIB64, .h = 1},
    {.name = "five_pages_past_64k", .size = 3 * KIB64, .alignment = KIB64, .h = 5},
    {.name = "fifteen_pages_past_64k", .size = KIB64, .alignment = KIB64, .h = 15},
    {.name = "aligned_2m", .size = 0x21000, .alignment = MIB2, .h = 0},
    {.name = "hundred_pages_past_2m", .size = 0x21000, .alignment = MIB2, .h = 100},
    {.name = "small_alignment_raised", .size = 5000, .alignment = PAGE, .h = 7},
};
static_assert(sizeof(SLACK_CASES) / sizeof(SLACK_CASES[0]) == 7);

class slack_test : public pages_test, public ::testing::WithParamInterface<slack_case> {};

// The firmware hands out the top of the only region: its end decides h.
TEST_P(slack_test, slack_goes_back_head_first_then_tail) {
    const slack_case& c = GetParam();
    // Repeats the rounding expected of the stub: both values go up to at least 64 KiB. The last
    // row's 5000 bytes at 4 KiB alignment become 0x10000 at 64 KiB, and 0x21000 bytes become
    // 0x30000.
    const uint64_t alignment = std::max(c.alignment, KIB64);
    const uint64_t size = (c.size + KIB64 - 1) & ~(KIB64 - 1);
    // A block that starts on a page boundary is at most one page short of a full alignment away
    // from the next boundary, so that much slack is enough. For 64 KiB at 64 KiB alignment this is
    // 16 + 16 - 1 = 31 pages.
    const uint64_t requested = size / PAGE + alignment / PAGE - 1;
    // A multiple of 2 MiB, so it is a boundary for both alignments in the table and h counts from
    // the right place.
    const uint64_t boundary = 0x48000000;
    const uint64_t returned = boundary + c.h * PAGE;
    // The region ends exactly the requested number of pages above the wanted address. Taking the
    // block from the top therefore makes it start at returned.
    fw.add_region(EfiConventionalMemory, 0x44000000, (returned - 0x44000000) / PAGE + requested);

    efi_physical_address address = 0;
    ASSERT_EQ(stub_alloc_aligned_below(c.size, &address, ~0ull, c.alignment, EfiLoaderData),
              EFI_SUCCESS);
    // An address already on the boundary is used as it is; any other moves up to the next one.
    // Five pages past 64 KiB, 0x48005000 becomes 0x48010000.
    const uint64_t expected = c.h == 0 ? returned : boundary + alignment;
    EXPECT_EQ(address, expected);

    std::vector<free_call> want;
    if (c.h != 0) want.push_back({returned, alignment / PAGE - c.h});
    // The slack is alignment - 1 pages in total, split between head and tail. For h = 5 the head
    // is 16 - 5 = 11 pages and the tail 4, and with the 48 pages kept that is the 63 requested.
    // For h = 1 the head takes all 15, so no tail call may appear. For h = 0 the whole slack is
    // tail.
    const uint64_t tail = c.h != 0 ? c.h - 1 : alignment / PAGE - 1;
    if (tail != 0) want.push_back({expected + size, tail});
    EXPECT_EQ(free_calls, want);

    // Exactly the rounded size stays allocated, at the aligned address.
    EXPECT_EQ(fw.pages_type(address), std::optional<uint32_t>(EfiLoaderData));
    EXPECT_EQ(fw.pages_type(address + size - PAGE), std::optional<uint32_t>(EfiLoaderData));
    // The neighbouring pages on both sides must be free again, which catches a head or tail freed
    // one page short.
    EXPECT_FALSE(fw.pages_type(address - PAGE).has_value());
    EXPECT_FALSE(fw.pages_type(address + size).has_value());
    // Passes the caller's unrounded size. The free has to apply the same rounding as the
    // allocation, or pages would remain and the next check would fail.
    stub_free_pages(c.size, address);
    EXPECT_EQ(fw.live_page_allocations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(firmware_addresses, slack_test, ::testing::ValuesIn(SLACK_CASES),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(pages_test, allocation_ends_at_or_below_the_limit) {
    fw.add_region(EfiConventionalMemory, 0x40000000, 0x10000);  // 256 MiB
    efi_physical_address address = 0;
    // The limit is the last address that may be used and is itself not aligned. A block at
    // 0x42310000 ends at 0x4233ffff; one granule higher it would end at 0x4234ffff, above the
    // limit.
    const uint64_t limit = 0x42345678;
    ASSERT_EQ(stub_alloc_pages_below(0x30000, &address, limit), EFI_SUCCESS);
    EXPECT_EQ(address % KIB64, 0u);
    EXPECT_LE(address + 0x30000 - 1, limit);
    EXPECT_EQ(address, 0x42310000u) << "the highest block below the limit";
    EXPECT_EQ(fw.pages_type(address), std::optional<uint32_t>(EfiLoaderData));
    stub_free_pages(0x30000, address);
}

// A limit below the first 64 KiB boundary leaves no room at all; the arithmetic
// must not wrap round to "no limit".
TEST_F(pages_test, limit_below_the_first_boundary_fits_nothing) {
    fw.add_region(EfiConventionalMemory, 0x40000000, 0x1000);
    // A recognisable start value. Finding it unchanged after the failure shows that the output is
    // written on success only, a rule other failure tests here check in the same way.
    efi_physical_address address = 0x1234;
    // 0x8000 rounds down to zero, so the answer is given without asking the firmware, as the zero
    // count of AllocatePages confirms.
    EXPECT_EQ(stub_alloc_pages_below(PAGE, &address, 0x8000), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(address, 0x1234u);
    EXPECT_EQ(fw.calls("AllocatePages"), 0u);
}

TEST_F(pages_test, firmware_refusal_is_returned_and_output_left_alone) {
    fw.add_region(EfiConventionalMemory, 0x40000000, 0x1000);
    fw.fail("AllocatePages", 1, EFI_NOT_FOUND);
    efi_physical_address address = 0x1234;
    EXPECT_EQ(stub_alloc_pages_below(KIB64, &address, ~0ull), EFI_NOT_FOUND);
    EXPECT_EQ(address, 0x1234u);
    // No block was obtained, so there is no head or tail to return.
    EXPECT_TRUE(free_calls.empty());
}

TEST_F(pages_test, free_rounds_to_the_granule_and_ignores_size_zero) {
    fw.add_region(EfiConventionalMemory, 0x40000000, 0x1000);
    efi_physical_address address = 0;
    ASSERT_EQ(stub_alloc_pages_below(0x10001, &address, ~0ull), EFI_SUCCESS);
    // Drops the slack that the allocation itself gave back, so the list below holds just the calls
    // made by stub_free_pages.
    free_calls.clear();
    stub_free_pages(0, address);
    EXPECT_TRUE(free_calls.empty());
    stub_free_pages(0x10001, address);
    // 0x10001 bytes round up to 0x20000, two granules or 32 pages. Rounding to 4 KiB pages instead
    // would give 17 and leak the rest.
    const std::vector<free_call> want = {{address, 32}};
    EXPECT_EQ(free_calls, want);
}

// ---- Random placement ---------------------------------------------------------

struct region_spec {
    uint32_t type;
    uint64_t start;
    uint64_t bytes;
    uint64_t attribute;
};

struct placement_case {
    const char* name;
    std::vector<region_spec> regions;
    uint64_t size;
    uint64_t alignment;
    uint32_t seed;
    uint64_t minimum;
    uint64_t maximum;
    bool nosoftreserve;
    efi_status status;
    uint64_t address;  // expected when status is EFI_SUCCESS
};

// Prints the name alone. Without it a failure report would dump the bytes of the structure.
void PrintTo(const placement_case& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t CONV = EfiConventionalMemory;
constexpr uint64_t WB = EFI_MEMORY_WB;
constexpr uint64_t CEIL = STUB_ALLOC_CEILING;
// The largest seed must give the last slot and not run past it. The expected addresses fit a seed
// read as a 32-bit fraction of the slot count: with 2 * 254 = 508 slots, seed 0 gives slot 0,
// 0x80000000 gives slot 254, the first of the second region, and this value gives slot 507.
constexpr uint32_t LAST = 0xffffffff;

const region_spec LOW = {.type = CONV, .start = 0x40000000, .bytes = 16 * MIB, .attribute = WB};
// Starts where LOW ends and is not conventional memory, so it offers no slots and the numbering
// goes straight from LOW to the next usable region.
const region_spec GAP = {.type = EfiReservedMemoryType, .start = 0x41000000, .bytes = MIB,
                         .attribute = WB};
const region_spec HIGH = {.type = CONV, .start = 0x50000000, .bytes = 16 * MIB, .attribute = WB};
// Works on a copy of HIGH and keeps write-back set, so a case differs from the plain region in the
// one added attribute.
region_spec high_with(uint64_t attribute) {
    region_spec r = HIGH;
    r.attribute = WB | attribute;
    return r;
}

// 0x30000 bytes in 16 MiB: 254 slots of 64 KiB per region.
const placement_case PLACEMENT_CASES[] = {
    {.name = "last_seed_takes_last_slot_of_last_region", .regions = {LOW, GAP, HIGH},
     .size = 0x30000, .alignment = KIB64, .seed = LAST, .minimum = 0, .maximum = CEIL,
     .nosoftreserve = false, .status = EFI_SUCCESS, .address = 0x50fd0000},
    {.name = "zero_seed_takes_first_slot", .regions = {LOW, GAP, HIGH}, .size = 0x30000,
     .alignment = KIB64, .seed = 0, .minimum = 0, .maximum = CEIL, .nosoftreserve = false,
     .status = EFI_SUCCESS, .address = 0x40000000},
    {.name = "half_seed_takes_first_slot_of_second_region", .regions = {LOW, GAP, HIGH},
     .size = 0x30000, .alignment = KIB64, .seed = 0x80000000, .minimum = 0, .maximum = CEIL,
     .nosoftreserve = false, .status = EFI_SUCCESS, .address = 0x50000000},
    {.name = "size_rounded_up_to_the_granule", .regions = {LOW}, .size = 0x20001,
     .alignment = KIB64, .seed = LAST, .minimum = 0, .maximum = CEIL, .nosoftreserve = false,
     .status = EFI_SUCCESS, .address = 0x40fd0000},
    {.name = "more_reliable_region_wins_with_fewer_slots",
     .regions = {LOW, GAP,
                 {.type = CONV, .start = 0x60000000, .bytes = MIB,
                  .attribute = WB | EFI_MEMORY_MORE_RELIABLE},
                 {.type = CONV, .start = 0x70000000, .bytes = 16 * MIB, .attribute = WB}},
     .size = 0x30000, .alignment = KIB64, .seed = 0, .minimum = 0, .maximum = CEIL,
     .nosoftreserve = false, .status = EFI_SUCCESS, .address = 0x60000000},
    {.name = "more_reliable_region_last_slot",
     .regions = {LOW, GAP,
                 {.type = CONV, .start = 0x60000000, .bytes = MIB,
                  .attribute = WB | EFI_MEMORY_MORE_RELIABLE},
                 {.type = CONV, .start = 0x70000000, .bytes = 16 * MIB, .attribute = WB}},
     .size = 0x30000, .alignment = KIB64, .seed = LAST, .minimum = 0, .maximum = CEIL,
     .nosoftreserve = false, .status = EFI_SUCCESS, .address = 0x600d0000},
    {.name = "hot_pluggable_never", .regions = {LOW, GAP, high_with(EFI_MEMORY_HOT_PLUGGABLE)},
     .size = 0x30000, .alignment = KIB64, .seed = LAST, .minimum = 0, .maximum = CEIL,
     .nosoftreserve = true, .status = EFI_SUCCESS, .address = 0x40fd0000},
    {.name = "only_hot_pluggable_gives_no_slot",
     .regions = {high_with(EFI_MEMORY_HOT_PLUGGABLE)}, .size = 0x30000, .alignment = KIB64,
     .seed = LAST, .minimum = 0, .maximum = CEIL, .nosoftreserve = false,
     .status = EFI_OUT_OF_RESOURCES, .address = 0},
    {.name = "soft_reserved_skipped_by_default", .regions = {LOW, GAP, high_with(EFI_MEMORY_SP)},
     .size = 0x30000, .alignment = KIB64, .seed = LAST, .minimum = 0, .maximum = CEIL,
     .nosoftreserve = false, .status = EFI_SUCCESS, .address = 0x40fd0000},
    {.name = "soft_reserved_taken_with_nosoftreserve",
     .regions = {LOW, GAP, high_with(EFI_MEMORY_SP)}, .size = 0x30000, .alignment = KIB64,
     .seed = LAST, .minimum = 0, .maximum = CEIL, .nosoftreserve = true, .status = EFI_SUCCESS,
     .address = 0x50fd0000},
    {.name = "other_types_never", .regions = {LOW, GAP,
                                              {.type = EfiBootServicesData, .start = 0x50000000,
                                               .bytes = 16 * MIB, .attribute = WB}},
     .size = 0x30000, .alignment = KIB64, .seed = LAST, .minimum = 0, .maximum = CEIL,
     .nosoftreserve = false, .status = EFI_SUCCESS, .address = 0x40fd0000},
    {.name = "region_ending_at_the_maximum", .regions = {LOW, GAP, HIGH}, .size = 0x30000,
     .alignment = KIB64, .seed = LAST, .minimum = 0, .maximum = 0x40ffffff,
     .nosoftreserve = false, .status = EFI_SUCCESS, .address = 0x40fd0000},
    {.name = "region_clipped_by_the_maximum", .regions = {LOW, GAP, HIGH}, .size = 0x30000,
     .alignment = KIB64, .seed = LAST, .minimum = 0, .maximum = 0x40801234,
     .nosoftreserve = false, .status = EFI_SUCCESS, .address = 0x407d0000},
    {.name = "minimum_inside_the_region", .regions = {LOW}, .size = 0x30000, .alignment = KIB64,
     .seed = 0, .minimum = 0x40abcdef, .maximum = CEIL, .nosoftreserve = false,
     .status = EFI_SUCCESS, .address = 0x40ac0000},
    {.name = "two_mib_alignment_from_zero_never_gives_zero",
     .regions = {{.type = CONV, .start = 0, .bytes = 16 * MIB, .attribute = WB}},
     .size = 0x30000, .alignment = MIB2, .seed = 0, .minimum = 0, .maximum = CEIL,
     .nosoftreserve = false, .status = EFI_SUCCESS, .address = MIB2},
    {.name = "two_mib_alignment_last_slot", .regions = {LOW, GAP, HIGH}, .size = 0x30000,
     .alignment = MIB2, .seed = LAST, .minimum = 0, .maximum = CEIL, .nosoftreserve = false,
     .status = EFI_SUCCESS, .address = 0x50e00000},
    {.name = "region_smaller_than_the_image", .regions = {{.type = CONV, .start = 0x40000000,
                                                           .bytes = 0x20000, .attribute = WB}},
     .size = 0x30000, .alignment = KIB64, .seed = LAST, .minimum = 0, .maximum = CEIL,
     .nosoftreserve = false, .status = EFI_OUT_OF_RESOURCES, .address = 0},
    {.name = "image_exactly_the_region", .regions = {{.type = CONV, .start = 0x40000000,
                                                      .bytes = 0x30000, .attribute = WB}},
     .size = 0x30000, .alignment = KIB64, .seed = LAST, .minimum = 0, .maximum = CEIL,
     .nosoftreserve = false, .status = EFI_SUCCESS, .address = 0x40000000},
};

class placement_test : public pages_test, public ::testing::WithParamInterface<placement_case> {};

// Expected addresses follow from the slot bounds. With 0x30000 bytes the last slot of a 16 MiB
// region starts at its end minus 0x30000, so LOW gives 0x40fd0000. A minimum of 0x40abcdef rounds
// up to 0x40ac0000, and a maximum of 0x40801234 leaves 0x407d0000 as the last start. The 1 MiB
// more-reliable region has 16 - 3 + 1 = 14 slots, the last at 0x600d0000.
TEST_P(placement_test, seed_selects_the_slot) {
    const placement_case& c = GetParam();
    for (const region_spec& r : c.regions) fw.add_region(r.type, r.start, r.bytes / PAGE, r.attribute);
    // Set for both values, because the cases with soft-reserved memory differ in nothing but this
    // option and must land in different regions.
    stub_options.nosoftreserve = c.nosoftreserve ? 1 : 0;
    efi_physical_address address = 0x1234;
    ASSERT_EQ(stub_place_at_random_slot(c.size, c.alignment, &address, c.seed, EfiLoaderCode,
                                        c.minimum, c.maximum),
              c.status);
    // The private map was an EfiLoaderData pool, and it is gone.
    ASSERT_FALSE(fw.freed_pools().empty());
    EXPECT_EQ(fw.freed_pools().back().type, static_cast<uint32_t>(EfiLoaderData));
    // Holds for successes and failures alike: the map read for counting slots must be released on
    // both paths.
    EXPECT_EQ(fw.live_pools(), 0u);
    // The ASSERT above has already matched the status, so this branch handles the cases that
    // expect no slot. They must neither touch the output nor call AllocatePages.
    if (c.status != EFI_SUCCESS) {
        EXPECT_EQ(address, 0x1234u);
        EXPECT_EQ(fw.calls("AllocatePages"), 0u);
        return;
    }
    EXPECT_EQ(address, c.address) << std::hex << "got 0x" << address;
    // The requested memory type has to reach the firmware. The private map uses EfiLoaderData, so
    // mixing up the two would show here.
    EXPECT_EQ(fw.pages_type(address), std::optional<uint32_t>(EfiLoaderCode));
    stub_free_pages(c.size, address);
}

INSTANTIATE_TEST_SUITE_P(maps, placement_test, ::testing::ValuesIn(PLACEMENT_CASES),
                         [](const auto& p) { return std::string(p.param.name); });

// The last taking-part descriptor in map order, not the highest address: a
// firmware that lists its map from the top down.
efi_status reversed_memory_map(uint64_t* size, efi_memory_descriptor* map, uint64_t* key,
                               uint64_t* descriptor_size, uint32_t* version) {
    const efi_status status =
        fwsim::firmware::current()->get_memory_map(size, map, key, descriptor_size, version);
    // The sizing call comes back with EFI_BUFFER_TOO_SMALL and a null map, so leaving here also
    // keeps the swap below away from a null pointer.
    if (status != EFI_SUCCESS) return status;
    const uint64_t n = *size / *descriptor_size;
    auto* bytes = reinterpret_cast<uint8_t*>(map);
    std::vector<uint8_t> tmp(*descriptor_size);
    // Swaps from both ends towards the middle; with an odd count the middle descriptor stays put.
    // Whole strides are moved, so bytes behind the UEFI record travel with it.
    for (uint64_t i = 0; i < n / 2; ++i) {
        uint8_t* a = bytes + i * *descriptor_size;
        uint8_t* b = bytes + (n - 1 - i) * *descriptor_size;
        std::memcpy(tmp.data(), a, *descriptor_size);
        std::memcpy(a, b, *descriptor_size);
        std::memcpy(b, tmp.data(), *descriptor_size);
    }
    return status;
}

TEST_F(pages_test, last_seed_follows_map_order_not_address_order) {
    for (const region_spec& r : {LOW, GAP, HIGH})
        fw.add_region(r.type, r.start, r.bytes / PAGE, r.attribute);
    fw.boot_services()->get_memory_map = reversed_memory_map;
    efi_physical_address address = 0;
    ASSERT_EQ(stub_place_at_random_slot(0x30000, KIB64, &address, LAST, EfiLoaderCode, 0, CEIL),
              EFI_SUCCESS);
    // The map now lists HIGH, the gap, then LOW, so the last slot in map order is LOW's last,
    // 0x40fd0000. Counting by address would give 0x50fd0000.
    EXPECT_EQ(address, 0x40fd0000u);
    stub_free_pages(0x30000, address);
}

struct placement_failure {
    const char* name;
    const char* call;
    uint64_t n;
    efi_status injected;
    // Kept apart from the injected status because the two differ for the probe: any bad probe is
    // reported as EFI_LOAD_ERROR, while the other rows pass the firmware's status through.
    efi_status result;
};

// Rows follow the order of the calls in a placement: probe, pool, read, then the allocation at the
// chosen slot. GetMemoryMap appears twice, told apart by its call number.
const placement_failure PLACEMENT_FAILURES[] = {
    {.name = "probe", .call = "GetMemoryMap", .n = 1, .injected = EFI_DEVICE_ERROR,
     .result = EFI_LOAD_ERROR},
    {.name = "pool", .call = "AllocatePool", .n = 1, .injected = EFI_OUT_OF_RESOURCES,
     .result = EFI_OUT_OF_RESOURCES},
    {.name = "read", .call = "GetMemoryMap", .n = 2, .injected = EFI_DEVICE_ERROR,
     .result = EFI_DEVICE_ERROR},
    {.name = "slot_refused", .call = "AllocatePages", .n = 1, .injected = EFI_NOT_FOUND,
     .result = EFI_NOT_FOUND},
};

class placement_failure_test : public pages_test,
                               public ::testing::WithParamInterface<placement_failure> {};

TEST_P(placement_failure_test, status_returned_and_nothing_left) {
    const placement_failure& c = GetParam();
    // One usable region with 254 slots, so a placement that tried again after a refusal would have
    // plenty of other addresses to succeed with.
    fw.add_region(LOW.type, LOW.start, LOW.bytes / PAGE, LOW.attribute);
    fw.fail(c.call, c.n, c.injected);
    efi_physical_address address = 0x1234;
    EXPECT_EQ(stub_place_at_random_slot(0x30000, KIB64, &address, LAST, EfiLoaderCode, 0, CEIL),
              c.result);
    EXPECT_EQ(address, 0x1234u);
    // The refused call itself counts as one. The earlier failures must stop before any page
    // allocation, so they expect zero.
    EXPECT_EQ(fw.calls("AllocatePages"), std::string(c.call) == "AllocatePages" ? 1u : 0u)
        << "a refused slot is not retried elsewhere";
    EXPECT_EQ(fw.live_pools(), 0u);
    EXPECT_EQ(fw.live_page_allocations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(calls, placement_failure_test, ::testing::ValuesIn(PLACEMENT_FAILURES),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
