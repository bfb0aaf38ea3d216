// Whole boots of the native stub against the simulated firmware: what the
// kernel is entered with, which tables stay, and the boots that must fail.
#include "tests/native/handoff/road_fixture.h"

#include "boot/handoff/handoff.h"
#include "boot/initrd/initrd.h"
#include "boot/memory/memory_map.h"
#include "fwsim/initrd_provider.h"
#include "fwsim/rng.h"
#include "fwsim/smbios.h"
#include "fwsim/tcg2.h"
#include "fwsim/volume.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace {

using road::be32;
using road::be64;

using native_road = road::boot_fixture;

// Attributes for the variables these tests create. They are non-volatile and readable both before
// and after ExitBootServices. The UEFI specification allows runtime access only together with
// boot-service access, so both bits are set.
constexpr uint32_t NV_BS_RT =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// run() either returns the entry's status or catches the simulated branch into the kernel with its
// registers. Everything below is read from those registers and from the firmware's tables, whose
// memory stays readable after the exit.
TEST_F(native_road, plain_boot_enters_the_kernel_with_the_rebuilt_tree) {
    fw.set_load_options(u"console=ttyAMA0 efi=debug");
    const road::outcome o = run();
    // This has to be an ASSERT because the lines below dereference o.entered. If the boot returned
    // instead, the console text says which step gave up.
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();

    // Entry contract: first byte of a 64 KiB-aligned EfiLoaderCode image, x1..x3 zero.
    const uint64_t image = o.entered->entry;
    EXPECT_EQ(image % 0x10000, 0u);
    EXPECT_EQ(fw.pages_type(image), EfiLoaderCode);
    // `kernel` is the uncompressed sample the harness packed, so an equal image shows that
    // decompression and placement kept every one of its 0x30000 bytes.
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(image), kernel.data(), kernel.size()), 0);
    EXPECT_EQ(o.entered->x1, 0u);
    EXPECT_EQ(o.entered->x2, 0u);
    EXPECT_EQ(o.entered->x3, 0u);
    EXPECT_TRUE(fw.boot_services_exited());

    // x0 carries the address of the device tree. Check the header first, since the libfdt lookups
    // below rely on its offsets.
    const void* fdt = reinterpret_cast<const void*>(o.entered->x0);
    ASSERT_EQ(fdt_check_header(fdt), 0);
    EXPECT_EQ(fw.pages_type(o.entered->x0), EfiLoaderData);
    // The stub builds the tree in a buffer of STUB_FDT_BUFFER_SIZE bytes. A total size equal to
    // the buffer's would mean that the spare room was left in.
    EXPECT_LT(fdt_totalsize(fdt), STUB_FDT_BUFFER_SIZE) << "tree not packed";

    int len = 0;
    const char* bootargs = static_cast<const char*>(chosen_prop(fdt, "bootargs", &len));
    ASSERT_NE(bootargs, nullptr);
    // The explicit length keeps the NUL in the expected string: 25 characters plus the terminator
    // make 26 bytes. Without it the literal would stop at the NUL and the comparison would fail
    // against a property that includes it.
    EXPECT_EQ(std::string(bootargs, len), std::string("console=ttyAMA0 efi=debug\0", 26));
    const void* st = chosen_prop(fdt, "tavro,uefi-system-table", &len);
    ASSERT_EQ(len, 8);
    // Device tree values are stored big-endian, so each one goes through be64 or be32 before it is
    // compared with a native number.
    EXPECT_EQ(be64(st), reinterpret_cast<uintptr_t>(fw.system_table()));

    // The memory-map properties were patched to the installed final map.
    auto* map = static_cast<memory_map_record*>(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID));
    // The properties are compared with the record published as a configuration table. Both must
    // describe the same final map, or the kernel would walk the descriptors with a wrong start,
    // size or stride.
    ASSERT_NE(map, nullptr);
    const void* start = chosen_prop(fdt, "tavro,uefi-mmap-start", &len);
    ASSERT_EQ(len, 8);
    // The start property points at the descriptors inside the record, not at the record itself,
    // whose first fields are the sizes.
    EXPECT_EQ(be64(start), reinterpret_cast<uintptr_t>(map->descriptors));
    EXPECT_EQ(be32(chosen_prop(fdt, "tavro,uefi-mmap-size", &len)), map->map_size);
    EXPECT_EQ(be32(chosen_prop(fdt, "tavro,uefi-mmap-desc-size", &len)), map->descriptor_size);
    EXPECT_EQ(be32(chosen_prop(fdt, "tavro,uefi-mmap-desc-ver", &len)), map->descriptor_version);

    // No RNG in this firmware: the placement saw none and no seed is written.
    EXPECT_EQ(chosen_prop(fdt, "kaslr-seed", &len), nullptr);
    const std::string text = fw.con_out_text();
    EXPECT_NE(text.find("EFI stub: EFI_RNG_PROTOCOL unavailable"), std::string::npos) << text;
    EXPECT_NE(text.find("EFI stub: Generating empty DTB"), std::string::npos) << text;

    // An empty tree gets both cell counts 2 at the root.
    EXPECT_EQ(be32(fdt_getprop(fdt, 0, "#address-cells", &len)), 2u);
    // Offset 0 is the root node in libfdt, so no path lookup is needed.
    EXPECT_EQ(be32(fdt_getprop(fdt, 0, "#size-cells", &len)), 2u);

    // The reservation-list head: installed, zeroed.
    auto* head = static_cast<const reservation_list_head*>(
        fw.config_table(TAVRO_EFI_RESERVATION_LIST_GUID));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->size, 0u);
    EXPECT_EQ(head->count, 0u);
    EXPECT_EQ(head->next, 0u);
    // The head has to live in loader data, which the kernel can still find intact after the exit.
    // A head in some other memory type or outside a pool fails here.
    EXPECT_EQ(fw.pool_type(head), EfiLoaderData);

    // No dtb= file and no initrd were loaded here, so the check allows exactly two page
    // allocations: the kernel and the tree.
    expect_clean_after_entry(o);
}

// No load options are set at all. The property must then be absent, which a kernel can tell apart
// from an empty string.
TEST_F(native_road, empty_command_line_writes_no_bootargs) {
    const road::outcome o = run();
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();
    int len = 0;
    EXPECT_EQ(chosen_prop(reinterpret_cast<const void*>(o.entered->x0), "bootargs", &len), nullptr);
    expect_clean_after_entry(o);
}

