// The exit from boot services with the real hand-off callback: the stale-key
// retry, the exit window, the in-place property patches and the virtual map.
#include "boot/memory/exit.h"

#include <libfdt.h>

#include "boot/efi/guids.h"
#include "boot/lib/mem_primitives.h"
#include "boot/memory/runtime_map.h"
#include "tests/native/memory/memory_fixture.h"

namespace {

// A packed device tree with the "/chosen" placeholders the device-tree step
// writes before the exit.
std::vector<uint8_t> placeholder_tree(bool with_chosen = true, uint32_t size_length = 4) {
    // fdt_create_empty_tree opens the blob to the whole 4096 bytes, and that slack is what
    // fdt_add_subnode and fdt_setprop consume below. A tree cut to its exact size would make them
    // fail for lack of space.
    std::vector<uint8_t> tree(4096);
    EXPECT_EQ(fdt_create_empty_tree(tree.data(), tree.size()), 0);
    if (!with_chosen) return tree;
    const int chosen = fdt_add_subnode(tree.data(), 0, "chosen");
    EXPECT_GE(chosen, 0);
    // All-ones bytes differ from every value the tests expect, so a property that was not patched
    // shows up in the comparison.
    const std::vector<uint8_t> ones(8, 0xff);
    EXPECT_EQ(fdt_setprop(tree.data(), chosen, "tavro,uefi-mmap-start", ones.data(), 8), 0);
    // Only this property takes its length from the caller. The default of 4 matches the 32-bit
    // value patched in later; 8 builds the wrong-length tree for the refusal test.
    EXPECT_EQ(fdt_setprop(tree.data(), chosen, "tavro,uefi-mmap-size", ones.data(), size_length), 0);
    EXPECT_EQ(fdt_setprop(tree.data(), chosen, "tavro,uefi-mmap-desc-size", ones.data(), 4), 0);
    EXPECT_EQ(fdt_setprop(tree.data(), chosen, "tavro,uefi-mmap-desc-ver", ones.data(), 4), 0);
    return tree;
}

// Reads a 64-bit property of "/chosen" back in host byte order. A missing node, a missing property
// or a length other than 8 gives 0xdead, which fails the caller's comparison instead of crashing.
// The memcpy is there because property data in a device tree is only guaranteed 4-byte alignment.
uint64_t chosen_u64(const void* tree, const char* name) {
    int length = 0;
    const void* p = fdt_getprop(tree, fdt_path_offset(tree, "/chosen"), name, &length);
    if (p == nullptr || length != 8) return 0xdead;
    fdt64_t v;
    std::memcpy(&v, p, 8);
    return fdt64_to_cpu(v);
}

// The 32-bit counterpart of chosen_u64: a length other than 4 counts as absent, so a property
// written at the wrong width is noticed too.
uint32_t chosen_u32(const void* tree, const char* name) {
    int length = 0;
    const void* p = fdt_getprop(tree, fdt_path_offset(tree, "/chosen"), name, &length);
    if (p == nullptr || length != 4) return 0xdead;
    fdt32_t v;
    std::memcpy(&v, p, 4);
    return fdt32_to_cpu(v);
}

// Counts from the simulated firmware's own map, not from the stub's record, which gives the tests
// an independent figure to hold context.runtime_count against.
size_t runtime_regions(const fwsim::firmware& fw) {
    size_t n = 0;
    for (const fwsim::region& r : fw.memory_map())
        if (r.attribute & EFI_MEMORY_RUNTIME) ++n;
    return n;
}

// The parameter is the firmware's descriptor size in bytes. It is set in the constructor, before
// anything reads the map. The context only borrows tree.data(), so the vector must not be resized
// or replaced without setting context.device_tree again.
class exit_test : public memory_test::firmware_test,
                  public ::testing::WithParamInterface<uint64_t> {
protected:
    exit_test() {
        fw.set_descriptor_size(GetParam());
        tree = placeholder_tree();
        context.device_tree = tree.data();
    }
    // The device-tree step's part: the runtime-map buffer sized before the exit.
    void prepare_runtime_map() {
        // The call requires these two outputs, but the tests drop them; what matters here is the
        // buffer and its size stored in the context. A failed ASSERT leaves only this helper, not
        // the calling test.
        uint64_t descriptor_size = 0;
        uint32_t version = 0;
        ASSERT_EQ(stub_alloc_runtime_map_buffer(&context.runtime_map, &descriptor_size, &version,
                                                &context.runtime_map_size),
                  EFI_SUCCESS);
    }
    // What a successful boot leaves for the kernel.
    void leave_for_kernel() {
        fw.leave_tables();
        // The runtime map is null in tests that set novamap and skip prepare_runtime_map, so there
        // is no pool to hand over.
        if (context.runtime_map != nullptr) fw.leave_pool(context.runtime_map);
    }
    // Calls made between the last GetMemoryMap and the last ExitBootServices.
    std::vector<std::string> exit_window() const {
        // Both indexes end one past the call they look for. For GetMemoryMap, CopyMem,
        // ExitBootServices, exit stops at 3 and map at 1, and the returned range [1, 2) holds just
        // CopyMem. The log must contain an ExitBootServices call, since the end of the range is
        // exit - 1.
        const auto& log = fw.call_log();
        size_t exit = log.size();
        while (exit > 0 && log[exit - 1] != "ExitBootServices") --exit;
        // Starting from exit skips any map read made after the last exit attempt.
        size_t map = exit;
        while (map > 0 && log[map - 1] != "GetMemoryMap") --map;
        return std::vector<std::string>(log.begin() + map, log.begin() + (exit - 1));
    }

    std::vector<uint8_t> tree;
    handoff_context context{};
};

TEST_P(exit_test, first_key_accepted_patches_the_tree_and_exits) {
    prepare_runtime_map();
    ASSERT_EQ(stub_leave_boot_services(fw.image_handle(), &context, stub_handoff_callback),
              EFI_SUCCESS);
    EXPECT_TRUE(fw.boot_services_exited());
    memory_map_record* record = context.memory_map;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID), record);
    // The start property carries an address 0x28 (40) bytes into the record, not the address of
    // the record itself, so this number has to follow the record's layout.
    EXPECT_EQ(chosen_u64(tree.data(), "tavro,uefi-mmap-start"),
              reinterpret_cast<uintptr_t>(record) + 0x28);
    EXPECT_EQ(chosen_u32(tree.data(), "tavro,uefi-mmap-size"), record->map_size);
    EXPECT_EQ(chosen_u32(tree.data(), "tavro,uefi-mmap-desc-size"), GetParam());
    EXPECT_EQ(chosen_u32(tree.data(), "tavro,uefi-mmap-desc-ver"), EFI_MEMORY_DESCRIPTOR_VERSION);
    EXPECT_EQ(context.runtime_count, runtime_regions(fw));
    EXPECT_EQ(context.descriptor_size, GetParam());
    // An allocation or free between reading the map and exiting could change the map and make its
    // key stale, so nothing but copies may appear in the window.
    for (const std::string& call : exit_window()) EXPECT_EQ(call, "CopyMem");
    EXPECT_EQ(fw.calls("ExitBootServices"), 1u);
    leave_for_kernel();
}

