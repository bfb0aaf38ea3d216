// Fault sweep over this piece's part of a boot: placement, finalisation,
// processor check, runtime-map buffer, the exit (with PCI quiesce) and the
// virtual map. Each firmware call fails in turn; the status must say whether the
// step was fatal and the ledger must stay clean.
#include <memory>
#include <set>

#include "boot/finalize/finalize.h"
#include "boot/memory/exit.h"
#include "boot/memory/pages.h"
#include "boot/smbios/vamap_quirk.h"
#include "fwsim/memory_attribute.h"
#include "fwsim/pci_io.h"
#include "fwsim/smbios.h"
#include "fwsim/sweep.h"
#include "tests/native/memory/memory_fixture.h"

#include <libfdt.h>

namespace {

constexpr uint64_t IMAGE_SIZE = 0x200000;

// State of one run, filled by lay_out, used by run_road and examined by check_road. The context
// and image are kept here so that the check can still reach what the run allocated.
struct road_state {
    std::unique_ptr<fwsim::memory_attribute_sim> attributes;
    std::unique_ptr<fwsim::smbios_sim> smbios;
    std::unique_ptr<fwsim::pci_sim> pci;
    std::vector<uint8_t> tree;
    handoff_context context{};
    efi_physical_address image = 0;
};
// Global because run_road takes no arguments, so the three steps have no other common place.
road_state road;

void lay_out(fwsim::firmware& fw, bool stale_once) {
    // Clears the context and image of the previous run. An old runtime_map pointer would otherwise
    // look like a buffer to free if the new run failed before allocating one.
    road = {};
    stub_options = {};
    stub_options.disable_early_pci_dma = 1;
    arch_sim::reset();
    road.attributes = std::make_unique<fwsim::memory_attribute_sim>(fw, true);
    road.smbios = std::make_unique<fwsim::smbios_sim>(fw);
    // A processor record: byte 0 is the SMBIOS structure type, 4, and byte 0x10 holds the number
    // of the version string. SMBIOS counts strings from 1, so 1 selects the first one passed to
    // add.
    std::vector<uint8_t> cpu(0x2a, 0);
    cpu[0] = 4;
    cpu[0x10] = 1;
    road.smbios->add(cpu, {"eMAG"});
    road.pci = std::make_unique<fwsim::pci_sim>(fw);
    // One bridge and one device that is not a bridge, so the PCI step, switched on through the
    // option above, meets both kinds.
    road.pci->add(0, 1, 0, PCI_CLASS_BRIDGE_P2P, 0x0007);
    road.pci->add(1, 0, 0, 0x0200, 0x0006);
    road.tree.assign(4096, 0);
    EXPECT_EQ(fdt_create_empty_tree(road.tree.data(), 4096), 0);
    const int chosen = fdt_add_subnode(road.tree.data(), 0, "chosen");
    const uint8_t ones[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // The four properties get their full widths in advance, 8 bytes for the start and 4 for each
    // of the others. If adding the chosen node failed, its negative offset would make these calls
    // fail too.
    EXPECT_EQ(fdt_setprop(road.tree.data(), chosen, "tavro,uefi-mmap-start", ones, 8), 0);
    for (const char* name :
         {"tavro,uefi-mmap-size", "tavro,uefi-mmap-desc-size", "tavro,uefi-mmap-desc-ver"})
        EXPECT_EQ(fdt_setprop(road.tree.data(), chosen, name, ones, 4), 0);
    if (stale_once) fw.exit_stale(1);
}

efi_status run_road() {
    efi_status status = stub_place_at_random_slot(IMAGE_SIZE, 0x10000, &road.image, 0x12345678,
                                                  EfiLoaderCode, 0, STUB_ALLOC_CEILING);
    // Nothing has been allocated when the placement fails, so there is nothing to give back.
    if (efi_is_error(status)) return status;
    stub_finalize_image(road.image, IMAGE_SIZE);
    status = stub_check_vamap_quirk();
    if (efi_is_error(status)) return status;
    road.context.device_tree = road.tree.data();
    // lay_out cleared the options, so a non-zero value here was set by a step earlier in this run.
    // The test must stay after the processor check; without the buffer, runtime_map stays null.
    if (stub_options.novamap == 0) {
        status = stub_alloc_runtime_map_buffer(&road.context.runtime_map,
                                               &road.context.descriptor_size,
                                               &road.context.descriptor_version,
                                               &road.context.runtime_map_size);
        if (efi_is_error(status)) {
            stub_free_pages(IMAGE_SIZE, road.image);
            return status;
        }
    }
    status = stub_leave_boot_services(fwsim::firmware::current()->image_handle(), &road.context,
                                      stub_handoff_callback);
    // On a failed exit the run still owns the runtime-map buffer and the image pages and returns
    // both. The buffer may be null when novamap is set, hence the test before the free.
    if (efi_is_error(status)) {
        if (road.context.runtime_map != nullptr)
            (void)stub_boot_services()->free_pool(road.context.runtime_map);
        stub_free_pages(IMAGE_SIZE, road.image);
        return status;
    }
    // Reached once the exit has succeeded. From here boot services are gone and nothing may be
    // freed through them, so the buffer and the image stay for the kernel.
    stub_set_runtime_virtual_map(&road.context);
    return EFI_SUCCESS;
}

// Calls whose failure the boot survives: the attribute, processor and PCI steps
// report or pass over their failures, frees and the virtual map are not checked.
bool survivable(const std::string& kind) {
    static const std::set<std::string> kinds = {
        "LocateProtocol", "HandleProtocol", "LocateHandleBuffer", "DisconnectController",
        "FreePool", "FreePages", "SetVirtualAddressMap", "ConOut.OutputString", "Smbios.GetNext"};
    // rfind with position 0 is a starts-with test, so all methods of the two protocols count as
    // survivable without being listed. A new firmware call that is not covered here is taken as
    // fatal.
    return kinds.count(kind) != 0 || kind.rfind("MemoryAttribute.", 0) == 0 ||
           kind.rfind("PciIo.", 0) == 0;
}

void check_road(fwsim::firmware& fw, const fwsim::fault_point& point, efi_status status) {
    // An empty kind is a run without an injected fault, which must succeed. It shows that the
    // later failures come from the faults and not from the set-up.
    if (point.kind.empty()) {
        EXPECT_EQ(status, EFI_SUCCESS);
    } else {
        // Compares two truth values, so it fails both ways: when a survivable fault stops the boot
        // and when a fatal one is passed over.
        EXPECT_EQ(status == EFI_SUCCESS, survivable(point.kind)) << fwsim::status_name(status);
    }
    if (status == EFI_SUCCESS) {
        EXPECT_TRUE(fw.boot_services_exited());
        // What the kernel receives.
        fw.leave_tables();
        fw.leave_type(EfiLoaderCode);
        if (road.context.runtime_map != nullptr) fw.leave_pool(road.context.runtime_map);
    } else if (fw.calls("ExitBootServices") > 0) {
        fw.leave_tables();  // a failed exit leaves the memory map installed
    }
    // A refused free leaves its allocation with the firmware, by design.
    if (point.kind == "FreePool" || point.kind == "FreePages") fw.release_all();
    // The simulators were built on this firmware object, so they are destroyed here while it is
    // still at hand. Left in the global, they would last until the next lay_out clears it.
    road.attributes.reset();
    road.smbios.reset();
    road.pci.reset();
}

class memory_sweep_test : public ::testing::TestWithParam<bool> {};

TEST_P(memory_sweep_test, every_call_failing_in_turn) {
    const uint32_t saved = stub_kernel_code_size();
    // Half of IMAGE_SIZE, so the image has both a code and a data region and the attribute steps
    // for each are part of the sweep.
    const uint32_t code = 0x100000;
    std::memcpy(kernel_code_size, &code, 4);
    fwsim::sweep_scenario scenario;
    const bool stale = GetParam();
    // Captures the flag by value, because the scenario keeps the lambda and calls it again for
    // each run.
    scenario.setup = [stale](fwsim::firmware& fw) { lay_out(fw, stale); };
    scenario.run = run_road;
    scenario.check = check_road;
    const size_t points = fwsim::fault_sweep(scenario);
    // Guards against a sweep that ends early or covers almost nothing, which would otherwise pass
    // without testing much.
    EXPECT_GT(points, 20u);
    RecordProperty("fault_points", static_cast<int>(points));
    std::memcpy(kernel_code_size, &saved, 4);
    stub_options = {};
}

INSTANTIATE_TEST_SUITE_P(exits, memory_sweep_test, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "stale_key_once" : "first_key"; });

}  // namespace