// Without randomisation the image must sit on a 2 MiB boundary, a stricter rule than the 64 KiB of
// the plain boot. The console line shows that the option itself was recognised.
TEST_F(native_road, nokaslr_places_the_image_on_2_mib) {
    fw.set_load_options(u"nokaslr efi=debug");
    const road::outcome o = run();
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();
    EXPECT_EQ(o.entered->entry % 0x200000, 0u);
    EXPECT_NE(fw.con_out_text().find("KASLR disabled on kernel command line"), std::string::npos);
    EXPECT_EQ(fw.calls("Rng.GetRNG"), 0u);
    expect_clean_after_entry(o);
}

// A firmware tree: its nodes arrive, its reservations do not, "/chosen" is reused.
TEST_F(native_road, firmware_tree_is_rebuilt_without_its_reservations) {
    // The tree lives in a local vector and is registered by its address, so the vector has to
    // outlive run().
    std::vector<uint8_t> given(4096);
    ASSERT_EQ(fdt_create_empty_tree(given.data(), given.size()), 0);
    // Two entries go in and none may come out. With a single entry, a removal loop that stops
    // after its first deletion would go unnoticed.
    ASSERT_EQ(fdt_add_mem_rsv(given.data(), 0x80000000, 0x1000), 0);
    ASSERT_EQ(fdt_add_mem_rsv(given.data(), 0x90000000, 0x2000), 0);
    ASSERT_GE(fdt_add_subnode(given.data(), 0, "chosen"), 0);
    // The marker node tells the firmware's tree from a generated one: only a real copy can carry
    // "from" = "firmware".
    const int marker = fdt_add_subnode(given.data(), 0, "marker");
    ASSERT_GE(marker, 0);
    ASSERT_EQ(fdt_setprop_string(given.data(), marker, "from", "firmware"), 0);
    fw.add_config_table(EFI_DTB_TABLE_GUID, given.data());
    fw.set_load_options(u"efi=debug");

    const road::outcome o = run();
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();
    const void* fdt = reinterpret_cast<const void*>(o.entered->x0);
    EXPECT_NE(fw.con_out_text().find("Using DTB from configuration table"), std::string::npos);
    EXPECT_EQ(fdt_num_mem_rsv(fdt), 0);
    int len = 0;
    EXPECT_STREQ(static_cast<const char*>(
                     fdt_getprop(fdt, fdt_path_offset(fdt, "/marker"), "from", &len)),
                 "firmware");
    EXPECT_EQ(fdt_subnode_offset(fdt, 0, "chosen"), fdt_path_offset(fdt, "/chosen"));
    expect_clean_after_entry(o);
}

// A firmware tree that is not sound is ignored: its header is bad, or its
// header is sound over a broken structure.
struct bad_firmware_tree_case {
    // The name becomes the suffix of the test's name, so it must be unique within the table and
    // use only letters, digits and underscores.
    const char* name;
    // A function rather than finished bytes, so the tree is built while its test runs and a failed
    // EXPECT in a builder is reported against that test. Lambdas without captures convert to this
    // pointer type.
    std::vector<uint8_t> (*tree)();
};
// GoogleTest finds this overload through the argument's type and prints the name for a failing
// case. Without it the parameter would be shown as raw bytes.
void PrintTo(const bad_firmware_tree_case& c, std::ostream* os) { *os << c.name; }

// A sound tree to damage. Its marker would show up in the kernel's tree if the stub used the
// damaged copy after all.
std::vector<uint8_t> firmware_tree_with_marker() {
    std::vector<uint8_t> t(2048);
    EXPECT_EQ(fdt_create_empty_tree(t.data(), t.size()), 0);
    const int node = fdt_add_subnode(t.data(), 0, "marker");
    EXPECT_EQ(fdt_setprop_string(t.data(), node, "from", "firmware"), 0);
    return t;
}