TEST_P(exit_test, stale_key_rereads_into_the_same_record_and_allocates_nothing) {
    prepare_runtime_map();
    // The first ExitBootServices call is refused as if the map key were out of date, which sends
    // the stub into its single retry.
    fw.exit_stale(1);
    int callbacks = 0;
    memory_map_record* first = nullptr;
    uint64_t first_size = 0;
    // Count the callbacks and keep what the first one saw.
    static int* callback_count;
    // Statics let the lambda below work without captures, which a conversion to a plain function
    // pointer needs. They are assigned again on each run because the test body runs once per
    // descriptor size, with new locals each time.
    static memory_map_record** first_record;
    static uint64_t* first_map_size;
    callback_count = &callbacks;
    first_record = &first;
    first_map_size = &first_size;
    const stub_exit_callback counting = [](memory_map_record* record, handoff_context* ctx) {
        // The size is saved by value on the first call: the retry rereads the map into the same
        // record and overwrites map_size.
        if (++*callback_count == 1) {
            *first_record = record;
            *first_map_size = record->map_size;
        }
        return stub_handoff_callback(record, ctx);
    };
    // Taken after prepare_runtime_map, so the runtime-map buffer is already counted and the
    // difference covers the exit alone.
    const uint64_t pools_before = fw.calls("AllocatePool");
    ASSERT_EQ(stub_leave_boot_services(fw.image_handle(), &context, counting), EFI_SUCCESS);
    EXPECT_EQ(callbacks, 2);
    EXPECT_EQ(fw.calls("ExitBootServices"), 2u);
    EXPECT_EQ(context.memory_map, first) << "the same record";
    EXPECT_EQ(fw.calls("AllocatePool"), pools_before + 1) << "only the record itself";
    EXPECT_EQ(fw.calls("AllocatePages"), 0u);
    EXPECT_EQ(fw.calls("FreePool"), 0u);
    // The map grew by one descriptor: the properties carry the new size.
    EXPECT_EQ(context.memory_map->map_size, first_size + GetParam());
    // With a stride of 48, a first map of S bytes must end up as S + 48 both in the record and in
    // the tree. A callback that patched the tree only on the first attempt would leave S here.
    EXPECT_EQ(chosen_u32(tree.data(), "tavro,uefi-mmap-size"), context.memory_map->map_size);
    // The runtime count starts from 0 on the retry.
    EXPECT_EQ(context.runtime_count, runtime_regions(fw));
    leave_for_kernel();
}

