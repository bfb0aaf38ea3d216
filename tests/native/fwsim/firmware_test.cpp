// The simulated firmware's own behaviour: memory map and pages, pools, tables,
// variables, console, events, the exit from boot services, failure injection
// and the ledger.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "boot/efi/guids.h"
#include "fwsim/fixture.h"
#include "fwsim/sweep.h"

namespace {

using fwsim::firmware;

// Matches a part of a line, because report lines can also hold addresses that change from run to
// run.
bool contains(const std::vector<std::string>& lines, const std::string& what) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(what) != std::string::npos; });
}

// The inherited fixture checks the ledger after each test, so a test that provokes problems must
// collect them with take_report before it ends.
class fw_test : public fwsim::fixture {
protected:
    // Reads the table at each call. After a successful exit the pointer there is null, so a test
    // that needs the services later must keep the pointer beforehand.
    efi_boot_services* bs() { return fw.system_table()->boot_services; }
    efi_runtime_services* rt() { return fw.system_table()->runtime_services; }

    // Two-call map read, as a caller would do it.
    std::vector<uint8_t> read_map(uint64_t* key, uint64_t* dsize, uint32_t* version) {
        // A size of 0 makes the first call report the space needed, and the second call fills the
        // buffer. The buffer is a host vector and not a firmware pool, so getting it leaves the
        // returned key valid. Each use counts as two GetMemoryMap calls for failure injection.
        uint64_t size = 0;
        EXPECT_EQ(bs()->get_memory_map(&size, nullptr, key, dsize, version), EFI_BUFFER_TOO_SMALL);
        std::vector<uint8_t> buf(size);
        EXPECT_EQ(bs()->get_memory_map(&size, reinterpret_cast<efi_memory_descriptor*>(buf.data()),
                                       key, dsize, version),
                  EFI_SUCCESS);
        // The second call sets the size to the bytes written, and callers pass buf.size() on as
        // the map size.
        buf.resize(size);
        return buf;
    }

    // Take the problems a test provoked on purpose, leaving the ledger clean.
    std::vector<std::string> take_report() {
        // The report has to be taken first, since the next two calls remove the recorded
        // violations and whatever is still allocated.
        auto report = fw.ledger_report();
        fw.clear_violations();
        fw.release_all();
        return report;
    }
};

// ---- Memory map and pages ---------------------------------------------------------

class descriptor_size_test : public ::testing::TestWithParam<uint64_t> {};

TEST_P(descriptor_size_test, map_uses_the_configured_stride) {
    fwsim::options opts;
    opts.descriptor_size = GetParam();
    opts.descriptor_version = 1;
    firmware fw(opts);
    // Drops the default layout, so that the map holds exactly the three regions added below.
    fw.clear_map();
    fw.add_region(EfiConventionalMemory, 0x40000000, 16);
    // No attribute is passed here, yet the map must show EFI_MEMORY_RUNTIME for this region: the
    // simulation derives it from the type.
    fw.add_region(EfiRuntimeServicesData, 0x40010000, 4);
    fw.add_region(EfiConventionalMemory, 0x40020000, 8, EFI_MEMORY_WB | EFI_MEMORY_SP);
    uint64_t size = 0, key = 0, dsize = 0;
    uint32_t version = 0;
    ASSERT_EQ(fw.get_memory_map(&size, nullptr, &key, &dsize, &version), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 3 * GetParam());
    EXPECT_EQ(dsize, GetParam());
    std::vector<uint8_t> buf(size);
    ASSERT_EQ(fw.get_memory_map(&size, reinterpret_cast<efi_memory_descriptor*>(buf.data()), &key,
                                &dsize, &version),
              EFI_SUCCESS);
    // Descriptors are found by the reported stride and not by the size of the C struct, which is
    // 40 bytes. With a stride of 48 the second one starts at byte 48 and the third at 96, so
    // indexing an array would read the wrong fields.
    const auto* d1 = reinterpret_cast<const efi_memory_descriptor*>(buf.data() + dsize);
    EXPECT_EQ(d1->type, EfiRuntimeServicesData);
    EXPECT_EQ(d1->physical_start, 0x40010000u);
    EXPECT_EQ(d1->number_of_pages, 4u);
    EXPECT_TRUE(d1->attribute & EFI_MEMORY_RUNTIME);
    const auto* d2 = reinterpret_cast<const efi_memory_descriptor*>(buf.data() + 2 * dsize);
    EXPECT_EQ(d2->attribute, EFI_MEMORY_WB | EFI_MEMORY_SP);
    EXPECT_EQ(version, 1u);
    // This firmware is local to the test and not the fixture's, so its ledger has to be checked by
    // hand.
    EXPECT_TRUE(fw.expect_clean());
}

INSTANTIATE_TEST_SUITE_P(sizes, descriptor_size_test, ::testing::Values(40, 48, 64),
                         [](const auto& case_info) { return "stride_" + std::to_string(case_info.param); });