// The first tree fails on its magic, which reads 0x5a5a5a5a instead of 0xd00dfeed. The other two
// still pass fdt_check_header, as their builders confirm, so a stub that checked only the header
// would accept them.
const bad_firmware_tree_case bad_firmware_trees[] = {
    {.name = "bad_header", .tree = [] { return std::vector<uint8_t>(256, 0x5a); }},
    {.name = "root_never_closed",
     .tree = [] { return road::root_never_closed(firmware_tree_with_marker()); }},
    {.name = "last_string_without_its_nul",
     .tree = [] { return road::last_string_unterminated(firmware_tree_with_marker()); }},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one native_road already has.
class native_road_bad_firmware_tree
    : public native_road, public testing::WithParamInterface<bad_firmware_tree_case> {};

// A bad tree in the firmware's table does not end the boot: the stub reports it and carries on as
// if there were none. A bad "dtb=" file is treated differently and fails the boot.
TEST_P(native_road_bad_firmware_tree, gives_an_empty_tree) {
    std::vector<uint8_t> junk = GetParam().tree();
    fw.add_config_table(EFI_DTB_TABLE_GUID, junk.data());
    fw.set_load_options(u"efi=debug");
    const road::outcome o = run();
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();
    const std::string text = fw.con_out_text();
    // The position is kept so that the next search can start from it, which proves that the error
    // came before the empty tree was generated.
    const size_t invalid =
        text.find("EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...");
    ASSERT_NE(invalid, std::string::npos) << text;
    EXPECT_NE(text.find("Generating empty DTB", invalid), std::string::npos) << text;
    const void* fdt = reinterpret_cast<const void*>(o.entered->x0);
    int len = 0;
    EXPECT_EQ(be32(fdt_getprop(fdt, 0, "#address-cells", &len)), 2u);
    // libfdt returns a negative error code for a path that does not exist, so any value below zero
    // means there is no marker.
    EXPECT_LT(fdt_path_offset(fdt, "/marker"), 0) << "the firmware's tree was used";
    expect_clean_after_entry(o);
}

// The lambda turns each case's name into the test suffix. Without it the tests would be numbered,
// and inserting a case would rename those after it.
INSTANTIATE_TEST_SUITE_P(cases, native_road_bad_firmware_tree, testing::ValuesIn(bad_firmware_trees),
                         [](const auto& p) { return std::string(p.param.name); });

// The runtime-properties table can only take the virtual map away: a table
// without SetVirtualAddressMap sets "novamap", and one with it never clears it.
struct vamap_case {
    const char* name;
    // An optional keeps a missing table apart from a table that supports nothing. A missing table
    // places no limit on the services.
    std::optional<uint32_t> supported;  // RuntimeServicesSupported, or no table
    const char16_t* options;
    bool mapped;
};
void PrintTo(const vamap_case& c, std::ostream* os) { *os << c.name; }

// Bit 0x80 stands for SetVirtualAddressMap. 0x7f has the seven lower bits but not this one, so no
// map is made; 0x80 alone is enough for one. 0xff also has it, yet efi=novamap still wins.
const vamap_case vamap_cases[] = {
    {.name = "table_without_the_service", .supported = 0x7f, .options = u"console=ttyAMA0", .mapped = false},
    {.name = "table_with_only_the_service", .supported = 0x80, .options = u"console=ttyAMA0", .mapped = true},
    {.name = "table_with_the_service_keeps_novamap", .supported = 0xff, .options = u"efi=novamap",
     .mapped = false},
    {.name = "no_table", .supported = std::nullopt, .options = u"console=ttyAMA0", .mapped = true},
    {.name = "no_table_with_novamap", .supported = std::nullopt, .options = u"efi=novamap", .mapped = false},
};

class native_road_vamap : public native_road, public testing::WithParamInterface<vamap_case> {};

TEST_P(native_road_vamap, runtime_properties_only_take_the_map_away) {
    const vamap_case& c = GetParam();
    fwsim::smbios_sim smbios(fw);
    // Every case gets the same processor record, so the outcomes differ only through the table and
    // the load options.
    road::add_listed_processor(smbios);
    // The table is registered by address and must stay alive through run(). When the case has no
    // table, the 0 from value_or is never handed to the firmware.
    efi_rt_properties_table rt = {.version = 1, .length = 8, .runtime_services_supported = c.supported.value_or(0)};
    if (c.supported) fw.add_config_table(EFI_RT_PROPERTIES_TABLE_GUID, &rt);
    fw.set_load_options(c.options);
    const road::outcome o = run();
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();
    EXPECT_EQ(fw.virtual_map_calls().size(), c.mapped ? 1u : 0u);
    // When no map is made, each runtime descriptor must say virtual equals physical, so the kernel
    // finds the firmware's services at the addresses they already use.
    if (!c.mapped) {
        auto* map = static_cast<memory_map_record*>(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID));
        ASSERT_NE(map, nullptr);
        memory_map_for_each(map, [](efi_memory_descriptor& d) {
            if (d.attribute & EFI_MEMORY_RUNTIME) { EXPECT_EQ(d.virtual_start, d.physical_start); }
        });
    }
    // The pool count follows novamap: when it is set, the pool for the runtime map is not
    // expected, so a case without a map must leave one pool fewer.
    expect_clean_after_entry(o);
}

INSTANTIATE_TEST_SUITE_P(cases, native_road_vamap, testing::ValuesIn(vamap_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The preparation between decompression and the device tree, in its order, read
// off the firmware calls that only one step makes; consecutive calls of one
// step count once.
TEST_F(native_road, preparation_steps_run_in_their_order) {
    // The devices below give each step in step_of something to call. A step that never reaches the
    // firmware would leave no trace in the call log and be missing from the list.
    fwsim::rng rng(fw, fwsim::rng_kind::raw_capable);
    fwsim::event_log log = fwsim::event_log::sha1();
    (void)log.add_sha1_event(0, 8, {1, 2, 3});
    fwsim::tcg2_protocol tpm(fw);
    tpm.set_log(1, &log);
    fw.set_variable(u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID, NV_BS_RT, {0});
    fwsim::initrd_provider provider(fw, std::vector<uint8_t>(5000, 0x42));
    // Without address randomisation the RNG serves the seed table alone.
    fw.set_load_options(u"nokaslr");
    const road::outcome o = run();
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();

    // Only calls that identify a single step are listed. Calls that several steps share, such as
    // allocations, are looked up in vain and skipped.
    const std::map<std::string, std::string> step_of = {
        {"Tcg2.HashLogExtendEvent", "measurement"},
        {"Tcg2.GetEventLog", "event log"},
        {"SetVariable", "memory overwrite"},
        {"LoadFile2.LoadFile", "initrd"},
        {"Rng.GetRNG", "seed table"},
        {"ExitBootServices", "exit"},
    };
    std::vector<std::string> steps;
    // A step is added only when it differs from the last one recorded. Two measurements in a row
    // give one entry, while the later one gives a second entry because other steps lie between.
    // Skipped calls add nothing and so do not split a step.
    for (const std::string& kind : fw.call_log()) {
        const auto step = step_of.find(kind);
        if (step != step_of.end() && (steps.empty() || steps.back() != step->second))
            steps.push_back(step->second);
    }
    // The order carries meaning: the initrd can only be measured once it is loaded, and the exit
    // comes last because the other steps still need boot services.
    const std::vector<std::string> expected = {
        "measurement",  // the load options, while the command line is built
        "event log", "memory overwrite", "initrd",
        "measurement",  // the initrd
        "seed table", "exit"};
    EXPECT_EQ(steps, expected);
    expect_clean_after_entry(o);
}

TEST_F(native_road, listed_processor_gets_a_virtual_map) {
    fwsim::smbios_sim smbios(fw);
    road::add_listed_processor(smbios);
    const road::outcome o = run();
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();
    ASSERT_EQ(fw.virtual_map_calls().size(), 1u);
    const fwsim::virtual_map_call& call = fw.virtual_map_calls()[0];
    // An empty call would let the comparison below pass without having compared anything.
    ASSERT_GT(call.count(), 0u);
    // What the firmware was given is what the kernel's map says.
    auto* map = static_cast<memory_map_record*>(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID));
    size_t i = 0;
    // `i` counts runtime descriptors alone, because the call holds only those, in the same order
    // as the full map. The bound keeps descriptor(i) from reading past the call's end.
    memory_map_for_each(map, [&](efi_memory_descriptor& d) {
        if (!(d.attribute & EFI_MEMORY_RUNTIME) || i >= call.count()) return;
        EXPECT_EQ(call.descriptor(i).physical_start, d.physical_start);
        EXPECT_EQ(call.descriptor(i).virtual_start, d.virtual_start);
        // No runtime region may be mapped below 512 MiB (0x20000000).
        EXPECT_GE(d.virtual_start, 0x20000000u);
        ++i;
    });
    // Equality means that each descriptor handed to the firmware was matched with one in the
    // kernel's map.
    EXPECT_EQ(i, call.count());
    expect_clean_after_entry(o);
}

// The refusal comes after ExitBootServices, when there is no firmware left to return to, so the
// boot has to go on. All ones in virtual_start tells the kernel that the region has no virtual
// address.
TEST_F(native_road, failed_virtual_map_still_enters_with_all_ones) {
    fwsim::smbios_sim smbios(fw);
    road::add_listed_processor(smbios);
    fw.fail("SetVirtualAddressMap", 1, EFI_UNSUPPORTED);
    const road::outcome o = run();
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();
    // A refused call is recorded too, so this shows that the map was offered once and not tried
    // again.
    ASSERT_EQ(fw.virtual_map_calls().size(), 1u);
    auto* map = static_cast<memory_map_record*>(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID));
    int runtime = 0;
    memory_map_for_each(map, [&](efi_memory_descriptor& d) {
        if (d.attribute & EFI_MEMORY_RUNTIME) {
            ++runtime;
            EXPECT_EQ(d.virtual_start, ~0ull);
        }
    });
    // At least one runtime descriptor must have been seen, otherwise the check inside the walk
    // never ran.
    EXPECT_GT(runtime, 0);
    expect_clean_after_entry(o);
}

