// Memory-map fetch: the record's layout and pool, the probe's values checked
// before anything is allocated, and every failure leaving nothing behind.
#include "boot/memory/memory_map.h"

#include "boot/efi/guids.h"
#include "tests/native/memory/memory_fixture.h"

namespace {

// The parameter is the descriptor stride the firmware reports. Code that stepped by
// sizeof(efi_memory_descriptor) would pass at 40 and go wrong at 48 and 64.
class fetch_test : public memory_test::firmware_test,
                   public ::testing::WithParamInterface<uint64_t> {
protected:
    // Set in the constructor so that the probe, the read and the expected sizes in the body agree
    // on one stride.
    fetch_test() { fw.set_descriptor_size(GetParam()); }
};

TEST_P(fetch_test, installed_record_holds_the_map_with_room_for_32_more) {
    const uint64_t stride = GetParam();
    // Counted before the fetch, as the probe is, and used for the capacity. The map size further
    // down is compared with a fresh count, because the read comes after the allocation and the
    // installation.
    const uint64_t descriptors = fw.memory_map().size();
    memory_map_record* record = nullptr;
    ASSERT_EQ(stub_fetch_memory_map(&record, true), EFI_SUCCESS);
    EXPECT_EQ(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID), record);
    EXPECT_EQ(fw.pool_type(record), std::optional<uint32_t>(EfiACPIReclaimMemory));
    EXPECT_EQ(record->descriptor_size, stride);
    EXPECT_EQ(record->descriptor_version, EFI_MEMORY_DESCRIPTOR_VERSION);
    // Room for the probed map plus 32 spare descriptors. With 10 descriptors and a stride of 48
    // that is 480 + 1536 = 2016 bytes.
    EXPECT_EQ(record->capacity, descriptors * stride + 32 * stride);
    EXPECT_EQ(record->map_size, fw.memory_map().size() * stride);
    // The key matches only if the map did not change after it was read, so allocating and
    // installing have to come first. A stale key would make the exit from boot services fail.
    EXPECT_EQ(record->map_key, fw.map_key()) << "installing came before the read";
    size_t i = 0;
    const auto regions = fw.memory_map();
    // ASSERT_LT returns from the lambda, not from the test. It keeps regions[i] in range if the
    // walk yields too many descriptors, while the count check after the walk catches one that
    // stops early.
    memory_map_for_each(record, [&](efi_memory_descriptor& d) {
        ASSERT_LT(i, regions.size());
        EXPECT_EQ(d.physical_start, regions[i].start);
        EXPECT_EQ(d.number_of_pages, regions[i].pages);
        ++i;
    });
    EXPECT_EQ(i, regions.size());
    // Takes the same installed flag as the fetch. With true it must also remove the table entry,
    // which the next line checks.
    stub_release_memory_map(record, true);
    EXPECT_EQ(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID), nullptr);
}

TEST_P(fetch_test, private_record_is_loader_data_and_not_installed) {
    memory_map_record* record = nullptr;
    ASSERT_EQ(stub_fetch_memory_map(&record, false), EFI_SUCCESS);
    EXPECT_EQ(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID), nullptr);
    EXPECT_EQ(fw.pool_type(record), std::optional<uint32_t>(EfiLoaderData));
    // The absent table alone could also mean installed and then removed. The zero count shows that
    // it was never installed.
    EXPECT_EQ(fw.calls("InstallConfigurationTable"), 0u);
    stub_release_memory_map(record, false);
}

// A stride of 40 is the bare UEFI record with no filler. The two larger ones put bytes between
// records that the walk has to step over.
INSTANTIATE_TEST_SUITE_P(descriptor_sizes, fetch_test, ::testing::Values(40, 48, 64),
                         [](const auto& p) { return "stride" + std::to_string(p.param); });