// After the first ExitBootServices call only memory-map and allocation services
// are allowed, even when it failed: the retry's copies use the plain loops.
TEST_P(exit_test, retry_copies_without_the_firmware) {
    prepare_runtime_map();
    fw.exit_stale(1);
    uint64_t copies_at_first_exit = 0;
    // The hook samples the counter as the first exit call is made, splitting the copies into those
    // before it and those after it.
    fw.before_call("ExitBootServices", 1, [&] { copies_at_first_exit = fw.copy_mem_calls(); });
    ASSERT_EQ(stub_leave_boot_services(fw.image_handle(), &context, stub_handoff_callback),
              EFI_SUCCESS);
    // Without this check the equality below would also hold if no copy had ever gone through
    // CopyMem.
    EXPECT_GT(copies_at_first_exit, 0u) << "the first callback copied through CopyMem";
    EXPECT_EQ(fw.copy_mem_calls(), copies_at_first_exit);
    // Fatal on mismatch, because the loop below uses the number of runtime descriptors in the map
    // to index the runtime buffer.
    ASSERT_EQ(context.runtime_count, runtime_regions(fw));
    // The runtime map holds the retry's copies all the same.
    const auto* runtime = static_cast<const uint8_t*>(context.runtime_map);
    // Runtime descriptors are packed in map order, so this count is also the next index: at a
    // stride of 64 the third one lies at byte 128. The comparison covers the full stride,
    // including bytes beyond the descriptor structure.
    size_t copied = 0;
    memory_map_for_each(context.memory_map, [&](efi_memory_descriptor& d, const uint8_t* place) {
        if ((d.attribute & EFI_MEMORY_RUNTIME) == 0) return;
        EXPECT_EQ(0, std::memcmp(runtime + copied * GetParam(), place, GetParam()));
        ++copied;
    });
    leave_for_kernel();
}

// The standard descriptor takes 40 bytes. At 48 and 64 the firmware's stride is larger, so code
// stepping by the structure's size instead of the reported stride would read the wrong places.
INSTANTIATE_TEST_SUITE_P(descriptor_sizes, exit_test, ::testing::Values(40, 48, 64),
                         [](const auto& p) { return "stride" + std::to_string(p.param); });

// With novamap set no runtime-map buffer exists, so the exit record is the one pool these tests
// have to reason about when they check live_pools or AllocatePool counts.
class exit_failure_test : public memory_test::firmware_test {
protected:
    exit_failure_test() {
        tree = placeholder_tree();
        context.device_tree = tree.data();
        stub_options.novamap = 1;  // no runtime-map buffer to account for
    }
    std::vector<uint8_t> tree;
    handoff_context context{};
};

