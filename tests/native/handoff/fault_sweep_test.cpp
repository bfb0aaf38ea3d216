// The fault sweep: every firmware call that a full boot makes is failed alone,
// in a fresh boot each time. The entry must return the status its step names
// (or, for a call whose failure the boot survives, still enter the kernel), the
// ledger must be clean, and only the tables the boot leaves may stay installed.
#include "tests/native/handoff/road_fixture.h"

#include <iostream>

#include "boot/handoff/handoff.h"
#include "boot/initrd/initrd.h"
#include "boot/memory/memory_map.h"
#include "fwsim/graphics_output.h"
#include "fwsim/rng.h"
#include "fwsim/smbios.h"
#include "fwsim/tcg2.h"
#include "fwsim/volume.h"

namespace {

constexpr efi_status INJECTED = EFI_DEVICE_ERROR;

// The firmware the sweep boots on: every device the road asks for, so every
// step calls the firmware. Secure Boot is off, so "dtb=" is honoured.
constexpr uint32_t NV_BS_RT =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

struct sweep_boot : road::boot_harness {
    fwsim::rng rng{fw, fwsim::rng_kind::raw_capable};
    fwsim::smbios_sim smbios{fw};
    fwsim::event_log log = fwsim::event_log::sha1();
    fwsim::tcg2_protocol tpm{fw};
    fwsim::graphics_output gop{
        fw, {fwsim::display_mode{fwsim::mode_info(800, 600, PixelRedGreenBlueReserved8BitPerColor)}},
        0, true};
    fwsim::volume volume{fw};
    efi_rt_properties_table rt = {.version = 1, .length = 8, .runtime_services_supported = 0xff};

    explicit sweep_boot(bool stale_key) {
        // A stale first key takes the exit's retry road: map re-read, second exit.
        if (stale_key) fw.exit_stale(1);
        road::add_listed_processor(smbios);
        (void)log.add_sha1_event(0, 8, {1, 2, 3});
        tpm.set_log(1, &log);
        fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, NV_BS_RT, {0});
        fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, NV_BS_RT, {0});
        fw.loaded_image()->device_handle = volume.handle();
        volume.add_file(u"\\initrd.img", std::vector<uint8_t>(5000, 0x42));
        std::vector<uint8_t> tree(2048);
        EXPECT_EQ(fdt_create_empty_tree(tree.data(), tree.size()), 0);
        EXPECT_EQ(fdt_add_mem_rsv(tree.data(), 0x80000000, 0x1000), 0);
        volume.add_file(u"\\board.dtb", tree);
        fw.add_config_table(EFI_RT_PROPERTIES_TABLE_GUID, &rt);
        fw.set_load_options(u"console=ttyAMA0 efi=debug initrd=\\initrd.img dtb=\\board.dtb");
    }

    // The initrd stays with its table when the boot fails after loading it.
    void leave_initrd() {
        if (auto* r = static_cast<const initrd_location_record*>(
                fw.config_table(TAVRO_EFI_INITRD_MEDIA_GUID)))
            fw.leave_pages(r->base);
    }
};

// Where in the road a call falls, read from what the clean boot had printed.
enum class stage { before_decompression, preparation, after_exit_message, after_first_exit };

std::vector<stage> stages_of(const fwsim::firmware& fw,
                             const std::vector<std::pair<std::string, uint64_t>>& points) {
    std::map<std::string, uint64_t> seen;
    std::map<std::pair<std::string, uint64_t>, stage> at;
    stage current = stage::before_decompression;
    size_t printed = 0;
    for (const std::string& kind : fw.call_log()) {
        at[{kind, ++seen[kind]}] = current;
        if (kind == "ExitBootServices") current = stage::after_first_exit;
        if (kind != "ConOut.OutputString") continue;
        const std::u16string& line = fw.con_out()[printed++];
        if (line.find(u"Decompressing Tavro Kernel...") != std::u16string::npos)
            current = stage::preparation;
        if (line.find(u"Exiting boot services...") != std::u16string::npos)
            current = stage::after_exit_message;
    }
    std::vector<stage> out;
    for (const auto& p : points) out.push_back(at.at(p));
    return out;
}

// A refused free keeps that one allocation alive: the firmware's doing, not a
// leak of the boot. Every other finding fails the point.
void expect_ledger(sweep_boot& b, const std::string& kind) {
    if (kind != "FreePool" && kind != "FreePages") {
        b.fw.expect_clean();
        return;
    }
    const std::vector<std::string> report = b.fw.ledger_report();
    EXPECT_LE(report.size(), 1u);
    for (const std::string& line : report)
        EXPECT_NE(line.find("leaked"), std::string::npos) << line;
    b.fw.release_all();
}