// A probe whose answers are scripted, standing in front of the simulation.
struct probe_script {
    efi_status status;
    uint64_t map_size;
    uint64_t descriptor_size;
};
// Global because scripted_probe is installed as a plain function pointer and has no other way to
// reach the test's parameter.
probe_script script;
efi_status scripted_probe(uint64_t* size, efi_memory_descriptor* map, uint64_t* key,
                          uint64_t* descriptor_size, uint32_t* version) {
    // A null buffer marks the sizing call, which gets the scripted answer. A call with a buffer
    // goes on to the simulation, so a fetch that wrongly accepted the probe would run on and show
    // up in the call counts.
    if (map == nullptr) {
        (void)fwsim::firmware::current()->enter("GetMemoryMap");
        *size = script.map_size;
        *descriptor_size = script.descriptor_size;
        *version = 1;
        return script.status;
    }
    return fwsim::firmware::current()->get_memory_map(size, map, key, descriptor_size, version);
}

struct probe_case {
    const char* name;
    probe_script probe;
};

// The first four rows have a wrong status or stride. The last three break the size sums in turn:
// 32 * 2^60 exceeds 64 bits; 2^64 - 101 plus 32 * 48 = 1536 wraps; and 2^64 - 1545 plus 1536 still
// fits but leaves 8 bytes, too few for the record's own fields. Keep this order, since the
// runtime-buffer suite takes the first four by position.
const probe_case BAD_PROBES[] = {
    {.name = "success_instead_of_too_small", .probe = {EFI_SUCCESS, 480, 48}},
    {.name = "device_error", .probe = {EFI_DEVICE_ERROR, 480, 48}},
    {.name = "descriptor_shorter_than_the_record", .probe = {EFI_BUFFER_TOO_SMALL, 480, 32}},
    {.name = "descriptor_size_zero", .probe = {EFI_BUFFER_TOO_SMALL, 480, 0}},
    {.name = "spare_room_overflows", .probe = {EFI_BUFFER_TOO_SMALL, 480, 1ull << 60}},
    {.name = "capacity_overflows", .probe = {EFI_BUFFER_TOO_SMALL, ~0ull - 100, 48}},
    {.name = "pool_size_overflows", .probe = {EFI_BUFFER_TOO_SMALL, ~0ull - 32 * 48 - 8, 48}},
};
static_assert(sizeof(BAD_PROBES) / sizeof(BAD_PROBES[0]) == 7);

class bad_probe_test : public memory_test::firmware_test,
                       public ::testing::WithParamInterface<probe_case> {
protected:
    bad_probe_test() {
        script = GetParam().probe;
        // Replaces the service in the table after the script is set and before the body runs, so
        // the stub's first call already gets the scripted answer.
        fw.boot_services()->get_memory_map = scripted_probe;
    }
};

TEST_P(bad_probe_test, fetch_fails_before_anything_is_allocated) {
    memory_map_record* record = nullptr;
    // The result is EFI_LOAD_ERROR whatever the probe said, even for the row in which the firmware
    // itself reports EFI_DEVICE_ERROR or success.
    EXPECT_EQ(stub_fetch_memory_map(&record, true), EFI_LOAD_ERROR);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(fw.calls("AllocatePool"), 0u);
    EXPECT_EQ(fw.calls("InstallConfigurationTable"), 0u);
}

INSTANTIATE_TEST_SUITE_P(probes, bad_probe_test, ::testing::ValuesIn(BAD_PROBES),
                         [](const auto& p) { return std::string(p.param.name); });

// The runtime-map buffer adds no spare room, so only the status and the stride
// can be wrong for it.
class bad_buffer_probe_test : public bad_probe_test {};

TEST_P(bad_buffer_probe_test, runtime_map_buffer_fails_before_anything_is_allocated) {
    void* buffer = nullptr;
    uint64_t descriptor_size = 0, buffer_size = 0;
    uint32_t version = 0;
    EXPECT_EQ(stub_alloc_runtime_map_buffer(&buffer, &descriptor_size, &version, &buffer_size),
              EFI_LOAD_ERROR);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(fw.calls("AllocatePool"), 0u);
}

// The end pointer stops after descriptor_size_zero. The three overflow rows depend on the spare
// room and the record in front of the map, which this buffer does not have.
INSTANTIATE_TEST_SUITE_P(probes, bad_buffer_probe_test,
                         ::testing::ValuesIn(BAD_PROBES, BAD_PROBES + 4),
                         [](const auto& p) { return std::string(p.param.name); });