// A stale key on the retry is final: its EFI_INVALID_PARAMETER goes back to the caller, and the
// record stays installed because an exit has already been attempted.
TEST_F(exit_failure_test, stale_twice_returns_the_second_answer_with_the_record_installed) {
    fw.exit_stale(2);
    EXPECT_EQ(stub_leave_boot_services(fw.image_handle(), &context, stub_handoff_callback),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw.calls("ExitBootServices"), 2u) << "there is no third attempt";
    EXPECT_FALSE(fw.boot_services_exited());
    EXPECT_EQ(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID), context.memory_map);
    fw.leave_tables();
}

TEST_F(exit_failure_test, other_error_is_returned_unchanged_without_retry) {
    fw.fail("ExitBootServices", 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(stub_leave_boot_services(fw.image_handle(), &context, stub_handoff_callback),
              EFI_DEVICE_ERROR);
    EXPECT_EQ(fw.calls("ExitBootServices"), 1u);
    // The first attempt accounts for both map reads; a third would mean the stub had reread the
    // map for a retry.
    EXPECT_EQ(fw.calls("GetMemoryMap"), 2u);
    EXPECT_EQ(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID), context.memory_map);
    // From the first ExitBootServices call on, copies no longer reach CopyMem.
    const uint64_t copies = fw.copy_mem_calls();
    // The copy comes before the fill, so b must keep the old text while a changes.
    char a[4] = "abc", b[4] = {};
    STUB_MEMMOVE(b, a, 4);
    // Only the low byte of the fill value counts: 0x141 is written as 0x41, the letter A. Filling
    // 3 of the 4 bytes keeps the terminator for the string comparison.
    STUB_MEMSET(a, 0x141, 3);
    EXPECT_STREQ(b, "abc");
    EXPECT_STREQ(a, "AAA");
    EXPECT_EQ(fw.copy_mem_calls(), copies);
    EXPECT_EQ(fw.set_mem_calls(), 0u);
    fw.leave_tables();
}

struct growth_case {
    const char* name;
    unsigned extra;  // descriptors added before the re-read, besides the stale answer's one
    efi_status status;
};

// The stale answer adds one descriptor on top of extra, so the cases grow the map by 31 + 1 = 32,
// 32 + 1 = 33 and 39 + 1 = 40. The first two pin the boundary: the record has room for 32 more
// descriptors and not for 33.
const growth_case GROWTH_CASES[] = {
    {.name = "thirty_two_more_fit", .extra = 31, .status = EFI_SUCCESS},
    {.name = "thirty_three_more_do_not", .extra = 32, .status = EFI_BUFFER_TOO_SMALL},
    {.name = "forty_more_do_not", .extra = 39, .status = EFI_BUFFER_TOO_SMALL},
};

class growth_test : public exit_failure_test, public ::testing::WithParamInterface<growth_case> {};

TEST_P(growth_test, map_growth_before_the_retry) {
    const growth_case& c = GetParam();
    fw.exit_stale(1);
    // Calls 1 and 2 belong to the first attempt, so growing the map before call 3 hits exactly the
    // retry's reread.
    fw.before_call("GetMemoryMap", 3, [&] { fw.grow_map(c.extra); });
    EXPECT_EQ(stub_leave_boot_services(fw.image_handle(), &context, stub_handoff_callback),
              c.status);
    EXPECT_EQ(fw.boot_services_exited(), c.status == EFI_SUCCESS);
    // Holds for the failing cases too: a record that has become too small gives
    // EFI_BUFFER_TOO_SMALL and is not replaced by a larger one.
    EXPECT_EQ(fw.calls("AllocatePool"), 1u);
    fw.leave_tables();
}

INSTANTIATE_TEST_SUITE_P(sizes, growth_test, ::testing::ValuesIn(GROWTH_CASES),
                         [](const auto& p) { return std::string(p.param.name); });

// No exit has been attempted when the first callback refuses, so the stub can still undo its work:
// the table entry is gone and no pool is left.
TEST_F(exit_failure_test, refused_first_callback_uninstalls_and_frees_the_record) {
    std::vector<uint8_t> no_chosen = placeholder_tree(false);
    context.device_tree = no_chosen.data();
    EXPECT_EQ(stub_leave_boot_services(fw.image_handle(), &context, stub_handoff_callback),
              EFI_LOAD_ERROR);
    EXPECT_EQ(fw.calls("ExitBootServices"), 0u);
    EXPECT_EQ(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID), nullptr);
    EXPECT_EQ(fw.live_pools(), 0u);
}

