// PCI bus-master quiesce: which functions lose their drivers, which bridges lose
// bus mastering, the two passes in order, and every failure passed over.
#include "boot/pci/quiesce.h"

#include <algorithm>
#include <tuple>

#include "fwsim/pci_io.h"
#include "tests/native/memory/memory_fixture.h"

namespace {

// Builds simulated PCI functions, runs stub_quiesce_pci_dma() once per test, and compares what is
// left: driver connections, command words, the order of firmware calls and the console text. Table
// rows cover working machines; the later fixtures make a chosen firmware call fail, or offer no
// usable handle. Functions must be added before the call, and their order of adding is the index
// used by every expectation.
constexpr uint16_t VGA = 0x0300;
// Class words hold the base class in the high byte and the subclass in the low one, so 0x0604
// matches PCI-to-PCI bridges and no other kind of bridge.
constexpr uint16_t BRIDGE = 0x0604;
constexpr uint16_t NETWORK = 0x0200;

struct function_spec {
    uint64_t bus;
    uint16_t class_word;
    // Bit 2 (0x0004) is bus master enable. The quiesce may clear that bit alone, so 0x0407 becomes
    // 0x0403 and the other bits survive.
    uint16_t command;
    bool disconnected;      // expected
    uint16_t command_after; // expected
};

// A configuration write expected, in order: the function and the command word
// written at offset 0x04.
struct command_write {
    // Index into the row's functions, not a PCI function number.
    size_t function;
    uint16_t value;
};

struct quiesce_case {
    const char* name;
    std::vector<function_spec> functions;
    // Empty means that no configuration write at all is allowed, not that writes go unchecked.
    std::vector<command_write> writes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure instead
// of a dump of the struct's bytes.
void PrintTo(const quiesce_case& c, std::ostream* os) { *os << c.name; }

// The two rules are independent: the bus and the VGA class decide the disconnect, the bridge class
// and bit 2 decide the write. In mixed_machine, function 4 (bridge, bus 2, 0x0004) gets both,
// while function 5 (bridge, bus 3, 0x0003) is disconnected but not written.
const quiesce_case QUIESCE_CASES[] = {
    {.name = "vga_off_bus_0_keeps_its_driver",
     .functions = {{.bus = 1, .class_word = VGA, .command = 0x0007, .disconnected = false,
                    .command_after = 0x0007}},
     .writes = {}},
    {.name = "network_on_bus_0_keeps_its_driver",
     .functions = {{.bus = 0, .class_word = NETWORK, .command = 0x0007, .disconnected = false,
                    .command_after = 0x0007}},
     .writes = {}},
    {.name = "network_on_bus_2_is_disconnected",
     .functions = {{.bus = 2, .class_word = NETWORK, .command = 0x0007, .disconnected = true,
                    .command_after = 0x0007}},
     .writes = {}},
    {.name = "bridge_on_bus_0_loses_bus_mastering_only",
     .functions = {{.bus = 0, .class_word = BRIDGE, .command = 0x0007, .disconnected = false,
                    .command_after = 0x0003}},
     .writes = {{.function = 0, .value = 0x0003}}},
    {.name = "bridge_without_bus_mastering_is_not_written",
     .functions = {{.bus = 0, .class_word = BRIDGE, .command = 0x0003, .disconnected = false,
                    .command_after = 0x0003}},
     .writes = {}},
    {.name = "bridge_off_bus_0_is_disconnected_then_quiesced",
     .functions = {{.bus = 3, .class_word = BRIDGE, .command = 0x0407, .disconnected = true,
                    .command_after = 0x0403}},
     .writes = {{.function = 0, .value = 0x0403}}},
    {.name = "mixed_machine",
     .functions = {{.bus = 0, .class_word = BRIDGE, .command = 0x0006, .disconnected = false,
                    .command_after = 0x0002},
                   {.bus = 1, .class_word = VGA, .command = 0x0007, .disconnected = false,
                    .command_after = 0x0007},
                   {.bus = 1, .class_word = NETWORK, .command = 0x0006, .disconnected = true,
                    .command_after = 0x0006},
                   {.bus = 0, .class_word = NETWORK, .command = 0x0006, .disconnected = false,
                    .command_after = 0x0006},
                   {.bus = 2, .class_word = BRIDGE, .command = 0x0004, .disconnected = true,
                    .command_after = 0x0000},
                   {.bus = 3, .class_word = BRIDGE, .command = 0x0003, .disconnected = true,
                    .command_after = 0x0003}},
     .writes = {{.function = 0, .value = 0x0002}, {.function = 4, .value = 0x0000}}},
};
// Adding or removing a row must be matched here, so a case cannot vanish unnoticed.
static_assert(sizeof(QUIESCE_CASES) / sizeof(QUIESCE_CASES[0]) == 7);

class quiesce_test : public memory_test::firmware_test,
                     public ::testing::WithParamInterface<quiesce_case> {
protected:
    // Built after the base class, which provides fw, and anew for every case, so indices start at
    // 0 each time.
    fwsim::pci_sim pci{fw};
};

TEST_P(quiesce_test, drivers_detached_then_bridges_quiesced) {
    const quiesce_case& c = GetParam();
    // The index doubles as the device number, which keeps functions on one bus apart, such as
    // functions 1 and 2 of mixed_machine.
    for (size_t i = 0; i < c.functions.size(); ++i)
        pci.add(c.functions[i].bus, i, 0, c.functions[i].class_word, c.functions[i].command);
    stub_quiesce_pci_dma();
    for (size_t i = 0; i < c.functions.size(); ++i) {
        EXPECT_EQ(pci.disconnected(i), c.functions[i].disconnected) << "function " << i;
        EXPECT_EQ(pci.config_word(i, 0x04), c.functions[i].command_after) << "function " << i;
    }
    // Only bridges that had bus mastering on are written, once each, in handle order.
    std::vector<std::tuple<size_t, uint32_t, uint16_t>> written, expected;
    for (const fwsim::pci_sim::config_write& w : pci.writes())
        written.emplace_back(w.function, w.offset, w.value);
    for (const command_write& w : c.writes) expected.emplace_back(w.function, 0x04, w.value);
    // Vector equality also catches a repeated write, a wrong order or an offset other than 0x04,
    // which the final command words alone could miss.
    EXPECT_EQ(written, expected);
    // Every disconnect comes before the first configuration write.
    const auto& log = fw.call_log();
    // Without any write this is end(), the search below covers nothing, and the check holds
    // trivially.
    const auto first_write = std::find(log.begin(), log.end(), "PciIo.Pci.Write");
    EXPECT_EQ(std::find(first_write, log.end(), "DisconnectController"), log.end());
    // Detached with no driver image and no child handle.
    for (const fwsim::disconnect_call& d : fw.disconnects()) {
        EXPECT_EQ(d.driver, nullptr);
        EXPECT_EQ(d.child, nullptr);
    }
    EXPECT_EQ(fw.con_out_text(), "");
    EXPECT_EQ(fw.live_pools(), 0u) << "the handle array is freed";
}

INSTANTIATE_TEST_SUITE_P(machines, quiesce_test, ::testing::ValuesIn(QUIESCE_CASES),
                         [](const auto& p) { return std::string(p.param.name); });

class quiesce_failure_test : public memory_test::firmware_test {
protected:
    fwsim::pci_sim pci{fw};
};

// The simulator exists but no function is added, so the handle lookup finds nothing.
TEST_F(quiesce_failure_test, no_pci_handles_reports_and_returns) {
    stub_quiesce_pci_dma();
    EXPECT_EQ(fw.con_out_text(), "EFI stub: ERROR: Failed to locate PCI I/O handles\r\n");
    EXPECT_TRUE(fw.disconnects().empty());
}

TEST_F(quiesce_failure_test, refused_write_reports_and_goes_on_with_the_next_bridge) {
    pci.add(0, 0, 0, BRIDGE, 0x0007);
    pci.add(0, 1, 0, BRIDGE, 0x0007);
    // The first write belongs to function 0, which therefore keeps 0x0007; the second bridge must
    // still reach 0x0003.
    fw.fail("PciIo.Pci.Write", 1, EFI_DEVICE_ERROR);
    stub_quiesce_pci_dma();
    EXPECT_EQ(fw.con_out_text(), "EFI stub: ERROR: Failed to disable PCI busmastering\r\n");
    EXPECT_EQ(pci.config_word(0, 0x04), 0x0007);
    EXPECT_EQ(pci.config_word(1, 0x04), 0x0003);
}

// Each refused read or lookup skips only the handle it concerns.
struct skip_case {
    const char* name;
    const char* call;
    // Counted from 1 over both passes. With two handles, the third HandleProtocol is the first
    // handle's in pass 2, and Pci.Read calls 3 and 4 are its class and command.
    uint64_t n;
    bool first_disconnected;
    uint16_t first_command_after;
};

// A failure in pass 1 costs the handle only its disconnect, as pass 2 looks it up afresh and still
// clears the bit.
const skip_case SKIP_CASES[] = {
    // Calls: pass 1 HandleProtocol, GetLocation, Pci.Read (class) per handle;
    // pass 2 HandleProtocol, Pci.Read (class), Pci.Read (command) per handle.
    {.name = "lookup_in_first_pass", .call = "HandleProtocol", .n = 1,
     .first_disconnected = false, .first_command_after = 0x0003},
    {.name = "location", .call = "PciIo.GetLocation", .n = 1, .first_disconnected = false,
     .first_command_after = 0x0003},
    {.name = "class_in_first_pass", .call = "PciIo.Pci.Read", .n = 1, .first_disconnected = false,
     .first_command_after = 0x0003},
    {.name = "lookup_in_second_pass", .call = "HandleProtocol", .n = 3, .first_disconnected = true,
     .first_command_after = 0x0007},
    {.name = "class_in_second_pass", .call = "PciIo.Pci.Read", .n = 3, .first_disconnected = true,
     .first_command_after = 0x0007},
    {.name = "command", .call = "PciIo.Pci.Read", .n = 4, .first_disconnected = true,
     .first_command_after = 0x0007},
};

class quiesce_skip_test : public quiesce_failure_test,
                          public ::testing::WithParamInterface<skip_case> {};

TEST_P(quiesce_skip_test, failure_skips_one_handle) {
    const skip_case& c = GetParam();
    // Bridges off bus 0 are acted on by both passes, so a skip in either one shows up.
    pci.add(4, 0, 0, BRIDGE, 0x0007);
    pci.add(5, 0, 0, BRIDGE, 0x0007);
    fw.fail(c.call, c.n, EFI_DEVICE_ERROR);
    stub_quiesce_pci_dma();
    EXPECT_EQ(pci.disconnected(0), c.first_disconnected);
    EXPECT_EQ(pci.config_word(0, 0x04), c.first_command_after);
    EXPECT_TRUE(pci.disconnected(1));
    EXPECT_EQ(pci.config_word(1, 0x04), 0x0003);
    // Unlike a refused write, a skipped read or lookup prints nothing.
    EXPECT_EQ(fw.con_out_text(), "");
}

INSTANTIATE_TEST_SUITE_P(calls, quiesce_skip_test, ::testing::ValuesIn(SKIP_CASES),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(quiesce_failure_test, handle_without_an_interface_is_skipped) {
    // The null handle takes no function index, so the bridge added next is still function 0.
    pci.add_null_interface();
    pci.add(0, 0, 0, BRIDGE, 0x0007);
    stub_quiesce_pci_dma();
    EXPECT_EQ(pci.config_word(0, 0x04), 0x0003);
    EXPECT_EQ(fw.disconnects().size(), 0u);
}

}  // namespace