// Descriptor sizes that leave descriptors misaligned: placement, the runtime
// map, the map handed to SetVirtualAddressMap and the all-ones rewrite after a
// refused map all step by the reported size.
struct odd_stride_case {
    const char* name;
    // The descriptor record itself takes 40 bytes. A stride of 41 adds one byte and puts the
    // second descriptor at an odd address; 44 puts it at a multiple of 4 but not of 8.
    uint64_t descriptor_size;
    bool map_refused;
};
void PrintTo(const odd_stride_case& c, std::ostream* os) { *os << c.name; }

const odd_stride_case odd_strides[] = {
    {.name = "stride41", .descriptor_size = 41, .map_refused = false},
    {.name = "stride44", .descriptor_size = 44, .map_refused = false},
    {.name = "stride41_map_refused", .descriptor_size = 41, .map_refused = true},
    {.name = "stride44_map_refused", .descriptor_size = 44, .map_refused = true},
};

class native_road_odd_stride : public native_road,
                               public testing::WithParamInterface<odd_stride_case> {};

TEST_P(native_road_odd_stride, every_walk_steps_by_the_reported_size) {
    const odd_stride_case& c = GetParam();
    // The size has to be set before run(), because the stub learns the stride from the firmware
    // each time it reads the map.
    fw.set_descriptor_size(c.descriptor_size);
    fwsim::smbios_sim smbios(fw);
    road::add_listed_processor(smbios);
    fwsim::rng rng(fw, fwsim::rng_kind::raw_capable);  // a random placement walks the map
    if (c.map_refused) fw.fail("SetVirtualAddressMap", 1, EFI_UNSUPPORTED);
    const road::outcome o = run();
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();
    ASSERT_EQ(fw.virtual_map_calls().size(), 1u);
    const fwsim::virtual_map_call& call = fw.virtual_map_calls()[0];
    // The firmware must be told the same stride it reported, since it steps through the array by
    // this argument.
    EXPECT_EQ(call.descriptor_size, c.descriptor_size);
    auto* map = static_cast<memory_map_record*>(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID));
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->descriptor_size, c.descriptor_size);
    size_t runtime = 0;
    // Walk the raw bytes here instead of using memory_map_for_each, so the test does not depend on
    // the code it checks. At stride 41 the offsets are 0, 41, 82 and so on, and a partial
    // descriptor at the end is not read.
    for (uint64_t offset = 0; offset + c.descriptor_size <= map->map_size;
         offset += c.descriptor_size) {
        // Copy into an aligned local. Reading the 64-bit fields through a pointer to a misaligned
        // descriptor would be undefined behaviour.
        efi_memory_descriptor d;
        std::memcpy(&d, map->descriptors + offset, sizeof d);
        if (!(d.attribute & EFI_MEMORY_RUNTIME)) {
            // Descriptors that are not for runtime use get no virtual address; a stray write
            // caused by a wrong step would show here.
            EXPECT_EQ(d.virtual_start, 0u);
            continue;
        }
        // Stop the test before reading past the last descriptor the firmware was given.
        ASSERT_LT(runtime, call.count());
        // The whole descriptor went to the firmware, bytes beyond the record included.
        const efi_memory_descriptor given = call.descriptor(runtime);
        EXPECT_EQ(given.type, d.type);
        EXPECT_EQ(given.physical_start, d.physical_start);
        EXPECT_EQ(given.number_of_pages, d.number_of_pages);
        EXPECT_EQ(given.attribute, d.attribute);
        // The bytes after the 40-byte record: one at stride 41, four at stride 44. Copying only
        // sizeof the record would lose them.
        EXPECT_EQ(std::memcmp(call.map.data() + runtime * c.descriptor_size + sizeof d,
                              map->descriptors + offset + sizeof d, c.descriptor_size - sizeof d),
                  0);
        EXPECT_GE(given.virtual_start, 0x20000000u);
        // The copy given to the firmware keeps its real address in both outcomes. Only the
        // kernel's map is rewritten to all ones after a refusal.
        EXPECT_EQ(d.virtual_start, c.map_refused ? ~0ull : given.virtual_start);
        ++runtime;
    }
    // The counts must agree in full, so no runtime descriptor of the map was left out of the call.
    EXPECT_EQ(runtime, call.count());
    EXPECT_GT(runtime, 0u);
    expect_clean_after_entry(o);
}

INSTANTIATE_TEST_SUITE_P(cases, native_road_odd_stride, testing::ValuesIn(odd_strides),
                         [](const auto& p) { return std::string(p.param.name); });