struct fetch_failure {
    const char* name;
    const char* call;
    // Which call of that name fails, counted from 1. GetMemoryMap uses 2 because its first call is
    // the probe.
    uint64_t n;
    efi_status injected;
};

// Each row fails later than the one before and leaves more to undo: nothing after the pool is
// refused, the pool after a refused installation, and both table and pool after a failed read.
const fetch_failure FETCH_FAILURES[] = {
    {.name = "pool", .call = "AllocatePool", .n = 1, .injected = EFI_OUT_OF_RESOURCES},
    {.name = "install", .call = "InstallConfigurationTable", .n = 1,
     .injected = EFI_OUT_OF_RESOURCES},
    {.name = "read", .call = "GetMemoryMap", .n = 2, .injected = EFI_DEVICE_ERROR},
};

class fetch_failure_test : public memory_test::firmware_test,
                           public ::testing::WithParamInterface<fetch_failure> {};

TEST_P(fetch_failure_test, status_returned_nothing_allocated_or_installed) {
    const fetch_failure& c = GetParam();
    fw.fail(c.call, c.n, c.injected);
    memory_map_record* record = nullptr;
    // Unlike a bad probe, these failures hand the firmware's own status back unchanged.
    EXPECT_EQ(stub_fetch_memory_map(&record, true), c.injected);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID), nullptr);
    EXPECT_EQ(fw.live_pools(), 0u);
}

INSTANTIATE_TEST_SUITE_P(calls, fetch_failure_test, ::testing::ValuesIn(FETCH_FAILURES),
                         [](const auto& p) { return std::string(p.param.name); });

class runtime_buffer_test : public memory_test::firmware_test {};

TEST_F(runtime_buffer_test, buffer_as_large_as_the_map_with_the_probe_layout) {
    fw.set_descriptor_size(64);
    void* buffer = nullptr;
    uint64_t descriptor_size = 0, buffer_size = 0;
    uint32_t version = 0;
    ASSERT_EQ(stub_alloc_runtime_map_buffer(&buffer, &descriptor_size, &version, &buffer_size),
              EFI_SUCCESS);
    // Exactly the map, with no spare descriptors, unlike the record's capacity.
    EXPECT_EQ(buffer_size, fw.memory_map().size() * 64);
    EXPECT_EQ(descriptor_size, 64u);
    EXPECT_EQ(version, EFI_MEMORY_DESCRIPTOR_VERSION);
    EXPECT_EQ(fw.pool_type(buffer), std::optional<uint32_t>(EfiLoaderData));
    // One call means that only the probe ran. The buffer is allocated here but not filled with the
    // map.
    EXPECT_EQ(fw.calls("GetMemoryMap"), 1u);
    (void)fw.free_pool(buffer);
}

TEST_F(runtime_buffer_test, pool_refusal_is_returned) {
    fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    void* buffer = nullptr;
    uint64_t descriptor_size = 0, buffer_size = 0;
    uint32_t version = 0;
    EXPECT_EQ(stub_alloc_runtime_map_buffer(&buffer, &descriptor_size, &version, &buffer_size),
              EFI_OUT_OF_RESOURCES);
}

}  // namespace

namespace {

class release_test : public memory_test::firmware_test {};

// When the firmware refuses to remove the table, the pool must stay: freeing it
// would leave the table pointing at freed memory.
TEST_F(release_test, refused_uninstall_keeps_the_pool_behind_the_table) {
    // The second GetMemoryMap is the read into the record. Its failure starts the clean-up, by
    // which time the table is already installed.
    fw.fail("GetMemoryMap", 2, EFI_DEVICE_ERROR);
    // The second InstallConfigurationTable is the removal; the first, which installed the record,
    // still succeeds.
    fw.fail("InstallConfigurationTable", 2, EFI_DEVICE_ERROR);
    memory_map_record* record = nullptr;
    EXPECT_EQ(stub_fetch_memory_map(&record, true), EFI_DEVICE_ERROR);
    void* table = fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(fw.pool_type(table).has_value()) << "the table's pool is still allocated";
    // Tells the ledger that the table is meant to remain, as the check at the end of the test
    // would otherwise count it as left behind.
    fw.leave_tables();
}

}  // namespace