// The size placeholder is 8 bytes where a 4-byte value belongs. An in-place patch cannot change a
// property's length, so the callback refuses the tree.
TEST_F(exit_failure_test, placeholder_of_another_length_is_refused) {
    std::vector<uint8_t> odd = placeholder_tree(true, 8);
    context.device_tree = odd.data();
    EXPECT_EQ(stub_leave_boot_services(fw.image_handle(), &context, stub_handoff_callback),
              EFI_LOAD_ERROR);
    EXPECT_EQ(fw.live_pools(), 0u);
}

TEST_F(exit_failure_test, refused_retry_callback_returns_with_the_record_installed) {
    fw.exit_stale(1);
    static int calls;
    // Assigned separately from the declaration, since a static initializer would run only once and
    // a repeated run of the test would start from the old count.
    calls = 0;
    const stub_exit_callback second_fails = [](memory_map_record* record, handoff_context* ctx) {
        // The first call goes through the real callback; the second fails without reaching it. The
        // retry therefore stops before another ExitBootServices call, which is why the count below
        // is 1.
        return ++calls == 2 ? EFI_LOAD_ERROR : stub_handoff_callback(record, ctx);
    };
    EXPECT_EQ(stub_leave_boot_services(fw.image_handle(), &context, second_fails), EFI_LOAD_ERROR);
    EXPECT_EQ(fw.calls("ExitBootServices"), 1u);
    // In contrast to a refusal on the first attempt, the record is not uninstalled once
    // ExitBootServices has been called.
    EXPECT_NE(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID), nullptr);
    fw.leave_tables();
}

TEST_F(exit_failure_test, fetch_failure_is_returned_before_any_exit) {
    // The exit record is published through this call, so its failure ends the attempt early, and
    // the pool check shows that the record is not left behind.
    fw.fail("InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(stub_leave_boot_services(fw.image_handle(), &context, stub_handoff_callback),
              EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw.calls("ExitBootServices"), 0u);
    EXPECT_EQ(fw.live_pools(), 0u);
}

// Covers the default half: with disable_early_pci_dma unset, no handle lookup takes place. The
// requested half is in pci_exit_test.
TEST_F(exit_failure_test, pci_quiesce_runs_first_only_when_asked) {
    ASSERT_EQ(stub_leave_boot_services(fw.image_handle(), &context, stub_handoff_callback),
              EFI_SUCCESS);
    EXPECT_EQ(fw.calls("LocateHandleBuffer"), 0u);
    fw.leave_tables();
}

class pci_exit_test : public exit_failure_test {};

TEST_F(pci_exit_test, without_pci_handles_the_message_is_printed_and_the_exit_goes_on) {
    stub_options.disable_early_pci_dma = 1;
    ASSERT_EQ(stub_leave_boot_services(fw.image_handle(), &context, stub_handoff_callback),
              EFI_SUCCESS);
    ASSERT_FALSE(fw.call_log().empty());
    // Being first in the whole log places the PCI step ahead of even the first map read, so
    // whatever it changes in the map is seen by the read that supplies the key.
    EXPECT_EQ(fw.call_log().front(), "LocateHandleBuffer");
    EXPECT_EQ(fw.con_out_text(), "EFI stub: ERROR: Failed to locate PCI I/O handles\r\n");
    fw.leave_tables();
}

// The virtual map after a successful exit.
class virtual_map_test : public exit_test {
protected:
    // A failed ASSERT here returns from the helper only; the test body goes on to its next line.
    void exit_now() {
        ASSERT_EQ(stub_leave_boot_services(fw.image_handle(), &context, stub_handoff_callback),
                  EFI_SUCCESS);
    }
};