// A map key goes stale when the memory map changes after it was read. The simulated firmware
// refuses the first exit for that reason, and the stub must read the map again before its second
// attempt.
TEST_F(native_road, stale_map_key_is_retried_once) {
    fw.exit_stale(1);
    const road::outcome o = run();
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();
    EXPECT_EQ(fw.calls("ExitBootServices"), 2u);
    auto* map = static_cast<memory_map_record*>(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID));
    int len = 0;
    // The second read may give a map of another size, so the property must match the record as it
    // stands after the retry, not the first reading.
    EXPECT_EQ(be32(chosen_prop(reinterpret_cast<const void*>(o.entered->x0),
                               "tavro,uefi-mmap-size", &len)),
              map->map_size);
    expect_clean_after_entry(o);
}

// The reservation head's install refused: the boot goes on and its pool goes back.
efi_status (*firmware_install)(const efi_guid*, void*) = nullptr;
// The firmware's table holds plain function pointers, so this hook cannot capture anything and
// reaches the real service through a namespace-scope pointer. It refuses one GUID and forwards the
// rest, so the other tables install as usual.
efi_status refuse_reservation_head(const efi_guid* guid, void* table) {
    if (efi_guid_equal(*guid, TAVRO_EFI_RESERVATION_LIST_GUID)) return EFI_OUT_OF_RESOURCES;
    return firmware_install(guid, table);
}

TEST_F(native_road, refused_reservation_table_frees_its_pool) {
    // Save the real service before replacing it. In the other order the hook would store and then
    // call itself without end.
    firmware_install = fw.boot_services()->install_configuration_table;
    fw.boot_services()->install_configuration_table = refuse_reservation_head;
    const road::outcome o = run();
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();
    EXPECT_NE(fw.con_out_text().find("EFI stub: ERROR: Failed to install memreserve config table!"),
              std::string::npos);
    // The refused table must not be visible to the kernel, which would otherwise follow a pointer
    // to freed memory.
    EXPECT_EQ(fw.config_table(TAVRO_EFI_RESERVATION_LIST_GUID), nullptr);
    expect_clean_after_entry(o);
    bool head_freed = false;
    // The head is recognised among the freed pools by its memory type and its content: 16 bytes,
    // all zero, as an empty head is written.
    for (const fwsim::freed_pool& p : fw.freed_pools())
        head_freed |= p.type == EfiLoaderData && p.bytes == std::vector<uint8_t>(16, 0);
    EXPECT_TRUE(head_freed) << "the refused head's pool was kept";
}

struct bad_payload_case {
    const char* name;
    // Counted back from the frame's end, so 1 means its last byte. 0 leaves the frame intact.
    int corrupt_from_end;
    size_t truncate_by;
    uint32_t trailer;  // decompressed size the trailer claims
    int zstd_error;
};
void PrintTo(const bad_payload_case& c, std::ostream* os) { *os << c.name; }

// Each case leads to a different zstd error: 22 for a checksum mismatch, 70 for output that does
// not fit, 72 for input of the wrong size. In the second case the trailer claims 0x20000 bytes for
// a kernel of 0x30000.
const bad_payload_case bad_payloads[] = {
    {.name = "checksum", .corrupt_from_end = 1, .trailer = road::KERNEL_SIZE, .zstd_error = 22},
    {.name = "larger_than_trailer", .trailer = road::KERNEL_SIZE - 0x10000, .zstd_error = 70},
    {.name = "truncated", .truncate_by = 7, .trailer = road::KERNEL_SIZE, .zstd_error = 72},
};

class native_road_bad_payload : public native_road,
                                public testing::WithParamInterface<bad_payload_case> {};

TEST_P(native_road_bad_payload, fails_with_load_error_and_leaves_nothing) {
    const bad_payload_case& c = GetParam();
    // Packing here uses the fixture's own kernel, so a case differs from the good payload only by
    // its trailer and its damage.
    std::vector<uint8_t> frame = road::payload_blob(kernel, c.trailer);
    frame.resize(frame.size() - 4);  // drop the trailer to edit the frame
    // XOR with a non-zero value always changes the byte. With an offset of 1 this hits the
    // checksum that closes a zstd frame, leaving the compressed data before it intact.
    if (c.corrupt_from_end) frame[frame.size() - c.corrupt_from_end] ^= 0x55;
    frame.resize(frame.size() - c.truncate_by);
    // The trailer goes back on in little-endian order: 0x30000 becomes the bytes 00 00 03 00.
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(c.trailer >> (8 * i)));
    // This replaces the payload set by the harness's constructor. The 4 keeps the trailer out of
    // the payload size the decoder sees, while the bytes still lie right behind it.
    carry(frame, 4);

    const road::outcome o = run();
    ASSERT_FALSE(o.entered.has_value());
    EXPECT_EQ(o.status, EFI_LOAD_ERROR);
    EXPECT_NE(fw.con_out_text().find("EFI stub: ERROR: ZSTD-decompression failed with status " +
                                     std::to_string(c.zstd_error)),
              std::string::npos)
        << fw.con_out_text();
    EXPECT_FALSE(fw.boot_services_exited());
    // No memory is excused with leave_tables() first, so any workspace, image page or pool still
    // allocated would be reported.
    fw.expect_clean();
}