void check_point(bool stale_key, const std::string& kind, uint64_t n, stage where) {
    SCOPED_TRACE(kind + " #" + std::to_string(n));
    sweep_boot b(stale_key);
    b.fw.fail(kind, n, INJECTED);
    const road::outcome o = b.run();
    const std::string text = b.fw.con_out_text();

    if (kind == "ExitBootServices" || (kind == "HandleProtocol" && n == 1)) {
        ASSERT_FALSE(o.entered.has_value()) << text;
    }
    if (kind == "SetVirtualAddressMap") { ASSERT_TRUE(o.entered.has_value()) << text; }
    const bool head_refused =
        text.find("Failed to allocate memreserve entry!") != std::string::npos ||
        text.find("Failed to install memreserve config table!") != std::string::npos;

    if (o.entered) {
        EXPECT_TRUE(b.fw.boot_services_exited());
        EXPECT_EQ(b.fw.config_table(TAVRO_EFI_RESERVATION_LIST_GUID) == nullptr, head_refused);
        auto* map =
            static_cast<memory_map_record*>(b.fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID));
        ASSERT_NE(map, nullptr);
        if (kind == "SetVirtualAddressMap")
            memory_map_for_each(map, [](efi_memory_descriptor& d) {
                if (d.attribute & EFI_MEMORY_RUNTIME) { EXPECT_EQ(d.virtual_start, ~0ull); }
            });
        const bool refused_free = kind == "FreePool" || kind == "FreePages";
        if (!refused_free) {
            // "dtb=" is loaded unless the Secure Boot state could not be read.
            b.expect_clean_after_entry(
                o, text.find("Ignoring DTB from command line.") == std::string::npos);
            return;
        }
        b.fw.leave_tables();
        b.fw.leave_pages(o.entered->entry);
        b.fw.leave_pages(o.entered->x0);
        b.fw.leave_type(EfiLoaderData);
        expect_ledger(b, kind);
        return;
    }

    // The boot failed: the status its step names.
    switch (where) {
    case stage::before_decompression:
        // The firmware's status, or the command line's own for its pool.
        EXPECT_TRUE(o.status == INJECTED || o.status == EFI_OUT_OF_RESOURCES)
            << fwsim::status_name(o.status) << "\n" << text;
        break;
    case stage::preparation:
        EXPECT_TRUE(o.status == INJECTED || o.status == EFI_LOAD_ERROR ||
                    o.status == EFI_OUT_OF_RESOURCES)
            << fwsim::status_name(o.status) << "\n" << text;
        break;
    case stage::after_exit_message:
    case stage::after_first_exit:
        EXPECT_EQ(o.status, EFI_LOAD_ERROR) << text;
        break;
    }
    if (kind == "ExitBootServices") {
        EXPECT_EQ(o.status, EFI_LOAD_ERROR);
        EXPECT_NE(text.find("ERROR: Exit boot services failed."), std::string::npos) << text;
    }
    if (kind == "HandleProtocol" && n == 1) {
        EXPECT_EQ(o.status, INJECTED);
        EXPECT_EQ(b.fw.calls("AllocatePool") + b.fw.calls("AllocatePages"), 0u);
    }
    EXPECT_FALSE(b.fw.boot_services_exited());
    // The framebuffer record goes on every failed road; the final map stays
    // only when ExitBootServices refused or the retry after a stale key failed.
    EXPECT_EQ(b.fw.config_table(TAVRO_EFI_FRAMEBUFFER_INFO_GUID), nullptr);
    EXPECT_EQ(b.fw.config_table(TAVRO_EFI_EXIT_MEMORY_MAP_GUID) != nullptr,
              kind == "ExitBootServices" || where == stage::after_first_exit);
    // Nothing of the boot is left but what installed tables hold.
    b.fw.leave_tables();
    b.leave_initrd();
    expect_ledger(b, kind);
}

struct sweep_case {
    const char* name;
    bool stale_key;
};
void PrintTo(const sweep_case& c, std::ostream* os) { *os << c.name; }
const sweep_case sweep_cases[] = {
    {.name = "first_key_good", .stale_key = false},
    {.name = "first_key_stale", .stale_key = true},
};

class native_road_fault_sweep : public testing::TestWithParam<sweep_case> {};

TEST_P(native_road_fault_sweep, each_firmware_call_of_a_full_boot_failed_alone) {
    const bool stale_key = GetParam().stale_key;
    std::vector<std::pair<std::string, uint64_t>> points;
    std::vector<stage> stages;
    {
        sweep_boot clean(stale_key);
        const road::outcome o = clean.run();
        ASSERT_TRUE(o.entered.has_value()) << clean.fw.con_out_text();
        EXPECT_EQ(clean.fw.calls("ExitBootServices"), stale_key ? 2u : 1u);
        clean.expect_clean_after_entry(o, true);
        points = clean.fw.fault_points();
        stages = stages_of(clean.fw, points);
    }
    ASSERT_FALSE(points.empty());
    for (size_t i = 0; i < points.size(); ++i)
        check_point(stale_key, points[i].first, points[i].second, stages[i]);
    std::cout << "[ sweep    ] " << GetParam().name << ": " << points.size()
              << " firmware calls failed one at a time\n";
    testing::Test::RecordProperty("calls_swept", static_cast<int>(points.size()));
}

INSTANTIATE_TEST_SUITE_P(boots, native_road_fault_sweep, testing::ValuesIn(sweep_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