TEST_P(virtual_map_test, runtime_map_given_with_the_walked_stride) {
    prepare_runtime_map();
    exit_now();
    // Must follow the exit, as SetVirtualAddressMap is a runtime service meant to be called after
    // boot services have ended.
    stub_set_runtime_virtual_map(&context);
    ASSERT_EQ(fw.virtual_map_calls().size(), 1u);
    const fwsim::virtual_map_call& call = fw.virtual_map_calls().front();
    EXPECT_EQ(call.descriptor_size, GetParam());
    // The size covers the packed runtime descriptors alone, not the full map: three of them at a
    // stride of 48 give 144 bytes.
    EXPECT_EQ(call.memory_map_size, context.runtime_count * GetParam());
    EXPECT_EQ(call.descriptor_version, EFI_MEMORY_DESCRIPTOR_VERSION);
    ASSERT_EQ(call.count(), runtime_regions(fw));
    EXPECT_EQ(call.descriptor(0).virtual_start, STUB_RUNTIME_VIRTUAL_BASE);
    leave_for_kernel();
}

TEST_P(virtual_map_test, refused_virtual_map_marks_runtime_descriptors_all_ones) {
    prepare_runtime_map();
    fw.fail("SetVirtualAddressMap", 1, EFI_UNSUPPORTED);
    exit_now();
    stub_set_runtime_virtual_map(&context);
    EXPECT_EQ(fw.virtual_map_calls().size(), 1u);
    size_t marked = 0;
    // The marks are looked for in the final map inside the record, not in the runtime-map buffer,
    // and other descriptors must not carry them.
    memory_map_for_each(context.memory_map, [&](efi_memory_descriptor& d) {
        if (d.attribute & EFI_MEMORY_RUNTIME) {
            EXPECT_EQ(d.virtual_start, ~0ull);
            ++marked;
        } else {
            EXPECT_NE(d.virtual_start, ~0ull);
        }
    });
    EXPECT_EQ(marked, runtime_regions(fw));
    leave_for_kernel();
}

TEST_P(virtual_map_test, novamap_sets_no_virtual_map_and_keeps_physical_addresses) {
    stub_options.novamap = 1;  // the runtime map stays null
    exit_now();
    stub_set_runtime_virtual_map(&context);
    EXPECT_TRUE(fw.virtual_map_calls().empty());
    EXPECT_EQ(context.runtime_count, 0u);
    memory_map_for_each(context.memory_map, [&](efi_memory_descriptor& d) {
        if (d.attribute & EFI_MEMORY_RUNTIME) {
            // An identity address is distinct from the all-ones mark of a refused call, so the two
            // outcomes can be told apart from the map.
            EXPECT_EQ(d.virtual_start, d.physical_start);
        }
    });
    leave_for_kernel();
}

// The final map holds more runtime descriptors than the buffer sized earlier:
// identity addresses, nothing past the buffer, no virtual map.
TEST_P(virtual_map_test, runtime_map_short_of_room_goes_on_as_novamap) {
    // The buffer has to be sized before the regions are added, so that the map grows after the
    // sizing.
    prepare_runtime_map();
    const uint64_t room = context.runtime_map_size;
    for (int i = 0; i < 3; ++i)
        fw.add_region(EfiRuntimeServicesData, 0x30000000 + i * 0x100000, 16);
    // The buffer holds fewer runtime descriptors than the final map now has.
    context.runtime_map_size = (runtime_regions(fw) - 1) * GetParam();
    // Only the recorded size is reduced, to one descriptor less than needed: with 5 runtime
    // regions at a stride of 40 it becomes 160 instead of 200. It must not exceed the real
    // allocation, or the stub could write past the buffer.
    ASSERT_LE(context.runtime_map_size, room);
    exit_now();
    EXPECT_EQ(context.runtime_map_short, 1);
    // The count drops to 0 rather than staying at the number that did fit, so a partial runtime
    // map is not passed on.
    EXPECT_EQ(context.runtime_count, 0u);
    stub_set_runtime_virtual_map(&context);
    EXPECT_TRUE(fw.virtual_map_calls().empty());
    memory_map_for_each(context.memory_map, [&](efi_memory_descriptor& d) {
        if (d.attribute & EFI_MEMORY_RUNTIME) {
            EXPECT_EQ(d.virtual_start, d.physical_start);
        }
    });
    leave_for_kernel();
}

// The derived fixture needs its own instantiation; the exit_test one does not cover it, and the
// tests of exit_test are not run again here.
INSTANTIATE_TEST_SUITE_P(descriptor_sizes, virtual_map_test, ::testing::Values(40, 48, 64),
                         [](const auto& p) { return "stride" + std::to_string(p.param); });

}  // namespace