INSTANTIATE_TEST_SUITE_P(cases, native_road_bad_payload, testing::ValuesIn(bad_payloads),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(native_road, failed_loaded_image_lookup_allocates_nothing) {
    // The first HandleProtocol call of the boot is the lookup of the loaded image. Nothing has
    // been allocated by then, and the firmware's own status is returned unchanged.
    fw.fail("HandleProtocol", 1, EFI_UNSUPPORTED);
    const road::outcome o = run();
    EXPECT_EQ(o.status, EFI_UNSUPPORTED);
    EXPECT_NE(fw.con_out_text().find("ERROR: Failed to locate parent's loaded image protocol"),
              std::string::npos);
    EXPECT_EQ(fw.calls("AllocatePool") + fw.calls("AllocatePages"), 0u);
    fw.expect_clean();
}

// The firmware's EFI_DEVICE_ERROR does not reach the caller: a failure in this late step is
// reported as EFI_LOAD_ERROR. As the exit did not take place, boot services still work and the
// stub has to free what it allocated.
TEST_F(native_road, failed_exit_returns_load_error_and_frees_the_boot) {
    fw.fail("ExitBootServices", 1, EFI_DEVICE_ERROR);
    const road::outcome o = run();
    ASSERT_FALSE(o.entered.has_value());
    EXPECT_EQ(o.status, EFI_LOAD_ERROR);
    const std::string text = fw.con_out_text();
    EXPECT_NE(text.find("ERROR: Exit boot services failed."), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: Failed to update FDT and exit boot services"), std::string::npos);
    // The final map stays installed (and allocated); nothing else of the boot remains.
    EXPECT_NE(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID), nullptr);
    // Excuses the memory held by installed tables, here the final map. Everything else still
    // counts as a leak.
    fw.leave_tables();
    fw.expect_clean();
}

// A tree from the firmware's table belongs to the firmware: a failed boot
// leaves it installed and untouched, and frees only what the boot allocated.
TEST_F(native_road, failed_boot_leaves_the_firmware_tree_alone) {
    // Real simulated pages are used instead of a vector, so the firmware's ledger knows them and
    // can tell if the boot wrongly freed them.
    const uint64_t pages = fw.make_pages(EfiBootServicesData, 1);
    ASSERT_NE(pages, 0u);
    auto* given = reinterpret_cast<uint8_t*>(pages);
    ASSERT_EQ(fdt_create_empty_tree(given, 4096), 0);
    // A reservation gives the rebuild something to remove. If the stub removed it in the
    // firmware's copy instead of its own, the comparison with `before` would fail.
    ASSERT_EQ(fdt_add_mem_rsv(given, 0x80000000, 0x1000), 0);
    const std::vector<uint8_t> before(given, given + 4096);
    fw.add_config_table(EFI_DTB_TABLE_GUID, given);
    // Failing at the exit lets the stub read and rebuild the tree first, so the cleanup runs after
    // the tree has been used.
    fw.fail("ExitBootServices", 1, EFI_DEVICE_ERROR);
    const road::outcome o = run();
    ASSERT_FALSE(o.entered.has_value());
    EXPECT_EQ(o.status, EFI_LOAD_ERROR);
    EXPECT_EQ(fw.config_table(EFI_DTB_TABLE_GUID), given);
    // Confirm that the page is still allocated with its type before reading it again below.
    ASSERT_EQ(fw.pages_type(pages), std::optional<uint32_t>(EfiBootServicesData));
    EXPECT_EQ(std::vector<uint8_t>(given, given + 4096), before);
    fw.leave_tables();
    fw.expect_clean();
}

// AllocatePages as the boot stub calls it: the maximum address asked for and
// the address the firmware gave.
struct page_request {
    uint64_t maximum;
    uint64_t returned;
};
// The members are static because the firmware's table takes a plain function pointer. The requests
// therefore outlive a test and have to be cleared before each use.
struct allocate_pages_recorder {
    static inline decltype(efi_boot_services::allocate_pages) forward = nullptr;
    static inline std::vector<page_request> requests;
    static efi_status record(efi_allocate_type type, efi_memory_type memory_type, uint64_t pages,
                             efi_physical_address* memory) {
        // `memory` is both input and output: it holds the limit on entry and the allocated address
        // on return. The limit must be read before the call overwrites it.
        const uint64_t maximum = *memory;
        const efi_status status = forward(type, memory_type, pages, memory);
        // Only for AllocateMaxAddress is the input a limit, and only a successful call leaves an
        // allocated address behind, so other requests are not recorded.
        if (type == AllocateMaxAddress && status == EFI_SUCCESS) requests.push_back({maximum, *memory});
        return status;
    }
};

// The initrd lies below 128 TiB above the start of the kernel image's GiB.
TEST_F(native_road, initrd_is_allocated_below_its_hard_limit) {
    fwsim::initrd_provider provider(fw, std::vector<uint8_t>(5000, 0x42));
    allocate_pages_recorder::requests.clear();
    allocate_pages_recorder::forward = fw.boot_services()->allocate_pages;
    fw.boot_services()->allocate_pages = allocate_pages_recorder::record;
    const road::outcome o = run();
    // Put the real service back before the first ASSERT, which may leave the test early.
    fw.boot_services()->allocate_pages = allocate_pages_recorder::forward;
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();
    const auto* initrd =
        static_cast<const initrd_location_record*>(fw.config_table(TAVRO_EFI_INITRD_MEDIA_GUID));
    ASSERT_NE(initrd, nullptr);
    // Masking the low 30 bits gives the start of the image's GiB. For an entry at 0x48210000 that
    // is 0x40000000, and adding 2^47 gives a limit of 0x800040000000.
    const uint64_t hard_limit = (o.entered->entry & ~((1ull << 30) - 1)) + (1ull << 47);
    // The firmware allocates in 4 KiB pages while the initrd starts on a 64 KiB boundary, so the
    // returned address is rounded up before it is compared. For example, 0x12341000 becomes
    // 0x12350000.
    const auto request = std::find_if(
        allocate_pages_recorder::requests.begin(), allocate_pages_recorder::requests.end(),
        [&](const page_request& r) { return ((r.returned + 0xffff) & ~0xffffull) == initrd->base; });
    ASSERT_NE(request, allocate_pages_recorder::requests.end());
    // The limit in the allocator's form: the last byte of the last 64 KiB block at or below it.
    EXPECT_LT(request->maximum, hard_limit);
    // With the line above, the limit asked for must fall in the last 64 KiB below the hard limit.
    // A request with a much lower limit would fail here even though the initrd itself lay in
    // range.
    EXPECT_GE(request->maximum, hard_limit - 0x10000);
    expect_clean_after_entry(o);
}

// With an RNG the image is placed by its seed and "/chosen" gets 8 fresh bytes.
TEST_F(native_road, rng_gives_the_placement_seed_and_the_kaslr_seed) {
    fwsim::rng rng(fw, fwsim::rng_kind::raw_capable);
    const road::outcome o = run();
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();
    // At least two requests are needed: one for the placement and one for "kaslr-seed". Other
    // steps may ask as well, so no exact count is expected.
    ASSERT_GE(rng.calls().size(), 2u);
    // The placement comes first and asks for 4 bytes, which sets it apart from the 8-byte request
    // for the tree.
    EXPECT_EQ(rng.calls()[0].size, 4u);
    EXPECT_TRUE(rng.calls()[0].default_algorithm);
    int len = 0;
    const void* seed = chosen_prop(reinterpret_cast<const void*>(o.entered->x0), "kaslr-seed", &len);
    ASSERT_NE(seed, nullptr);
    ASSERT_EQ(len, 8);
    // The seed is the 8-byte request's delivery, byte for byte.
    bool found = false;
    // Search by size and content rather than by position, because requests of other steps may come
    // in between.
    for (size_t i = 0; i < rng.calls().size(); ++i)
        if (rng.calls()[i].size == 8 && std::memcmp(rng.delivered(i).data(), seed, 8) == 0)
            found = true;
    EXPECT_TRUE(found);
    EXPECT_EQ(fw.con_out_text().find("EFI_RNG_PROTOCOL unavailable"), std::string::npos);
    expect_clean_after_entry(o);
}

TEST_F(native_road, failing_rng_boots_without_kaslr_and_asks_once) {
    fwsim::rng rng(fw, fwsim::rng_kind::failing, EFI_DEVICE_ERROR);
    const road::outcome o = run();
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();
    // The printed number is EFI_DEVICE_ERROR: the high bit marks an error and 7 is its code.
    EXPECT_NE(fw.con_out_text().find("EFI stub: ERROR: efi_get_random_bytes() failed (0x8000000000000007)"),
              std::string::npos)
        << fw.con_out_text();
    // The placement's failure set nokaslr: no second request, no "kaslr-seed".
    int len = 0;
    EXPECT_EQ(chosen_prop(reinterpret_cast<const void*>(o.entered->x0), "kaslr-seed", &len), nullptr);
    // The request size tells the two users apart: 4 bytes for the placement and 8 for the seed in
    // the tree. Each comparison adds 1 or 0.
    size_t four_byte_requests = 0, eight_byte_requests = 0;
    for (const auto& c : rng.calls()) {
        four_byte_requests += c.size == 4;
        eight_byte_requests += c.size == 8;
    }
    EXPECT_EQ(four_byte_requests, 1u);
    EXPECT_EQ(eight_byte_requests, 0u);
    expect_clean_after_entry(o);
}

// "dtb=" files and the Secure Boot gate.

std::vector<uint8_t> marked_tree(size_t room, const char* marker) {
    // fdt_create_empty_tree records the whole buffer as the tree's total size, so `room` decides
    // the size in the header as well as that of the file. Two of the bad "dtb=" cases depend on
    // this.
    std::vector<uint8_t> t(room);
    EXPECT_EQ(fdt_create_empty_tree(t.data(), t.size()), 0);
    const int node = fdt_add_subnode(t.data(), 0, "marker");
    EXPECT_GE(node, 0);
    EXPECT_EQ(fdt_setprop_string(t.data(), node, "from", marker), 0);
    return t;
}

// Adds a simulated volume and makes it the device the stub was loaded from, which is where a
// "dtb=" path is looked up. The firmware belongs to a base class, so the volume is destroyed
// before it.
class native_road_dtb : public native_road {
protected:
    native_road_dtb() : volume(std::make_unique<fwsim::volume>(fw)) {
        fw.loaded_image()->device_handle = volume->handle();
    }
    // SetupMode stays 0, so the state depends on the SecureBoot byte alone.
    void secure_boot(bool on) {
        fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, NV_BS_RT, {static_cast<uint8_t>(on)});
        fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, NV_BS_RT, {0});
    }
    std::unique_ptr<fwsim::volume> volume;
};