// Each key is compared with the one read just before it, so each step alone must change it. Code
// that keeps a key across any of these calls would be refused at the exit.
TEST_F(fw_test, map_key_changes_on_every_allocation_free_and_table_install) {
    uint64_t key0 = 0, dsize = 0;
    uint32_t version = 0;
    read_map(&key0, &dsize, &version);
    efi_physical_address a = 0;
    ASSERT_EQ(bs()->allocate_pages(AllocateAnyPages, EfiLoaderData, 1, &a), EFI_SUCCESS);
    uint64_t key1 = 0;
    read_map(&key1, &dsize, &version);
    EXPECT_NE(key1, key0);
    void* p = nullptr;
    ASSERT_EQ(bs()->allocate_pool(EfiLoaderData, 8, &p), EFI_SUCCESS);
    uint64_t key2 = 0;
    read_map(&key2, &dsize, &version);
    EXPECT_NE(key2, key1);
    ASSERT_EQ(bs()->install_configuration_table(&TAVRO_EFI_RESERVATION_LIST_GUID, p), EFI_SUCCESS);
    uint64_t key3 = 0;
    read_map(&key3, &dsize, &version);
    EXPECT_NE(key3, key2);
    // The entry goes before its pool is freed. In the opposite order the table would point at
    // freed memory for a moment, which the ledger reports if it is still so when checked.
    ASSERT_EQ(bs()->install_configuration_table(&TAVRO_EFI_RESERVATION_LIST_GUID, nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(bs()->free_pool(p), EFI_SUCCESS);
    ASSERT_EQ(bs()->free_pages(a, 1), EFI_SUCCESS);
    uint64_t key4 = 0;
    read_map(&key4, &dsize, &version);
    EXPECT_NE(key4, key3);
}

TEST_F(fw_test, allocated_pages_are_host_memory_at_their_address) {
    efi_physical_address a = 0x50000000;
    ASSERT_EQ(bs()->allocate_pages(AllocateAddress, EfiLoaderData, 4, &a), EFI_SUCCESS);
    EXPECT_EQ(a, 0x50000000u);
    auto* p = reinterpret_cast<uint8_t*>(a);
    // Writes through the simulated address itself, up to the last of the 16384 bytes, which works
    // only if all four pages are mapped there on the host.
    std::memset(p, 0x5a, 4 * EFI_PAGE_SIZE);
    EXPECT_EQ(p[4 * EFI_PAGE_SIZE - 1], 0x5a);
    // An address in the middle of an allocation is enough; it need not be the start of a page.
    EXPECT_EQ(fw.pages_type(a + 100), EfiLoaderData);
    // The map shows the allocation as its own descriptor.
    const auto map = fw.memory_map();
    EXPECT_TRUE(std::any_of(map.begin(), map.end(), [&](const fwsim::region& r) {
        return r.type == EfiLoaderData && r.start == a && r.pages == 4;
    }));
    EXPECT_EQ(bs()->free_pages(a, 4), EFI_SUCCESS);
    EXPECT_EQ(fw.pages_type(a), std::nullopt);
}

TEST_F(fw_test, allocate_max_address_stays_at_or_below_the_limit) {
    // The limit is the highest address that the last byte may have, here 0x5fffffff. For 16 pages,
    // or 0x10000 bytes, the highest possible start is therefore 0x5fff0000.
    efi_physical_address a = 0x60000000 - 1;
    ASSERT_EQ(bs()->allocate_pages(AllocateMaxAddress, EfiLoaderData, 16, &a), EFI_SUCCESS);
    EXPECT_LE(a + 16 * EFI_PAGE_SIZE - 1, 0x60000000u - 1);
    EXPECT_GE(a, 0x40100000u);
    efi_physical_address low = 0x40000fff;  // below all free memory
    EXPECT_EQ(bs()->allocate_pages(AllocateMaxAddress, EfiLoaderData, 1, &low),
              EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(bs()->free_pages(a, 16), EFI_SUCCESS);
}

// Each request breaks one rule: memory that is not free, a range that is only partly free, an
// unaligned address and a type that cannot be allocated. The first three give EFI_NOT_FOUND, the
// last EFI_INVALID_PARAMETER.
TEST_F(fw_test, allocate_address_outside_free_memory_is_not_found) {
    efi_physical_address a = 0x7c000000;  // runtime code
    EXPECT_EQ(bs()->allocate_pages(AllocateAddress, EfiLoaderData, 1, &a), EFI_NOT_FOUND);
    // The first page ends at 0x7c000000, where the runtime code begins, so one page would fit but
    // two do not.
    a = 0x7bfff000;  // straddles into runtime code
    EXPECT_EQ(bs()->allocate_pages(AllocateAddress, EfiLoaderData, 2, &a), EFI_NOT_FOUND);
    a = 0x50000800;  // not page aligned
    EXPECT_EQ(bs()->allocate_pages(AllocateAddress, EfiLoaderData, 1, &a), EFI_NOT_FOUND);
    a = 0x50000000;
    EXPECT_EQ(bs()->allocate_pages(AllocateAddress, EfiConventionalMemory, 1, &a),
              EFI_INVALID_PARAMETER);
}

TEST_F(fw_test, soft_reserved_memory_is_only_given_by_address) {
    fw.clear_map();
    fw.add_region(EfiConventionalMemory, 0x40000000, 16);
    // EFI_MEMORY_SP marks memory set aside for a special purpose. The type is still conventional,
    // so the allocator has to look at the attribute as well.
    fw.add_region(EfiConventionalMemory, 0x50000000, 16, EFI_MEMORY_WB | EFI_MEMORY_SP);
    efi_physical_address a = 0;
    ASSERT_EQ(bs()->allocate_pages(AllocateAnyPages, EfiLoaderData, 1, &a), EFI_SUCCESS);
    // The result must come from the first region even though the second one, at a higher address,
    // is free too.
    EXPECT_LT(a, 0x50000000u);
    efi_physical_address b = 0x50000000;
    ASSERT_EQ(bs()->allocate_pages(AllocateAddress, EfiLoaderData, 1, &b), EFI_SUCCESS);
    ASSERT_EQ(bs()->free_pages(b, 1), EFI_SUCCESS);
    ASSERT_EQ(bs()->free_pages(a, 1), EFI_SUCCESS);
    // Freed memory merges back into the region it came from.
    EXPECT_EQ(fw.memory_map().size(), 2u);
}

TEST_F(fw_test, partial_free_keeps_the_rest_allocated) {
    efi_physical_address a = 0x50000000;
    ASSERT_EQ(bs()->allocate_pages(AllocateAddress, EfiLoaderCode, 8, &a), EFI_SUCCESS);
    // Frees pages 2 and 3 of the eight, which leaves pages 0 to 1 and 4 to 7 as two separate
    // allocations.
    ASSERT_EQ(bs()->free_pages(a + 2 * EFI_PAGE_SIZE, 2), EFI_SUCCESS);
    EXPECT_EQ(fw.pages_type(a), EfiLoaderCode);
    EXPECT_EQ(fw.pages_type(a + 2 * EFI_PAGE_SIZE), std::nullopt);
    EXPECT_EQ(fw.pages_type(a + 4 * EFI_PAGE_SIZE), EfiLoaderCode);
    // The remaining pieces of two and four pages are freed on their own; together with the first
    // two that accounts for all eight pages.
    ASSERT_EQ(bs()->free_pages(a, 2), EFI_SUCCESS);
    ASSERT_EQ(bs()->free_pages(a + 4 * EFI_PAGE_SIZE, 4), EFI_SUCCESS);
}

TEST_F(fw_test, map_grows_when_the_test_says) {
    uint64_t size = 0, key = 0, dsize = 0;
    uint32_t version = 0;
    ASSERT_EQ(bs()->get_memory_map(&size, nullptr, &key, &dsize, &version), EFI_BUFFER_TOO_SMALL);
    // Between the size probe and the read the map grows by three descriptors.
    fw.before_call("GetMemoryMap", 2, [&] { fw.grow_map(3); });
    // The buffer has the size from the probe, which is three descriptors too small by the time of
    // the second call.
    std::vector<uint8_t> buf(size);
    uint64_t probed = size;
    EXPECT_EQ(bs()->get_memory_map(&size, reinterpret_cast<efi_memory_descriptor*>(buf.data()),
                                   &key, &dsize, &version),
              EFI_BUFFER_TOO_SMALL);
    // A failed read reports the size needed now and not the one probed before. A caller therefore
    // has to repeat the pair of calls or add room in advance.
    EXPECT_EQ(size, probed + 3 * dsize);
}

// ---- Pools -------------------------------------------------------------------------

TEST_F(fw_test, pools_record_their_type) {
    // The pool type is kept with each allocation, so tests can check that a table went into memory
    // of the kind they expect.
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(bs()->allocate_pool(EfiACPIReclaimMemory, 64, &a), EFI_SUCCESS);
    ASSERT_EQ(bs()->allocate_pool(EfiLoaderData, 16, &b), EFI_SUCCESS);
    EXPECT_EQ(fw.pool_type(a), EfiACPIReclaimMemory);
    EXPECT_EQ(fw.pool_type(b), EfiLoaderData);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    // Fills the pool before it is freed, since freed_pools keeps the bytes as they were at that
    // moment. The same record lets a test check that secret data was wiped before the free.
    std::memset(a, 0, 64);
    ASSERT_EQ(bs()->free_pool(a), EFI_SUCCESS);
    ASSERT_EQ(bs()->free_pool(b), EFI_SUCCESS);
    ASSERT_EQ(fw.freed_pools().size(), 2u);
    EXPECT_EQ(fw.freed_pools()[0].bytes, std::vector<uint8_t>(64, 0));
    // Conventional memory is the type of free memory and cannot be requested as the type of an
    // allocation.
    EXPECT_EQ(bs()->allocate_pool(EfiConventionalMemory, 8, &a), EFI_INVALID_PARAMETER);
}

// ---- Configuration tables -------------------------------------------------------------

TEST_F(fw_test, configuration_tables_add_replace_remove) {
    // The addresses of two locals serve as tables. The firmware stores just the pointer, so their
    // contents play no part.
    int x = 1, y = 2;
    auto* st = fw.system_table();
    ASSERT_EQ(bs()->install_configuration_table(&EFI_DTB_TABLE_GUID, &x), EFI_SUCCESS);
    ASSERT_EQ(bs()->install_configuration_table(&EFI_RT_PROPERTIES_TABLE_GUID, &y), EFI_SUCCESS);
    ASSERT_EQ(st->number_of_table_entries, 2u);
    EXPECT_TRUE(efi_guid_equal(st->configuration_table[0].vendor_guid, EFI_DTB_TABLE_GUID));
    EXPECT_EQ(st->configuration_table[1].vendor_table, &y);
    // A GUID that is already present gets its pointer replaced in the same slot, so the count
    // stays 2.
    ASSERT_EQ(bs()->install_configuration_table(&EFI_DTB_TABLE_GUID, &y), EFI_SUCCESS);
    EXPECT_EQ(st->number_of_table_entries, 2u);
    EXPECT_EQ(st->configuration_table[0].vendor_table, &y);
    // A null table removes the entry, and the one after it moves down to index 0. An index or a
    // count kept from before the removal is no longer valid.
    ASSERT_EQ(bs()->install_configuration_table(&EFI_DTB_TABLE_GUID, nullptr), EFI_SUCCESS);
    ASSERT_EQ(st->number_of_table_entries, 1u);
    EXPECT_TRUE(efi_guid_equal(st->configuration_table[0].vendor_guid, EFI_RT_PROPERTIES_TABLE_GUID));
    EXPECT_EQ(bs()->install_configuration_table(&EFI_DTB_TABLE_GUID, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(bs()->install_configuration_table(nullptr, &x), EFI_INVALID_PARAMETER);
}

// ---- Variables -------------------------------------------------------------------------

TEST_F(fw_test, empty_variable_reads_as_zero_bytes) {
    constexpr uint32_t attrs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
    // The variable exists but has no data, which must not be confused with a missing one, for
    // which the status would be EFI_NOT_FOUND.
    fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, attrs, {});
    uint64_t size = 0;
    uint32_t got_attrs = 0;
    uint8_t buf[4] = {9, 9, 9, 9};
    // A buffer size of 0 is enough for zero bytes, so the call succeeds at once instead of
    // returning EFI_BUFFER_TOO_SMALL.
    ASSERT_EQ(rt()->get_variable(u"SetupMode", &EFI_GLOBAL_VARIABLE, &got_attrs, &size, buf),
              EFI_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(got_attrs, attrs);
    // With four bytes offered, the call has to lower the size to 0, and the buffer keeps its 9s.
    size = sizeof buf;
    ASSERT_EQ(rt()->get_variable(u"SetupMode", &EFI_GLOBAL_VARIABLE, nullptr, &size, buf),
              EFI_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buf[0], 9) << "nothing written";
}

TEST_F(fw_test, variables_size_probe_read_and_delete) {
    constexpr uint32_t attrs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
    fw.set_variable(u"RandomSeed", TAVRO_EFI_ENTROPY_SEED_GUID, attrs, {1, 2, 3, 4, 5});
    uint64_t size = 0;
    uint32_t got_attrs = 0;
    // The probe reports the needed size of 5 without touching the null buffer.
    EXPECT_EQ(rt()->get_variable(u"RandomSeed", &TAVRO_EFI_ENTROPY_SEED_GUID, &got_attrs, &size,
                                 nullptr),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 5u);
    uint8_t buf[8] = {};
    ASSERT_EQ(rt()->get_variable(u"RandomSeed", &TAVRO_EFI_ENTROPY_SEED_GUID, &got_attrs, &size, buf),
              EFI_SUCCESS);
    EXPECT_EQ(got_attrs, attrs);
    EXPECT_EQ(buf[4], 5);
    // A variable is identified by name and GUID together, so the same name under another GUID is
    // not found.
    EXPECT_EQ(rt()->get_variable(u"RandomSeed", &EFI_GLOBAL_VARIABLE, nullptr, &size, buf),
              EFI_NOT_FOUND);
    // Zero attributes with zero bytes delete the variable. A second deletion finds nothing and
    // returns EFI_NOT_FOUND.
    ASSERT_EQ(rt()->set_variable(u"RandomSeed", &TAVRO_EFI_ENTROPY_SEED_GUID, 0, 0, nullptr),
              EFI_SUCCESS);
    EXPECT_EQ(fw.find_variable(u"RandomSeed", TAVRO_EFI_ENTROPY_SEED_GUID), nullptr);
    EXPECT_EQ(rt()->set_variable(u"RandomSeed", &TAVRO_EFI_ENTROPY_SEED_GUID, 0, 0, nullptr),
              EFI_NOT_FOUND);
    const uint8_t one = 1;
    ASSERT_EQ(rt()->set_variable(u"MemoryOverwriteRequestControl", &MEMORY_ONLY_RESET_CONTROL_GUID,
                                 attrs | EFI_VARIABLE_RUNTIME_ACCESS, 1, &one),
              EFI_SUCCESS);
    // The three recorded calls are the deletion, the refused second deletion and this write. The
    // set_variable call on fw that prepared the test is not among them.
    ASSERT_EQ(fw.set_variable_calls().size(), 3u);
    EXPECT_EQ(fw.set_variable_calls()[2].data, std::vector<uint8_t>{1});
    EXPECT_EQ(fw.find_variable(u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID)
                  ->attributes,
              attrs | EFI_VARIABLE_RUNTIME_ACCESS);
}

// ---- Console ---------------------------------------------------------------------------

TEST_F(fw_test, con_out_keeps_each_output_string_call) {
    auto* out = fw.system_table()->con_out;
    ASSERT_EQ(out->output_string(out, u"EFI stub: one\r\n"), EFI_SUCCESS);
    ASSERT_EQ(out->output_string(out, u"\u00e9\r\n"), EFI_SUCCESS);
    ASSERT_EQ(fw.con_out().size(), 2u);
    // Each call is kept as its own string, so a test can tell one long message from several short
    // ones, while con_out_text joins them. There U+00E9 becomes the two UTF-8 bytes c3 a9.
    EXPECT_EQ(fw.con_out()[0], u"EFI stub: one\r\n");
    EXPECT_EQ(fw.con_out_text(), "EFI stub: one\r\n\xc3\xa9\r\n");
    fw.fail("ConOut.OutputString", 3, EFI_DEVICE_ERROR);
    EXPECT_EQ(out->output_string(out, u"lost"), EFI_DEVICE_ERROR);
    // The failed call is counted for injection, but its text is not kept.
    EXPECT_EQ(fw.con_out().size(), 2u);
}

// ---- Events and the virtual clock --------------------------------------------------------

TEST_F(fw_test, timer_and_key_events_on_the_virtual_clock) {
    efi_event timer = nullptr;
    ASSERT_EQ(bs()->create_event(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
    // Timer values are in units of 100 ns, so 10,000,000 is one second; the key below arrives at
    // half of that.
    ASSERT_EQ(bs()->set_timer(timer, TimerRelative, 10'000'000), EFI_SUCCESS);  // 1 s
    efi_input_key k = {0, u'y'};
    fw.push_key(k, 5'000'000);
    efi_event events[2] = {fw.system_table()->con_in->wait_for_key, timer};
    uint64_t index = 9;
    // The wait does not take real time: it moves the clock to the earliest pending event, here the
    // key at 5,000,000, and returns its index in the array.
    ASSERT_EQ(bs()->wait_for_event(2, events, &index), EFI_SUCCESS);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(fw.now(), 5'000'000u);
    efi_input_key got{};
    auto* in = fw.system_table()->con_in;
    ASSERT_EQ(in->read_key_stroke(in, &got), EFI_SUCCESS);
    EXPECT_EQ(got.unicode_char, u'y');
    // Reading the key removed it, so the next wait goes on to the timer at 10,000,000.
    EXPECT_EQ(in->read_key_stroke(in, &got), EFI_NOT_READY);
    ASSERT_EQ(bs()->wait_for_event(2, events, &index), EFI_SUCCESS);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(fw.now(), 10'000'000u);
    // Stall counts in microseconds: 100 of them are 1000 clock units, which gives 10,001,000.
    ASSERT_EQ(bs()->stall(100), EFI_SUCCESS);
    EXPECT_EQ(fw.now(), 10'001'000u);
    ASSERT_EQ(bs()->close_event(timer), EFI_SUCCESS);
}

TEST_F(fw_test, waiting_with_nothing_pending_is_a_violation) {
    efi_event timer = nullptr;
    // The timer is created but never set, so nothing could ever signal it. The simulation answers
    // with an error and a violation where real firmware would hang.
    ASSERT_EQ(bs()->create_event(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
    uint64_t index = 0;
    EXPECT_EQ(bs()->wait_for_event(1, &timer, &index), EFI_DEVICE_ERROR);
    ASSERT_EQ(bs()->close_event(timer), EFI_SUCCESS);
    EXPECT_TRUE(contains(take_report(), "wait forever"));
}

// ---- Handles and protocols ------------------------------------------------------------------

TEST_F(fw_test, locate_handle_buffer_allocates_from_the_pool) {
    // The two integers stand for protocol interfaces, as just their addresses are compared.
    int gop1 = 0, gop2 = 0;
    efi_handle h1 = fw.create_handle();
    efi_handle h2 = fw.create_handle();
    fw.install(h1, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop1);
    fw.install(h2, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop2);
    uint64_t n = 0;
    efi_handle* handles = nullptr;
    ASSERT_EQ(bs()->locate_handle_buffer(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &n,
                                         &handles),
              EFI_SUCCESS);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(handles[0], h1);
    EXPECT_EQ(handles[1], h2);
    // The handle array comes from the pool and belongs to the caller, who has to free it, as
    // happens below.
    EXPECT_EQ(fw.live_pools(), 1u);
    void* iface = nullptr;
    ASSERT_EQ(bs()->handle_protocol(handles[1], &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &iface),
              EFI_SUCCESS);
    EXPECT_EQ(iface, &gop2);
    // The handle exists but lacks this protocol, which gives EFI_UNSUPPORTED. Searching all
    // handles in vain gives EFI_NOT_FOUND instead, so callers must tell the two apart.
    EXPECT_EQ(bs()->handle_protocol(handles[1], &EFI_PCI_IO_PROTOCOL_GUID, &iface), EFI_UNSUPPORTED);
    ASSERT_EQ(bs()->free_pool(handles), EFI_SUCCESS);
    EXPECT_EQ(bs()->locate_handle_buffer(ByProtocol, &EFI_RNG_PROTOCOL_GUID, nullptr, &n, &handles),
              EFI_NOT_FOUND);
    ASSERT_EQ(bs()->locate_protocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &iface),
              EFI_SUCCESS);
    // With several handles carrying the protocol, the first one installed is returned.
    EXPECT_EQ(iface, &gop1);
    EXPECT_EQ(bs()->locate_protocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &iface), EFI_NOT_FOUND);
}

// A vendor-media node followed by an end node, or by a file-path node.
struct vendor_path {
    // A path is walked by adding each node's length field, so the end node must follow directly
    // after the 20 bytes of the vendor node.
    efi_vendor_device_path vendor;
    efi_device_path_protocol end;
};

TEST_F(fw_test, locate_device_path_takes_the_longest_prefix_and_returns_the_rest) {
    vendor_path initrd = {{{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {20, 0}}, TAVRO_EFI_INITRD_MEDIA_GUID},
                          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
    efi_device_path_protocol end_only = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    int lf2 = 0, other = 0;
    efi_handle root = fw.create_handle();  // empty path: prefix of everything
    fw.install(root, EFI_DEVICE_PATH_PROTOCOL_GUID, &end_only);
    fw.install(root, EFI_LOAD_FILE2_PROTOCOL_GUID, &other);
    efi_handle provider = fw.create_handle();
    fw.install(provider, EFI_DEVICE_PATH_PROTOCOL_GUID, &initrd);
    fw.install(provider, EFI_LOAD_FILE2_PROTOCOL_GUID, &lf2);
    // The query is a copy, so a match has to come from the bytes of the path and not from its
    // address.
    vendor_path query = initrd;
    auto* dp = &query.vendor.header;
    efi_handle found = nullptr;
    // Both handles match: the root with an empty prefix and the provider with 20 bytes. The longer
    // one wins, and dp moves past the matched part to the end node of the query.
    ASSERT_EQ(bs()->locate_device_path(&EFI_LOAD_FILE2_PROTOCOL_GUID, &dp, &found), EFI_SUCCESS);
    EXPECT_EQ(found, provider);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(dp), reinterpret_cast<uint8_t*>(&query.end));
    // The empty path of the root would match the changed query as well, so it has to go before a
    // search can fail.
    fw.uninstall(root, EFI_LOAD_FILE2_PROTOCOL_GUID);
    query.vendor.vendor_guid.data1 ^= 1;  // another vendor: no provider matches
    dp = &query.vendor.header;
    EXPECT_EQ(bs()->locate_device_path(&EFI_LOAD_FILE2_PROTOCOL_GUID, &dp, &found), EFI_NOT_FOUND);
}

TEST_F(fw_test, disconnect_controller_is_recorded) {
    efi_handle h = fw.create_handle();
    ASSERT_EQ(bs()->disconnect_controller(h, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(fw.disconnects().size(), 1u);
    EXPECT_EQ(fw.disconnects()[0].controller, h);
    // Calls are counted from the start of the firmware's life, so the earlier successful call was
    // number 1 and the next is number 2.
    fw.fail("DisconnectController", 2, EFI_DEVICE_ERROR);
    EXPECT_EQ(bs()->disconnect_controller(h, nullptr, nullptr), EFI_DEVICE_ERROR);
}

// ---- Failure injection -----------------------------------------------------------------------

TEST_F(fw_test, fail_hits_exactly_the_nth_call_of_a_kind) {
    // The failure hits the second call alone: the first and the third succeed, which leaves two
    // live pools.
    fw.fail("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    ASSERT_EQ(bs()->allocate_pool(EfiLoaderData, 8, &a), EFI_SUCCESS);
    EXPECT_EQ(bs()->allocate_pool(EfiLoaderData, 8, &b), EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(bs()->allocate_pool(EfiLoaderData, 8, &c), EFI_SUCCESS);
    EXPECT_EQ(fw.live_pools(), 2u);
    // Unlike fail, fail_from also covers the calls after the given one, so both attempts to free c
    // are refused. Refused calls are counted too, which gives three FreePool calls.
    fw.fail_from("FreePool", 2, EFI_INVALID_PARAMETER);
    ASSERT_EQ(bs()->free_pool(a), EFI_SUCCESS);
    EXPECT_EQ(bs()->free_pool(c), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs()->free_pool(c), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw.calls("AllocatePool"), 3u);
    EXPECT_EQ(fw.calls("FreePool"), 3u);
    // The pool c could not be freed through the service, so it is released here to keep it from
    // being reported as a leak.
    fw.release_all();
}

TEST_F(fw_test, protocol_simulations_share_the_injection_hook) {
    // No service is called here: enter counts and logs a call by name and returns the status to
    // use. Protocol simulations thus get the same numbering and failures as the built-in services.
    fw.fail("Rng.GetRNG", 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(fw.enter("Rng.GetRNG"), EFI_DEVICE_ERROR);
    EXPECT_EQ(fw.enter("Rng.GetRNG"), EFI_SUCCESS);
    EXPECT_EQ(fw.call_log().back(), "Rng.GetRNG");
}

TEST_F(fw_test, fault_points_enumerate_the_calls_that_can_fail) {
    void* p = nullptr;
    ASSERT_EQ(bs()->allocate_pool(EfiLoaderData, 4, &p), EFI_SUCCESS);
    // SetMem returns no status and cannot be made to fail, so it is missing from the fault points
    // below.
    bs()->set_mem(p, 4, 0);
    ASSERT_EQ(bs()->free_pool(p), EFI_SUCCESS);
    const auto points = fw.fault_points();
    ASSERT_EQ(points.size(), 2u);
    // A fault point is the name of the call and its number among calls of that name, starting at
    // 1. That is the pair that fail expects.
    EXPECT_EQ(points[0], std::make_pair(std::string("AllocatePool"), uint64_t{1}));
    EXPECT_EQ(points[1], std::make_pair(std::string("FreePool"), uint64_t{1}));
}

// ---- Exit from boot services -------------------------------------------------------------------

TEST_F(fw_test, exit_with_a_stale_key_is_refused) {
    uint64_t key = 0, dsize = 0;
    uint32_t version = 0;
    read_map(&key, &dsize, &version);
    void* p = nullptr;
    ASSERT_EQ(bs()->allocate_pool(EfiLoaderData, 4, &p), EFI_SUCCESS);  // the key goes stale
    // The key no longer belongs to the current map. The refusal leaves the boot services in place,
    // so the caller can still free memory, read the map again and retry.
    EXPECT_EQ(bs()->exit_boot_services(fw.image_handle(), key), EFI_INVALID_PARAMETER);
    EXPECT_FALSE(fw.boot_services_exited());
    ASSERT_EQ(bs()->free_pool(p), EFI_SUCCESS);
}

TEST_F(fw_test, scripted_stale_answers_then_success_clears_boot_services) {
    // The next two exits are refused even with a current key, as if the map had changed meanwhile.
    // The loop therefore succeeds on its third try.
    fw.exit_stale(2);
    uint64_t key = 0, dsize = 0;
    uint32_t version = 0;
    int tries = 0;
    efi_status status;
    do {
        read_map(&key, &dsize, &version);
        status = bs()->exit_boot_services(fw.image_handle(), key);
        // The cap of five tries keeps the test from running forever if the exit is never accepted.
        ++tries;
    } while (status == EFI_INVALID_PARAMETER && tries < 5);
    ASSERT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(tries, 3);
    auto* st = fw.system_table();
    // A successful exit clears the pointers to boot services and console in the system table.
    // Runtime services stay, as they remain usable after the exit.
    EXPECT_EQ(st->boot_services, nullptr);
    EXPECT_EQ(st->con_out, nullptr);
    EXPECT_EQ(st->con_in, nullptr);
    EXPECT_EQ(st->console_out_handle, nullptr);
    EXPECT_EQ(st->console_in_handle, nullptr);
    EXPECT_NE(st->runtime_services, nullptr);
    EXPECT_TRUE(fw.boot_services_exited());
}

TEST_F(fw_test, exit_can_fail_with_another_status) {
    fw.fail("ExitBootServices", 1, EFI_DEVICE_ERROR);
    uint64_t key = 0, dsize = 0;
    uint32_t version = 0;
    read_map(&key, &dsize, &version);
    EXPECT_EQ(bs()->exit_boot_services(fw.image_handle(), key), EFI_DEVICE_ERROR);
    // After a failed exit the boot services are still there, and the caller can use them to report
    // the error.
    EXPECT_NE(fw.system_table()->boot_services, nullptr);
}

TEST_F(fw_test, boot_service_after_exit_fails_the_test) {
    // The pointer is saved now because the exit clears the one in the system table; calling bs()
    // afterwards would give null.
    efi_boot_services* kept = bs();
    uint64_t key = 0, dsize = 0;
    uint32_t version = 0;
    read_map(&key, &dsize, &version);
    ASSERT_EQ(kept->exit_boot_services(fw.image_handle(), key), EFI_SUCCESS);
    void* p = nullptr;
    (void)kept->allocate_pool(EfiLoaderData, 4, &p);
    // CopyMem returns nothing, so the violation in the ledger is the one sign that it was called
    // too late.
    kept->copy_mem(&key, &dsize, sizeof key);
    // Releasing first leaves just the recorded violations in the report, without any leaks.
    fw.release_all();
    const auto report = take_report();
    EXPECT_TRUE(contains(report, "AllocatePool called after ExitBootServices"));
    EXPECT_TRUE(contains(report, "CopyMem called after ExitBootServices"));
}

TEST_F(fw_test, only_map_reads_and_copies_between_keyed_map_and_exit) {
    uint64_t key = 0, dsize = 0;
    uint32_t version = 0;
    read_map(&key, &dsize, &version);
    uint64_t scratch = 0;
    // Copying and filling memory do not change the map, so they are allowed between reading it and
    // the exit.
    bs()->copy_mem(&scratch, &key, sizeof key);
    bs()->set_mem(&scratch, sizeof scratch, 0);
    auto* out = fw.system_table()->con_out;
    // The message is printed and the exit below succeeds as well, but the ledger records the call,
    // since console output on real firmware may allocate memory and make the key stale.
    ASSERT_EQ(out->output_string(out, u"late message\r\n"), EFI_SUCCESS);
    ASSERT_EQ(bs()->exit_boot_services(fw.image_handle(), key), EFI_SUCCESS);
    const auto report = take_report();
    // A single entry shows that CopyMem and SetMem were not recorded along with the console call.
    ASSERT_EQ(report.size(), 1u);
    EXPECT_TRUE(contains(report, "ConOut.OutputString called between GetMemoryMap and ExitBootServices"));
}

TEST_F(fw_test, variables_without_runtime_access_vanish_after_exit) {
    fw.set_variable(u"BootOnly", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
    fw.set_variable(u"Both", EFI_GLOBAL_VARIABLE,
                    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, {2});
    uint64_t key = 0, dsize = 0;
    uint32_t version = 0;
    read_map(&key, &dsize, &version);
    ASSERT_EQ(bs()->exit_boot_services(fw.image_handle(), key), EFI_SUCCESS);
    uint8_t b = 0;
    uint64_t size = 1;
    // After the exit a variable without EFI_VARIABLE_RUNTIME_ACCESS is treated as missing,
    // although it was set before.
    EXPECT_EQ(rt()->get_variable(u"BootOnly", &EFI_GLOBAL_VARIABLE, nullptr, &size, &b), EFI_NOT_FOUND);
    EXPECT_EQ(rt()->get_variable(u"Both", &EFI_GLOBAL_VARIABLE, nullptr, &size, &b), EFI_SUCCESS);
    EXPECT_EQ(b, 2);
}

TEST_F(fw_test, set_virtual_address_map_is_recorded) {
    uint64_t key = 0, dsize = 0;
    uint32_t version = 0;
    auto map = read_map(&key, &dsize, &version);
    // Before the exit the firmware is not at runtime.
    EXPECT_EQ(rt()->set_virtual_address_map(map.size(), dsize, version,
                                            reinterpret_cast<efi_memory_descriptor*>(map.data())),
              EFI_UNSUPPORTED);
    // Reads the map again, so that GetMemoryMap is the last boot service called before the exit
    // and the key is fresh.
    read_map(&key, &dsize, &version);
    ASSERT_EQ(bs()->exit_boot_services(fw.image_handle(), key), EFI_SUCCESS);
    auto* d = reinterpret_cast<efi_memory_descriptor*>(map.data());
    d->virtual_start = 0xffff000012340000ull;
    // The call refused before the exit was number 1, so the failure strikes the first call made at
    // runtime.
    fw.fail("SetVirtualAddressMap", 2, EFI_NO_MAPPING);
    EXPECT_EQ(rt()->set_virtual_address_map(dsize, dsize, version, d), EFI_NO_MAPPING);
    // The failed attempt does not use up the one permitted change, so this call succeeds. After it
    // the map is fixed, and a further call returns EFI_UNSUPPORTED.
    EXPECT_EQ(rt()->set_virtual_address_map(dsize, dsize, version, d), EFI_SUCCESS);
    EXPECT_EQ(rt()->set_virtual_address_map(dsize, dsize, version, d), EFI_UNSUPPORTED);
    ASSERT_EQ(fw.virtual_map_calls().size(), 4u);
    // All four calls are recorded, refused ones included, so index 2 is the one that succeeded.
    const auto& call = fw.virtual_map_calls()[2];
    EXPECT_EQ(call.descriptor_size, dsize);
    EXPECT_EQ(call.descriptor_version, version);
    // Passing dsize as the size of the whole map hands over exactly one descriptor.
    ASSERT_EQ(call.count(), 1u);
    EXPECT_EQ(call.descriptor(0).virtual_start, 0xffff000012340000ull);
}

// ---- Ledger --------------------------------------------------------------------------------------

TEST_F(fw_test, ledger_catches_a_leak) {
    void* p = nullptr;
    efi_physical_address a = 0;
    efi_event e = nullptr;
    ASSERT_EQ(bs()->allocate_pool(EfiLoaderData, 32, &p), EFI_SUCCESS);
    ASSERT_EQ(bs()->allocate_pages(AllocateAnyPages, EfiLoaderData, 2, &a), EFI_SUCCESS);
    ASSERT_EQ(bs()->create_event(EVT_TIMER, 0, nullptr, nullptr, &e), EFI_SUCCESS);
    // Files and other objects that are not firmware memory are tracked by a kind and an address;
    // the address serves just as a key here.
    fw.ledger_acquire("File", &a);
    // Asking for the report changes nothing, so the resources are still live and can be returned
    // properly below, which keeps the fixture's final check quiet.
    const auto report = fw.ledger_report();
    EXPECT_TRUE(contains(report, "leaked pool"));
    EXPECT_TRUE(contains(report, "leaked pages"));
    EXPECT_TRUE(contains(report, "leaked event"));
    EXPECT_TRUE(contains(report, "leaked File"));
    EXPECT_EQ(report.size(), 4u);
    ASSERT_EQ(bs()->close_event(e), EFI_SUCCESS);
    fw.ledger_release("File", &a);
    ASSERT_EQ(bs()->free_pages(a, 2), EFI_SUCCESS);
    ASSERT_EQ(bs()->free_pool(p), EFI_SUCCESS);
}

TEST_F(fw_test, ledger_catches_double_and_foreign_frees) {
    void* p = nullptr;
    ASSERT_EQ(bs()->allocate_pool(EfiLoaderData, 32, &p), EFI_SUCCESS);
    ASSERT_EQ(bs()->free_pool(p), EFI_SUCCESS);
    EXPECT_EQ(bs()->free_pool(p), EFI_INVALID_PARAMETER);
    int local = 0;
    // A pointer that never came from the pool gets the same status as a double free, but a line of
    // its own in the report.
    EXPECT_EQ(bs()->free_pool(&local), EFI_INVALID_PARAMETER);
    efi_physical_address a = 0;
    ASSERT_EQ(bs()->allocate_pages(AllocateAnyPages, EfiLoaderData, 1, &a), EFI_SUCCESS);
    ASSERT_EQ(bs()->free_pages(a, 1), EFI_SUCCESS);
    EXPECT_EQ(bs()->free_pages(a, 1), EFI_NOT_FOUND);
    EXPECT_EQ(bs()->free_pages(0x60000000, 1), EFI_NOT_FOUND);
    // Releasing an object that was never acquired has no status to return, so it appears in the
    // report alone.
    fw.ledger_release("File", &local);
    const auto report = take_report();
    EXPECT_TRUE(contains(report, "freed twice"));
    EXPECT_TRUE(contains(report, "FreePool of"));
    EXPECT_TRUE(contains(report, "pages at"));
    EXPECT_TRUE(contains(report, "FreePages of 0x60000000"));
    EXPECT_TRUE(contains(report, "File"));
    // One line for each wrong release: two for pools, two for pages and one for the file.
    EXPECT_EQ(report.size(), 5u);
}

TEST_F(fw_test, ledger_catches_a_table_pointing_at_freed_memory) {
    void* p = nullptr;
    ASSERT_EQ(bs()->allocate_pool(EfiACPIReclaimMemory, 64, &p), EFI_SUCCESS);
    ASSERT_EQ(bs()->install_configuration_table(&TAVRO_EFI_FRAMEBUFFER_INFO_GUID, p), EFI_SUCCESS);
    ASSERT_EQ(bs()->free_pool(p), EFI_SUCCESS);  // freed before the entry was removed
    const auto report = fw.ledger_report();
    ASSERT_EQ(report.size(), 1u);
    // The finding names the table by its GUID in registry form. It is worked out anew for each
    // report, so it goes away once the entry is removed.
    EXPECT_TRUE(contains(report, "e03fc20a-85dc-406e-b90e-4ab502371d95 points at freed memory"));
    // Removing the entry (the right order, too late) clears the finding.
    ASSERT_EQ(bs()->install_configuration_table(&TAVRO_EFI_FRAMEBUFFER_INFO_GUID, nullptr),
              EFI_SUCCESS);
}

TEST_F(fw_test, ledger_accepts_what_a_scenario_declares_left_behind) {
    void* table = nullptr;
    void* kept = nullptr;
    efi_physical_address kernel = 0;
    ASSERT_EQ(bs()->allocate_pool(EfiACPIReclaimMemory, 16, &table), EFI_SUCCESS);
    ASSERT_EQ(bs()->install_configuration_table(&TAVRO_EFI_ENTROPY_SEED_GUID, table), EFI_SUCCESS);
    ASSERT_EQ(bs()->allocate_pool(EfiLoaderData, 16, &kept), EFI_SUCCESS);
    ASSERT_EQ(bs()->allocate_pages(AllocateAnyPages, EfiLoaderCode, 4, &kernel), EFI_SUCCESS);
    // Three things count as leaked: the pool behind the table, the second pool and the pages. Each
    // of the declarations below covers one of them.
    EXPECT_EQ(fw.ledger_report().size(), 3u);
    // Exempts memory that an installed table points to. The next two calls exempt one pool by its
    // address and allocations by their memory type.
    fw.leave_tables();
    fw.leave_pool(kept);
    fw.leave_type(EfiLoaderCode);
    EXPECT_TRUE(fw.ledger_report().empty());
}

}  // namespace

// ---- Nesting, test-side allocations, fault sweep ---------------------------------------------

namespace {

// A scenario in the style of the boot stub: allocate a record, install it,
// undo in reverse order when a step fails.
efi_status install_record() {
    // Taken from the global stub state, so the scenario runs against whichever firmware that state
    // points to.
    efi_boot_services* bs = stub_state.system_table->boot_services;
    void* record = nullptr;
    efi_status status = bs->allocate_pool(EfiLoaderData, 16, &record);
    if (efi_is_error(status)) return status;
    status = bs->install_configuration_table(&TAVRO_EFI_RESERVATION_LIST_GUID, record);
    // The record is not reachable through a table when the install fails, so it must be freed
    // here. On success the pool stays allocated and the table entry refers to it.
    if (efi_is_error(status)) {
        (void)bs->free_pool(record);
        return status;
    }
    return EFI_SUCCESS;
}

// The same with the fault the ledger must catch: the pool leaks when the
// install fails.
efi_status install_record_leaky() {
    efi_boot_services* bs = stub_state.system_table->boot_services;
    void* record = nullptr;
    efi_status status = bs->allocate_pool(EfiLoaderData, 16, &record);
    if (efi_is_error(status)) return status;
    // On failure the local pointer is the last reference to the pool and is lost with this return.
    return bs->install_configuration_table(&TAVRO_EFI_RESERVATION_LIST_GUID, record);
}

}  // namespace

TEST_F(fw_test, a_nested_firmware_is_current_until_it_goes) {
    {
        firmware inner;
        // The newest firmware is the current one. When it is destroyed the outer one takes over
        // again, so tests can create their own inside a fixture.
        EXPECT_EQ(firmware::current(), &inner);
        (void)inner.make_pool(EfiLoaderData, 8);  // released with it
    }
    EXPECT_EQ(firmware::current(), &fw);
}

TEST_F(fw_test, test_side_allocations_are_on_the_ledger_only) {
    // Memory made by the test itself must be freed like any other, but it is not logged as a call.
    // It therefore does not shift the numbers used for failure injection.
    void* previous = fw.make_pool(EfiACPIReclaimMemory, 20);
    ASSERT_NE(previous, nullptr);
    const uint64_t pages = fw.make_pages(EfiLoaderData, 2, 0x50000000);
    EXPECT_EQ(pages, 0x50000000u);
    EXPECT_TRUE(fw.call_log().empty());
    ASSERT_EQ(bs()->free_pool(previous), EFI_SUCCESS);
    ASSERT_EQ(bs()->free_pages(pages, 2), EFI_SUCCESS);
}

TEST(fwsim_unbacked, pages_anywhere_when_memory_is_not_backed) {
    fwsim::options opts;
    opts.default_layout = false;
    // Without host memory behind them the pages exist on the ledger alone, so the test must not
    // read or write at their address.
    opts.back_memory = false;
    firmware fw(opts);
    fw.add_region(EfiConventionalMemory, 0x880000000ull, 0x10000);  // not host-mappable under ASan
    efi_physical_address a = 0x880000000ull;
    ASSERT_EQ(fw.allocate_pages(AllocateAddress, EfiLoaderCode, 16, &a), EFI_SUCCESS);
    ASSERT_EQ(fw.free_pages(a, 16), EFI_SUCCESS);
    EXPECT_TRUE(fw.expect_clean());
}

TEST(fwsim_sweep, sweep_fails_each_call_and_checks_the_ledger) {
    std::vector<std::string> failed;
    fwsim::sweep_scenario s;
    s.run = install_record;
    // A point with an empty kind is the run without a fault. The other runs get the status
    // EFI_DEVICE_ERROR from the failing call, and install_record must hand it on unchanged.
    s.check = [&](firmware& fw, const fwsim::fault_point& point, efi_status status) {
        if (point.kind.empty()) {
            EXPECT_EQ(status, EFI_SUCCESS);
        } else {
            EXPECT_EQ(status, EFI_DEVICE_ERROR);
            failed.push_back(point.kind);
        }
        // A run that succeeds leaves the record installed on purpose, which would otherwise be
        // reported as a leaked pool.
        fw.leave_tables();
    };
    // The scenario makes two calls that can fail. FreePool is not among them, because it is called
    // just when the install has failed.
    EXPECT_EQ(fwsim::fault_sweep(s), 2u);
    EXPECT_EQ(failed, (std::vector<std::string>{"AllocatePool", "InstallConfigurationTable"}));
}

TEST(fwsim_sweep, sweep_finds_a_leak_on_a_failure_path) {
    fwsim::sweep_scenario s;
    s.run = install_record_leaky;
    s.check = [](firmware& fw, const fwsim::fault_point& point, efi_status) {
        fw.leave_tables();
        if (point.kind == "InstallConfigurationTable") {
            EXPECT_TRUE(contains(fw.ledger_report(), "leaked pool"));
            // The leak has been confirmed, so it is removed before the sweep checks the ledger and
            // fails the test.
            fw.release_all();  // seen; keep this self-test green
        }
    };
    fwsim::fault_sweep(s);
}

TEST_F(fw_test, an_unsimulated_service_is_a_violation) {
    efi_handle image = nullptr;
    // The service returns a status and does not crash, and the violation makes sure that code
    // relying on it is noticed.
    EXPECT_EQ(bs()->load_image(0, fw.image_handle(), nullptr, nullptr, 0, &image), EFI_UNSUPPORTED);
    const auto report = take_report();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_TRUE(contains(report, "LoadImage is not simulated"));
}

TEST_F(fw_test, locate_handle_sizes_its_buffer) {
    int rng = 0;
    efi_handle h = fw.create_handle();
    fw.install(h, EFI_RNG_PROTOCOL_GUID, &rng);
    uint64_t size = 0;
    // The size is in bytes and not in handles: one match needs sizeof(efi_handle), and the same
    // variable then serves as the buffer size.
    EXPECT_EQ(bs()->locate_handle(ByProtocol, &EFI_RNG_PROTOCOL_GUID, nullptr, &size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, sizeof(efi_handle));
    efi_handle found = nullptr;
    ASSERT_EQ(bs()->locate_handle(ByProtocol, &EFI_RNG_PROTOCOL_GUID, nullptr, &size, &found),
              EFI_SUCCESS);
    EXPECT_EQ(found, h);
    EXPECT_EQ(bs()->locate_handle(ByProtocol, &EFI_TCG2_PROTOCOL_GUID, nullptr, &size, &found),
              EFI_NOT_FOUND);
}

TEST_F(fw_test, install_protocol_interface_creates_a_handle_and_refuses_duplicates) {
    int a = 0;
    // A null handle asks the service to create a new one and store it here.
    efi_handle h = nullptr;
    ASSERT_EQ(bs()->install_protocol_interface(&h, &EFI_RNG_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &a),
              EFI_SUCCESS);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(fw.protocol(h, EFI_RNG_PROTOCOL_GUID), &a);
    // A handle can carry a protocol just once, so installing it again is refused and the first
    // interface stays.
    EXPECT_EQ(bs()->install_protocol_interface(&h, &EFI_RNG_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &a),
              EFI_INVALID_PARAMETER);
    ASSERT_EQ(bs()->uninstall_protocol_interface(h, &EFI_RNG_PROTOCOL_GUID, &a), EFI_SUCCESS);
    EXPECT_EQ(fw.protocol(h, EFI_RNG_PROTOCOL_GUID), nullptr);
    void* iface = nullptr;
    EXPECT_EQ(bs()->open_protocol(fw.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &iface,
                                  fw.image_handle(), nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
              EFI_SUCCESS);
    EXPECT_EQ(iface, fw.loaded_image());
}

TEST_F(fw_test, load_options_are_utf16_with_their_nul) {
    fw.set_load_options(u"initrd=a quiet");
    void* iface = nullptr;
    ASSERT_EQ(bs()->handle_protocol(fw.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &iface),
              EFI_SUCCESS);
    auto* li = static_cast<efi_loaded_image_protocol*>(iface);
    // The text has 14 units and the NUL adds one: 15 * 2 = 30 bytes.
    EXPECT_EQ(li->load_options_size, 30u);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(li->load_options)), u"initrd=a quiet");
    EXPECT_EQ(li->system_table, fw.system_table());
    fw.set_load_options(u"");
    // An empty text is passed on as no options at all, with a null pointer and size 0, and not as
    // a lone NUL. The record is changed in place, so li is still valid.
    EXPECT_EQ(li->load_options, nullptr);
    EXPECT_EQ(li->load_options_size, 0u);
}

TEST_F(fw_test, locate_device_path_never_reads_past_a_shorter_given_node) {
    vendor_path provider_path = {
        {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {20, 0}}, TAVRO_EFI_INITRD_MEDIA_GUID},
        {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
    int lf2 = 0;
    efi_handle provider = fw.create_handle();
    fw.install(provider, EFI_DEVICE_PATH_PROTOCOL_GUID, &provider_path);
    fw.install(provider, EFI_LOAD_FILE2_PROTOCOL_GUID, &lf2);
    // Same type and subtype, but a bare 4-byte node, then the end: exactly 8
    // bytes, so comparing 20 would overrun (the sanitizer would say so).
    auto* query = new efi_device_path_protocol[2]{
        {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {4, 0}},
        {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
    efi_device_path_protocol* dp = query;
    efi_handle found = nullptr;
    // The provider's first node is 20 bytes long and the given one 4. The lengths have to be
    // compared before the contents, and the difference means no match.
    EXPECT_EQ(bs()->locate_device_path(&EFI_LOAD_FILE2_PROTOCOL_GUID, &dp, &found), EFI_NOT_FOUND);
    delete[] query;
}

TEST_F(fw_test, memory_that_cannot_be_backed_fails_the_allocation_and_the_test) {
    // Someone else already holds host memory at the address.
    void* taken = mmap(reinterpret_cast<void*>(0x50000000), EFI_PAGE_SIZE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // The mapping must really be in place, or the allocation below would succeed and the test
    // would prove nothing.
    ASSERT_EQ(taken, reinterpret_cast<void*>(0x50000000));
    efi_physical_address a = 0x50000000;
    // The map shows the page as free, so the failure comes from the host side. It is reported as a
    // lack of resources, and the page must not be marked as allocated.
    EXPECT_EQ(bs()->allocate_pages(AllocateAddress, EfiLoaderData, 1, &a), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw.pages_type(0x50000000), std::nullopt);
    // The ledger does not know this mapping, so the test has to remove it itself.
    munmap(taken, EFI_PAGE_SIZE);
    EXPECT_TRUE(contains(take_report(), "cannot back simulated memory at 0x50000000"));
}