// The gate: files only while Secure Boot is known to be off; an unreadable
// state counts as on. The console lines about the tree's source, in order.
struct gate_case {
    const char* name;
    // A vector rather than a single byte, so a case can also give the variable a size that is not
    // valid for it.
    std::optional<std::vector<uint8_t>> secure_boot;  // the "SecureBoot" bytes, or no variable
    const char16_t* options;
    bool firmware_tree;
    const char* source;  // the "from" marker of the tree the kernel gets, or null for an empty one
    std::vector<std::string> lines;
};
void PrintTo(const gate_case& c, std::ostream* os) { *os << c.name; }

// Complete console lines without their line ends. They are compared exactly and in order, so a
// changed word or an extra message in the stub fails the gate cases.
const std::string USING_FILE = "EFI stub: Using DTB from command line";
const std::string USING_TABLE = "EFI stub: Using DTB from configuration table";
const std::string GENERATING = "EFI stub: Generating empty DTB";
const std::string IGNORING = "EFI stub: ERROR: Ignoring DTB from command line.";
const std::string ENABLED = "EFI stub: UEFI Secure Boot is enabled.";
const std::string UNKNOWN = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.";

// The first case shows that a permitted file is preferred to the firmware's tree. A missing
// SecureBoot variable counts as off, while one of the wrong size counts as unknown and blocks the
// file.
const gate_case gate_cases[] = {
    {.name = "off_loads_the_file", .secure_boot = std::vector<uint8_t>{0},
     .options = u"dtb=\\board.dtb efi=debug", .firmware_tree = true, .source = "file",
     .lines = {USING_FILE}},
    {.name = "no_variable_loads_the_file", .secure_boot = std::nullopt,
     .options = u"dtb=\\board.dtb efi=debug", .firmware_tree = false, .source = "file",
     .lines = {USING_FILE}},
    {.name = "on_ignores_the_file", .secure_boot = std::vector<uint8_t>{1},
     .options = u"dtb=\\board.dtb efi=debug", .firmware_tree = false, .source = nullptr,
     .lines = {ENABLED, IGNORING, GENERATING}},
    {.name = "on_falls_back_to_the_firmware_tree", .secure_boot = std::vector<uint8_t>{1},
     .options = u"dtb=\\board.dtb efi=debug", .firmware_tree = true, .source = "firmware",
     .lines = {ENABLED, IGNORING, USING_TABLE}},
    {.name = "unknown_ignores_the_file", .secure_boot = std::vector<uint8_t>{1, 0},
     .options = u"dtb=\\board.dtb efi=debug", .firmware_tree = false, .source = nullptr,
     .lines = {UNKNOWN, IGNORING, GENERATING}},
    // Two bytes whose first reads as "off": the state is still unknown.
    {.name = "unknown_with_a_zero_byte_ignores_the_file", .secure_boot = std::vector<uint8_t>{0, 0},
     .options = u"dtb=\\board.dtb efi=debug", .firmware_tree = true, .source = "firmware",
     .lines = {UNKNOWN, IGNORING, USING_TABLE}},
    {.name = "on_without_the_option_says_nothing_of_it", .secure_boot = std::vector<uint8_t>{1},
     .options = u"efi=debug", .firmware_tree = false, .source = nullptr,
     .lines = {ENABLED, GENERATING}},
};

class native_road_dtb_gate : public native_road_dtb,
                             public testing::WithParamInterface<gate_case> {};

TEST_P(native_road_dtb_gate, files_only_while_secure_boot_is_off) {
    const gate_case& c = GetParam();
    // Set directly instead of through secure_boot(), which cannot leave the variable out or give
    // it two bytes.
    if (c.secure_boot)
        fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, NV_BS_RT, *c.secure_boot);
    fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, NV_BS_RT, {0});
    // The file exists in every case, so when it is not used the gate decided that and not a failed
    // lookup.
    volume->add_file(u"\\board.dtb", marked_tree(2048, "file"));
    std::vector<uint8_t> firmware = marked_tree(2048, "firmware");
    if (c.firmware_tree) fw.add_config_table(EFI_DTB_TABLE_GUID, firmware.data());
    fw.set_load_options(c.options);

    const road::outcome o = run();
    ASSERT_TRUE(o.entered.has_value()) << fw.con_out_text();
    std::vector<std::string> lines;
    std::istringstream text(fw.con_out_text());
    // getline splits at the newline and leaves the carriage return of the console's line ending,
    // which is removed before the comparison.
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find("DTB") != std::string::npos || line.find("Secure Boot") != std::string::npos)
            lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
    // The null check comes first because a std::string must not be built from a null pointer.
    const bool from_file = c.source != nullptr && std::string(c.source) == "file";
    // When the gate refuses, the file must not even be opened; reading it and then dropping the
    // result would fail here.
    EXPECT_EQ(volume->opened_names().size(), from_file ? 1u : 0u) << "the file is read only when used";
    const void* fdt = reinterpret_cast<const void*>(o.entered->x0);
    const int marker = fdt_path_offset(fdt, "/marker");
    if (c.source == nullptr) {
        EXPECT_LT(marker, 0);
    } else {
        int len = 0;
        EXPECT_STREQ(static_cast<const char*>(fdt_getprop(fdt, marker, "from", &len)), c.source);
    }
    // Whether a dtb= buffer is expected is read off the "Using DTB from command line" message:
    // three page allocations with the file and two without. The "Ignoring" line does not contain
    // that text.
    expect_clean_after_entry(o);
}

INSTANTIATE_TEST_SUITE_P(cases, native_road_dtb_gate, testing::ValuesIn(gate_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

struct bad_dtb_case {
    const char* name;
    std::vector<uint8_t> (*file)();
    // The lines exactly as printed, with their line ends, so they can be searched for as one
    // unbroken block.
    const char* message;
};
void PrintTo(const bad_dtb_case& c, std::ostream* os) { *os << c.name; }

// The oversized tree is sound, so no header error comes before the general message: it simply does
// not fit the stub's buffer. The last two pass fdt_check_header but are still reported as an
// invalid header.
const bad_dtb_case bad_dtbs[] = {
    {.name = "bad_header",
     .file = [] { return std::vector<uint8_t>(512, 0x5a); },
     .message = "EFI stub: ERROR: Device Tree header not valid!\r\n"
                "EFI stub: ERROR: Unable to construct new device tree.\r\n"},
    {.name = "shorter_than_its_totalsize",
     .file = [] {
         // The header keeps saying 4096 bytes while the file ends after 1024, so reading up to the
         // stated size would run past the loaded data.
         std::vector<uint8_t> t = marked_tree(4096, "file");
         t.resize(1024);
         return t;
     },
     .message = "EFI stub: ERROR: Truncated device tree! foo!\r\n"
                "EFI stub: ERROR: Unable to construct new device tree.\r\n"},
    {.name = "larger_than_2_mib",
     .file = [] { return marked_tree(STUB_FDT_BUFFER_SIZE + 4096, "file"); },
     .message = "EFI stub: ERROR: Unable to construct new device tree.\r\n"},
    {.name = "root_never_closed",
     .file = [] { return road::root_never_closed(marked_tree(2048, "file")); },
     .message = "EFI stub: ERROR: Device Tree header not valid!\r\n"
                "EFI stub: ERROR: Unable to construct new device tree.\r\n"},
    {.name = "last_string_without_its_nul",
     .file = [] { return road::last_string_unterminated(marked_tree(2048, "file")); },
     .message = "EFI stub: ERROR: Device Tree header not valid!\r\n"
                "EFI stub: ERROR: Unable to construct new device tree.\r\n"},
};

class native_road_bad_dtb : public native_road_dtb,
                            public testing::WithParamInterface<bad_dtb_case> {};

TEST_P(native_road_bad_dtb, fails_the_boot_and_frees_everything) {
    // Secure Boot must be off, otherwise the file would be ignored and the boot would succeed
    // without it.
    secure_boot(false);
    volume->add_file(u"\\board.dtb", GetParam().file());
    fw.set_load_options(u"dtb=\\board.dtb");
    const road::outcome o = run();
    ASSERT_FALSE(o.entered.has_value());
    EXPECT_EQ(o.status, EFI_LOAD_ERROR);
    const std::string text = fw.con_out_text();
    // The closing line is joined to the case's message, so the search also proves that nothing was
    // printed between the two.
    EXPECT_NE(text.find(std::string(GetParam().message) +
                        "EFI stub: ERROR: Failed to update FDT and exit boot services\r\n"),
              std::string::npos)
        << text;
    // The tree fails before the final memory map is published, so unlike after a refused exit no
    // map table may be left.
    EXPECT_EQ(fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID), nullptr);
    fw.leave_tables();
    fw.expect_clean();
}

INSTANTIATE_TEST_SUITE_P(cases, native_road_bad_dtb, testing::ValuesIn(bad_dtbs),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A file that was asked for by name but cannot be found ends the boot. The stub does not fall back
// to an empty tree, which would start the kernel without the hardware description the user chose.
TEST_F(native_road_dtb, missing_file_fails_the_boot) {
    secure_boot(false);
    fw.set_load_options(u"dtb=\\absent.dtb");
    const road::outcome o = run();
    ASSERT_FALSE(o.entered.has_value());
    EXPECT_EQ(o.status, EFI_LOAD_ERROR);
    EXPECT_NE(fw.con_out_text().find("EFI stub: ERROR: Failed to load device tree!\r\n"),
              std::string::npos)
        << fw.con_out_text();
    fw.leave_tables();
    fw.expect_clean();
}

}  // namespace
