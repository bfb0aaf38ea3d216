// The shipped BCM2712 pin-controller module loaded into the host stand-in with
// a test-only stand-in of its dependency, the pin-control core: binding by
// name, matching of the four variants, the description tables the core is
// handed, the probe's result and the load's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host/faults.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "include/tavro/brcmstb_pinctrl.h"
#include "tests/arm64/pins/sibling/stand_in.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
using tavro::test::read_bytes;

namespace {

constexpr const char* module_name = "brcmstbpinctrl_bcm2712";
// One past the last function number (0 to 82), so it must not be used as an index into
// `func_names`.
constexpr unsigned no_function = 83;

// Gives each test an empty host: reset() runs before and after, so modules, devices, log lines and
// armed faults of one test don't reach the next. The lookups work on the host's live lists and on
// the record inside the loaded core, so their pointers are borrowed and end with the unload or the
// platform reset.
class bcm2712_fixture : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        unload_all();
        reset_platform();
        log_clear();
        fault_clear();
    }
    // Uses EXPECT because a fatal assertion can't be used in a function that returns a value;
    // callers check the returned module for null instead.
    static loaded_module* load_file(const char* path, const char* origin) {
        auto r = load_module(read_bytes(path), {}, origin);
        EXPECT_EQ(r.error, 0) << r.message;
        return r.mod;
    }
    // Loads the stand-in core (result of its probe: `result`), then the module.
    void load_both(int result = 0) {
        core = load_file(BRCMSTBPINCTRL_KO, "brcmstbpinctrl.ko");
        ASSERT_NE(core, nullptr);
        calls = stand_in_log(core);
        ASSERT_NE(calls, nullptr);
        // Must be set before the module loads. When the tree is already bound, as in
        // refused_without_the_core_module, loading the module probes the devices at once, and a
        // later assignment would miss those calls.
        calls->next_result = result;
        pins = load_file(BCM2712_KO, "brcmstbpinctrl_bcm2712.ko");
        ASSERT_NE(pins, nullptr);
    }
    // May run before or after load_both(): devices and drivers are matched whichever comes second.
    // A fatal failure here leaves only this helper, not the test that called it.
    static void bind_tree() {
        std::string err;
        ASSERT_EQ(bind_device_tree(read_bytes(BCM2712_DTB), &err), 0) << err;
    }
    // The exported symbol is the record itself, so its address is cast directly. The result points
    // into the core module's memory.
    static brcmstb_stand_in_log* stand_in_log(loaded_module* m) {
        for (auto& e : m->exports)
            if (e.name == "brcmstb_stand_in_calls") return reinterpret_cast<brcmstb_stand_in_log*>(e.address);
        return nullptr;
    }
    static host_device* device_named(const std::string& name) {
        for (auto& hd : platform_devices())
            if (hd->dev_name == name) return hd.get();
        return nullptr;
    }
    // The record of the core's probe call for a device, or null.
    const brcmstb_stand_in_call* call_for(const std::string& dev_name) const {
        host_device* hd = device_named(dev_name);
        if (!hd) return nullptr;
        // Calls are told apart by the address of the platform device, and the first match is
        // returned. `count` is capped because it may run past the number of records the array can
        // hold.
        for (uint32_t i = 0; i < std::min(calls->count, BRCMSTB_STAND_IN_MAX_CALLS); ++i)
            if (calls->calls[i].pdev == &hd->pdev) return &calls->calls[i];
        return nullptr;
    }

    loaded_module* core = nullptr;
    loaded_module* pins = nullptr;
    brcmstb_stand_in_log* calls = nullptr;
};

// One variant as the tables of the pin-controller description give it.
struct variant_case {
    const char* label;
    const char* compatible;
    const char* dev_name;  // the device the test tree makes for it
    const char* desc_name;
    // Must equal the length of `pin_numbers`; the test asserts this before it walks the pins.
    unsigned npins;
    // Entries in the register table, which is indexed by pin number and so includes the gaps: 23
    // pins ending at number 37 need 38 entries.
    unsigned nregs;
    // Entries in the alternate-function table, one past the highest gpio index: gpio 0 to 53 give
    // 54.
    unsigned nfuncs;
    unsigned mux_start;   // first function-select offset of the gpio pins
    unsigned pad_start;   // first pad offset
    std::vector<unsigned> pin_numbers;
};
void PrintTo(const variant_case& c, std::ostream* os) { *os << c.label; }

// Both ends are included: range(32, 37) gives six numbers.
std::vector<unsigned> range(unsigned a, unsigned b) {
    std::vector<unsigned> v;
    for (unsigned i = a; i <= b; ++i) v.push_back(i);
    return v;
}
// Keeps the order of the parts, which matters because the result is compared with the
// description's pins position by position.
std::vector<unsigned> join(std::initializer_list<std::vector<unsigned>> parts) {
    std::vector<unsigned> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Single source for the parameterised suite, the label lookup and the match-table test. The order
// of the entries is part of the check, since driver_record_and_match_table compares entry i with
// match-table entry i. The figures of an entry hang together: d0_main lists 4 + 6 + 29 = 39 pins,
// and its last pin, 46, gives 47 register entries.
const std::vector<variant_case>& variants() {
    static const std::vector<variant_case> v = {
        {"c0_main", "brcm,bcm2712c0-pinctrl", "7d504100.pinctrl", "pinctrl-bcm2712", 65, 65, 54, 0, 238,
         range(0, 64)},
        {"c0_aon", "brcm,bcm2712c0-aon-pinctrl", "7d510700.pinctrl", "aon-pinctrl-bcm2712", 23, 38, 17, 96, 212,
         join({range(0, 16), range(32, 37)})},
        {"d0_main", "brcm,bcm2712d0-pinctrl", "7d504200.pinctrl", "pinctrl-bcm2712", 39, 47, 36, 0, 138,
         join({range(1, 4), range(10, 15), range(18, 46)})},
        {"d0_aon", "brcm,bcm2712d0-aon-pinctrl", "7d510800.pinctrl", "aon-pinctrl-bcm2712", 18, 38, 15, 96, 178,
         join({range(0, 6), {8, 9}, range(12, 14), range(32, 37)})},
    };
    return v;
}
// The label becomes part of the test's name, so it has to be unique and made of letters, digits
// and underscores.
std::string variant_label(const ::testing::TestParamInfo<variant_case>& i) { return i.param.label; }

class bcm2712_variant : public bcm2712_fixture, public ::testing::WithParamInterface<variant_case> {};

// Each compatible string yields its own record, with the counts, names and
// field locations that follow from the variant's pin list.
TEST_P(bcm2712_variant, core_receives_the_variants_tables) {
    const variant_case& c = GetParam();
    load_both();
    bind_tree();
    const brcmstb_stand_in_call* call = call_for(c.dev_name);
    ASSERT_NE(call, nullptr) << "no probe call for " << c.dev_name;
    EXPECT_EQ(call->result, 0);
    EXPECT_EQ(device_named(c.dev_name)->driver, platform_drivers().at(0));
    const brcmstb_pdata* pd = call->pdata;
    ASSERT_NE(pd, nullptr);

    // Description and GPIO range: names and counts; every operation is the core's.
    const pinctrl_desc* desc = pd->pctl_desc;
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(desc->name, c.desc_name);
    EXPECT_EQ(desc->npins, c.npins);
    EXPECT_EQ(desc->pctlops, nullptr);
    EXPECT_EQ(desc->pmxops, nullptr);
    EXPECT_EQ(desc->confops, nullptr);
    EXPECT_EQ(desc->owner, nullptr);
    EXPECT_EQ(desc->num_custom_params, 0u);
    const pinctrl_gpio_range* gr = pd->gpio_range;
    ASSERT_NE(gr, nullptr);
    EXPECT_STREQ(gr->name, c.desc_name);
    EXPECT_EQ(gr->id, 0u);
    EXPECT_EQ(gr->base, 0u);
    EXPECT_EQ(gr->pin_base, 0u);
    EXPECT_EQ(gr->npins, c.npins);
    EXPECT_EQ(gr->pins, nullptr);
    EXPECT_EQ(gr->gc, nullptr);
    EXPECT_EQ(pd->func_count, 83u);
    EXPECT_EQ(pd->func_gpio, 0u);
    ASSERT_NE(pd->func_names, nullptr);
    EXPECT_STREQ(pd->func_names[pd->func_gpio], "gpio");

    // Pins: numbers in order as listed, names by kind.
    ASSERT_EQ(c.pin_numbers.size(), c.npins);
    // Maps a pin number to its name, with null for a number that has no pin. The register and
    // function checks below both tell gaps from pins through it.
    std::vector<const char*> name_at(c.nregs, nullptr);
    for (unsigned i = 0; i < c.npins; ++i) {
        const pinctrl_pin_desc& p = desc->pins[i];
        EXPECT_EQ(p.number, c.pin_numbers[i]) << "pin " << i;
        ASSERT_NE(p.name, nullptr);
        EXPECT_EQ(p.drv_data, nullptr);
        // Has to be fatal, as the next line writes to `name_at` at this index.
        ASSERT_LT(p.number, c.nregs);
        name_at[p.number] = p.name;
    }
    EXPECT_EQ(c.pin_numbers.back() + 1, c.nregs);

    // Register fields, computed from the layout rules: gpio pins take consecutive
    // 4-bit select fields, every pin but the sgpio ones consecutive 2-bit pad
    // fields in bits 0-29 of each word, sgpio selects at 0, 4, 8, 12, 32, 64.
    const unsigned sgpio_mux[] = {0, 4, 8, 12, 32, 64};
    // Running positions that advance per pin and not per index, so gaps use up no field. In
    // d0_main gpio4 has its select at 12 and its pad at 144, and the next pin, gpio10, follows at
    // 16 and 146.
    unsigned mux = c.mux_start, pad = c.pad_start;
    for (unsigned n = 0; n < c.nregs; ++n) {
        const pin_regs& r = pd->pin_regs[n];
        const char* name = name_at[n];
        SCOPED_TRACE(std::string("index ") + std::to_string(n) + " " + (name ? name : "(no pin)"));
        // A gap is all zero. It can't be confused with a gpio pin whose select field is at offset
        // 0, because that one reads 0x8000.
        if (!name) {
            EXPECT_EQ(r.mux_bit, 0);
            EXPECT_EQ(r.pad_bit, 0);
            continue;
        }
        std::string s = name;
        if (s.starts_with("aon_sgpio")) {
            // Character 9 is the digit right after "aon_sgpio", so aon_sgpio4 takes entry 4, which
            // is 32, and expects 0x8020.
            EXPECT_EQ(r.mux_bit, 0x8000 + sgpio_mux[s[9] - '0']);
            // These pins have no pad field, and the `continue` leaves both running positions as
            // they were for the pins after them.
            EXPECT_EQ(r.pad_bit, 0xffff);
            continue;
        }
        if (s.starts_with("gpio") || s.starts_with("aon_gpio")) {
            EXPECT_EQ(r.mux_bit, 0x8000 + mux);
            mux += 4;
        } else {
            // An emmc pin has no select field but does take a pad field, so it goes on to the pad
            // check without moving `mux`.
            EXPECT_TRUE(s.starts_with("emmc_"));
            EXPECT_EQ(r.mux_bit, 0);
        }
        // A word holds fifteen pad fields, and bits 30 and 31 are skipped. In c0_main gpio7 sits
        // at 252, bit 28 of its word; the next position, 254, is bit 30, so gpio8 moves to 256.
        if (pad % 32 == 30) pad += 2;
        EXPECT_EQ(r.pad_bit, pad);
        EXPECT_LE(r.pad_bit % 32, 28u);
        pad += 2;
    }

    // Alternate functions: entries for the leading gpio indices only; every
    // list is eight numbers naming a function or "no function".
    for (unsigned n = 0; n < c.nfuncs; ++n) {
        const brcmstb_pin_funcs& f = pd->pin_funcs[n];
        SCOPED_TRACE("pin_funcs " + std::to_string(n));
        bool is_gpio = name_at[n] && (std::string(name_at[n]).find("gpio") == 0 ||
                                      std::string(name_at[n]).find("aon_gpio") == 0);
        // Only one direction is checked: a gpio pin must have a list, but an index without a pin
        // may have one too. Indices 7, 10 and 11 of d0_aon hold lists made up of "no function".
        if (f.func_mask == 0) {
            EXPECT_FALSE(is_gpio);
            EXPECT_EQ(f.funcs, nullptr);
            EXPECT_EQ(f.n_funcs, 0u);
            continue;
        }
        EXPECT_EQ(f.func_mask, 0xfu);
        ASSERT_EQ(f.n_funcs, 8u);
        ASSERT_NE(f.funcs, nullptr);
        for (unsigned k = 0; k < 8; ++k) EXPECT_LE(f.funcs[k], no_function);
    }
    // The next index is no gpio pin: emmc, sgpio or past the last pin.
    if (c.nfuncs < c.nregs && name_at[c.nfuncs]) {
        EXPECT_EQ(std::string(name_at[c.nfuncs]).find("gpio"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(variants, bcm2712_variant, ::testing::ValuesIn(variants()), variant_label);

// Loads both modules and binds the tree before each test. Doing this in SetUp() matters:
// GoogleTest doesn't run the test body after a fatal failure there, so the bodies can rely on
// `calls` being set.
class bcm2712_tables : public bcm2712_fixture {
protected:
    void SetUp() override {
        bcm2712_fixture::SetUp();
        load_both();
        bind_tree();
    }
    // Finds the tables through the probe call the core recorded, so the tests read what the module
    // really handed over. Returns null for an unknown label or a device that was not probed.
    const brcmstb_pdata* variant(const std::string& label) const {
        for (auto& v : variants())
            if (label == v.label) {
                const brcmstb_stand_in_call* c = call_for(v.dev_name);
                return c ? c->pdata : nullptr;
            }
        return nullptr;
    }
    // Names of a pin's alternates 1 to 8, "-" for no function.
    std::vector<std::string> alternates(const brcmstb_pdata* pd, unsigned index) const {
        std::vector<std::string> out;
        const brcmstb_pin_funcs& f = pd->pin_funcs[index];
        for (unsigned k = 0; k < f.n_funcs; ++k)
            out.push_back(f.funcs[k] == no_function ? "-" : pd->func_names[f.funcs[k]]);
        return out;
    }
};

TEST_F(bcm2712_tables, function_names_are_shared_and_complete) {
    const brcmstb_pdata* c0 = variant("c0_main");
    ASSERT_NE(c0, nullptr);
    for (const char* v : {"c0_aon", "d0_main", "d0_aon"}) {
        ASSERT_NE(variant(v), nullptr) << v;
        // Compares the pointers, not the text: the four variants must use one and the same array.
        // That is why checking the names of c0_main alone below is enough for all of them.
        EXPECT_EQ(variant(v)->func_names, c0->func_names) << v;
    }
    std::set<std::string> seen;
    for (unsigned i = 0; i < 83; ++i) {
        ASSERT_NE(c0->func_names[i], nullptr) << i;
        // insert() reports false in `second` when the name is already in the set, which is how a
        // duplicate is caught.
        EXPECT_TRUE(seen.insert(c0->func_names[i]).second) << "duplicate " << c0->func_names[i];
    }
    const std::pair<unsigned, const char*> samples[] = {
        {0, "gpio"},          {1, "alt1"},         {8, "alt8"},      {9, "aon_cpu_standbyb"},
        {24, "enet0_rgmii"},  {40, "mtsif_alt1"},  {53, "sd_card_g"}, {66, "uui"},
        {71, "vc_i2csl"},     {82, "vc_uart4"},
    };
    for (auto [i, n] : samples) EXPECT_STREQ(c0->func_names[i], n) << i;
}

// Expected locations written out as plain numbers, a second check beside the variant test, which
// computes them by rule. The two agree, for example, on c0_gpio53: its select is 53 * 4 = 212, or
// 0x80d4 with the top bit set. Its pad follows eight fields in word 7 and fifteen in each of words
// 8 to 10, which puts it at the start of word 11, 352 or 0x160.
struct register_case {
    const char* label;
    const char* variant;
    // The pin number, not the position in the pin list: gpio10 of d0_main is index 10 although it
    // is the fifth pin listed.
    unsigned index;
    uint16_t mux_bit;
    uint16_t pad_bit;
};
void PrintTo(const register_case& c, std::ostream* os) { *os << c.label; }

// Field locations as the description lists them.
const register_case register_cases[] = {
    {"c0_gpio0", "c0_main", 0, 0x8000, 0xee},
    {"c0_gpio7", "c0_main", 7, 0x801c, 0xfc},
    {"c0_gpio8_pad_moves_to_next_word", "c0_main", 8, 0x8020, 0x100},
    {"c0_gpio53", "c0_main", 53, 0x80d4, 0x160},
    {"c0_emmc_cmd", "c0_main", 54, 0, 0x162},
    {"c0_emmc_dat7", "c0_main", 64, 0, 0x176},
    {"c0_aon_gpio0", "c0_aon", 0, 0x8060, 0xd4},
    {"c0_aon_gpio16", "c0_aon", 16, 0x80a0, 0xf6},
    {"c0_aon_no_pin_17", "c0_aon", 17, 0, 0},
    {"c0_aon_no_pin_31", "c0_aon", 31, 0, 0},
    {"c0_aon_sgpio0", "c0_aon", 32, 0x8000, 0xffff},
    {"c0_aon_sgpio3", "c0_aon", 35, 0x800c, 0xffff},
    {"c0_aon_sgpio4", "c0_aon", 36, 0x8020, 0xffff},
    {"c0_aon_sgpio5", "c0_aon", 37, 0x8040, 0xffff},
    {"d0_no_pin_0", "d0_main", 0, 0, 0},
    {"d0_gpio1", "d0_main", 1, 0x8000, 0x8a},
    {"d0_no_pin_5", "d0_main", 5, 0, 0},
    {"d0_gpio10", "d0_main", 10, 0x8010, 0x92},
    {"d0_no_pin_17", "d0_main", 17, 0, 0},
    {"d0_gpio35", "d0_main", 35, 0x806c, 0xc4},
    {"d0_emmc_dat7", "d0_main", 46, 0, 0xda},
    {"d0_aon_gpio0", "d0_aon", 0, 0x8060, 0xb2},
    {"d0_aon_no_pin_7", "d0_aon", 7, 0, 0},
    {"d0_aon_gpio8", "d0_aon", 8, 0x807c, 0xc2},
    {"d0_aon_gpio14", "d0_aon", 14, 0x808c, 0xca},
    {"d0_aon_no_pin_15", "d0_aon", 15, 0, 0},
    {"d0_aon_sgpio2", "d0_aon", 34, 0x8008, 0xffff},
    {"d0_aon_sgpio5", "d0_aon", 37, 0x8040, 0xffff},
};

class bcm2712_registers : public bcm2712_tables, public ::testing::WithParamInterface<register_case> {};

TEST_P(bcm2712_registers, field_locations_match_the_listed_values) {
    const register_case& c = GetParam();
    const brcmstb_pdata* pd = variant(c.variant);
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ(pd->pin_regs[c.index].mux_bit, c.mux_bit);
    EXPECT_EQ(pd->pin_regs[c.index].pad_bit, c.pad_bit);
}
INSTANTIATE_TEST_SUITE_P(samples, bcm2712_registers, ::testing::ValuesIn(register_cases),
                         [](const auto& i) { return std::string(i.param.label); });

// Keeps two kinds of pinless index apart: an empty vector means no list exists (index 0 of
// d0_main), while eight "-" mean a list is there and names no function (index 7 of d0_aon).
struct alternates_case {
    const char* label;
    const char* variant;
    unsigned index;
    std::vector<std::string> alternates;  // empty: no list at all
};
void PrintTo(const alternates_case& c, std::ostream* os) { *os << c.label; }

// Position counts as much as content. The entries marked "twice" have one function at two select
// values, such as enet0_rgmii as alternates 4 and 5 of gpio24, and both places must be kept.
const std::vector<alternates_case>& alternates_cases() {
    static const std::vector<alternates_case> v = {
        {"c0_gpio0", "c0_main", 0, {"bsc_m3", "vc_i2c0", "gpclk0", "enet0", "vc_pwm1", "vc_spi0", "ir_in", "-"}},
        {"c0_gpio3", "c0_main", 3, {"pdm", "i2s_in", "vc_spi4", "pkt", "vc_spi0", "vc_uart3", "-", "-"}},
        {"c0_gpio24_twice_enet0_rgmii", "c0_main", 24,
         {"mtsif", "pkt", "uart0", "enet0_rgmii", "enet0_rgmii", "vc_i2c4", "vc_uart3", "-"}},
        {"c0_gpio42", "c0_main", 42,
         {"vc_spi0", "mtsif_alt", "vc_i2c0", "sd_card_a", "mtsif_alt1", "arm_jtag", "pdm", "spi_m"}},
        {"c0_gpio50_twice_sc0", "c0_main", 50, {"sc0", "usb_vbus", "sc0", "-", "-", "-", "-", "-"}},
        {"c0_gpio53", "c0_main", 53, {"sc0", "enet0_rgmii", "ext_sc_clk", "-", "-", "-", "-", "-"}},
        {"c0_aon_gpio0", "c0_aon", 0, {"ir_in", "vc_spi0", "vc_uart3", "vc_i2c3", "te0", "vc_i2c0", "-", "-"}},
        {"c0_aon_gpio12_twice_tsio", "c0_aon", 12,
         {"tsio", "uart0", "vc_uart0", "tsio", "vc_spi5", "usb_pwr", "vc_uart2", "sd_card_f"}},
        {"c0_aon_gpio16", "c0_aon", 16,
         {"aon_cpu_standbyb", "gpclk0", "pm_led_out", "ctl_hdmi_5v", "vc_pwm0", "usb_pwr", "aud_fs_clk0", "-"}},
        {"d0_no_pin_0", "d0_main", 0, {}},
        {"d0_gpio1", "d0_main", 1,
         {"vc_i2c0", "usb_pwr", "gpclk0", "sd_card_e", "vc_spi3", "sr_edm_sense", "vc_spi0", "vc_uart0"}},
        {"d0_gpio4_twice_vc_spi3", "d0_main", 4,
         {"vc_i2c3", "vc_pwm1", "vc_spi3", "sd_card_e", "vc_spi3", "vc_spi0", "vc_uart0", "-"}},
        {"d0_no_pin_9", "d0_main", 9, {}},
        {"d0_no_pin_16", "d0_main", 16, {}},
        {"d0_gpio18", "d0_main", 18, {"sd_card_f", "vc_pwm1", "-", "-", "-", "-", "-", "-"}},
        {"d0_gpio35", "d0_main", 35, {"sd2", "vc_spi3", "vc_i2c5", "-", "-", "-", "-", "-"}},
        {"d0_aon_gpio6", "d0_aon", 6, {"uart1", "vc_uart2", "ctl_hdmi_5v", "gpclk2", "vc_spi3", "-", "-", "-"}},
        {"d0_aon_no_pin_7", "d0_aon", 7, {"-", "-", "-", "-", "-", "-", "-", "-"}},
        {"d0_aon_gpio9_twice_vc_uart2", "d0_aon", 9,
         {"uart1", "vc_uart2", "vc_uart0", "aon_pwm", "vc_spi0", "vc_uart2", "vc_spi3", "-"}},
        {"d0_aon_no_pin_10", "d0_aon", 10, {"-", "-", "-", "-", "-", "-", "-", "-"}},
        {"d0_aon_no_pin_11", "d0_aon", 11, {"-", "-", "-", "-", "-", "-", "-", "-"}},
        {"d0_aon_gpio14", "d0_aon", 14,
         {"bsc_m1", "aon_gpclk", "vc_uart0", "uui", "vc_spi0", "arm_jtag", "vc_uart2", "vc_i2c3"}},
    };
    return v;
}

class bcm2712_alternates : public bcm2712_tables, public ::testing::WithParamInterface<alternates_case> {};

TEST_P(bcm2712_alternates, alternate_lists_match_the_listed_functions) {
    const alternates_case& c = GetParam();
    const brcmstb_pdata* pd = variant(c.variant);
    ASSERT_NE(pd, nullptr);
    const brcmstb_pin_funcs& f = pd->pin_funcs[c.index];
    if (c.alternates.empty()) {
        EXPECT_EQ(f.func_mask, 0u);
        EXPECT_EQ(f.funcs, nullptr);
        EXPECT_EQ(f.n_funcs, 0u);
        return;
    }
    // Four mask bits, matching the 4-bit select field of a gpio pin.
    EXPECT_EQ(f.func_mask, 0xfu);
    // Compares whole vectors, so a list of the wrong length fails as well as a wrong name.
    EXPECT_EQ(alternates(pd, c.index), c.alternates);
}
INSTANTIATE_TEST_SUITE_P(samples, bcm2712_alternates, ::testing::ValuesIn(alternates_cases()),
                         [](const auto& i) { return std::string(i.param.label); });

// The driver record as registered: name, match table in order with each
// variant's record as its data, bind attributes suppressed, no remove.
TEST_F(bcm2712_fixture, driver_record_and_match_table) {
    load_both();
    EXPECT_EQ(pins->uses, std::vector<std::string>{"brcmstbpinctrl"});
    auto drivers = drivers_of(pins->record);
    ASSERT_EQ(drivers.size(), 1u);
    const platform_driver* d = drivers[0];
    EXPECT_STREQ(d->driver.name, "pinctrl-bcm2712");
    EXPECT_TRUE(d->driver.suppress_bind_attrs);
    EXPECT_EQ(d->remove, nullptr);
    ASSERT_NE(d->probe, nullptr);
    const of_device_id* t = d->driver.of_match_table;
    ASSERT_NE(t, nullptr);
    for (size_t i = 0; i < variants().size(); ++i) {
        EXPECT_STREQ(t[i].compatible, variants()[i].compatible) << i;
        EXPECT_EQ(t[i].name[0], '\0');
        EXPECT_EQ(t[i].type[0], '\0');
        EXPECT_NE(t[i].data, nullptr);
    }
    // The table has to end with an all-zero entry right after the four variants, because matching
    // walks it until it meets one.
    const of_device_id zero{};
    EXPECT_EQ(std::memcmp(&t[4], &zero, sizeof zero), 0);

    // The data each bound device's probe received is its compatible's entry.
    bind_tree();
    for (size_t i = 0; i < variants().size(); ++i) {
        const brcmstb_stand_in_call* c = call_for(variants()[i].dev_name);
        ASSERT_NE(c, nullptr) << variants()[i].label;
        EXPECT_EQ(c->pdata, t[i].data) << variants()[i].label;
    }
    // The disabled node and the other SoC's controller are not probed.
    EXPECT_EQ(call_for("7d520000.pinctrl"), nullptr);
    EXPECT_EQ(device_named("7d530000.pinctrl"), nullptr);
    EXPECT_EQ(device_named("7d520000.pinctrl")->driver, nullptr);

    // Aliases: two per compatible, from the last back to the first; then the dependency.
    std::vector<std::string> aliases;
    std::string depends;
    for (auto& s : pins->modinfo) {
        if (s.starts_with("alias=")) aliases.push_back(s.substr(6));
        if (s.starts_with("depends=")) depends = s.substr(8);
    }
    // Each compatible has a plain form and one ending in "C*", which also matches nodes that list
    // further compatible strings after it.
    ASSERT_EQ(aliases.size(), 8u);
    EXPECT_EQ(aliases[0], "of:N*T*Cbrcm,bcm2712d0-aon-pinctrlC*");
    EXPECT_EQ(aliases[1], "of:N*T*Cbrcm,bcm2712d0-aon-pinctrl");
    EXPECT_EQ(aliases[7], "of:N*T*Cbrcm,bcm2712c0-pinctrl");
    EXPECT_EQ(depends, "brcmstbpinctrl");
}

// The core's result is the probe's result, unchanged; the module prints nothing.
class bcm2712_probe_result : public bcm2712_fixture, public ::testing::WithParamInterface<int> {};

TEST_P(bcm2712_probe_result, core_result_is_returned_unchanged) {
    const int result = GetParam();
    load_both(result);
    // Drops the messages of loading, so that the comparison at the end sees only what binding
    // printed.
    log_clear();
    bind_tree();
    for (auto& v : variants()) {
        const brcmstb_stand_in_call* c = call_for(v.dev_name);
        ASSERT_NE(c, nullptr) << v.label;
        EXPECT_EQ(c->result, result);
        host_device* hd = device_named(v.dev_name);
        EXPECT_EQ(hd->driver != nullptr, result == 0) << v.label;
        bool failed = std::find(hd->failed.begin(), hd->failed.end(), platform_drivers().at(0)) != hd->failed.end();
        // Deferral is its own case: with -EPROBE_DEFER the device has no driver, yet it isn't
        // recorded as failed and no failure line is expected for it.
        EXPECT_EQ(failed, result != 0 && result != -EPROBE_DEFER) << v.label;
    }
    // Only the host's own probe-failure lines (the name-matched device always
    // fails, see below): the module logs nothing of its own.
    std::vector<std::string> expected = {"pinctrl-bcm2712: probe with driver pinctrl-bcm2712 failed with error -22"};
    // With -EIO five lines are expected, one per variant and the fixed one with -22. With success
    // or deferral only the fixed one remains, because the core refuses a device without match data
    // whatever `result` is.
    if (result != 0 && result != -EPROBE_DEFER)
        for (auto& v : variants())
            expected.push_back(std::string(v.dev_name) + ": probe with driver pinctrl-bcm2712 failed with error " +
                               std::to_string(result));
    std::vector<std::string> seen;
    // Cuts each message after its first space, leaving the part that begins with the device name.
    // A message without a space is kept whole, as npos + 1 wraps to 0.
    for (auto& l : log_lines()) seen.push_back(l.text.substr(l.text.find(' ') + 1));
    // Sorting takes the probing order out of the comparison while still counting repeated lines,
    // which a set would hide.
    std::sort(expected.begin(), expected.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
}
INSTANTIATE_TEST_SUITE_P(results, bcm2712_probe_result, ::testing::Values(0, -ENODEV, -ENOMEM, -EPROBE_DEFER, -EIO),
                         [](const auto& i) {
                             // The number is negated because a minus sign isn't allowed in a test
                             // name: -5 becomes "error_5".
                             return i.param == 0 ? std::string("success") : "error_" + std::to_string(-i.param);
                         });

// A device bound by driver name carries no match data: the core refuses it and
// that refusal is the probe's result.
TEST_F(bcm2712_fixture, device_matched_by_name_gets_no_tables) {
    load_both();
    bind_tree();
    const brcmstb_stand_in_call* c = call_for("pinctrl-bcm2712");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pdata, nullptr);
    EXPECT_EQ(c->result, -EINVAL);
    EXPECT_EQ(device_named("pinctrl-bcm2712")->driver, nullptr);
    EXPECT_EQ(calls->count, 5u);  // the four variants and this one
}

// Without its dependency loaded the module is refused and none of its code runs.
TEST_F(bcm2712_fixture, refused_without_the_core_module) {
    // The devices are there before the driver on purpose: the successful load at the end must then
    // bind them by itself, with no second bind_tree().
    bind_tree();
    auto r = load_module(read_bytes(BCM2712_KO), {}, "brcmstbpinctrl_bcm2712.ko");
    EXPECT_NE(r.error, 0);
    // The message has to name the symbol that couldn't be resolved, which ties the refusal to the
    // absent core and not to some other load error.
    EXPECT_NE(r.message.find("brcmstb_pinctrl_probe"), std::string::npos) << r.message;
    EXPECT_EQ(find_module(module_name), nullptr);
    EXPECT_TRUE(platform_drivers().empty());
    // Once the core is there the same file loads and binds.
    load_both();
    EXPECT_NE(call_for("7d504100.pinctrl"), nullptr);
}

// A failed driver registration fails the load with its error.
TEST_F(bcm2712_fixture, registration_failure_fails_the_load) {
    // load_both() can't be used here, as it asserts that the second module loads.
    core = load_file(BRCMSTBPINCTRL_KO, "brcmstbpinctrl.ko");
    ASSERT_NE(core, nullptr);
    fault_arm("__platform_driver_register", 1, -ENOMEM);
    auto r = load_module(read_bytes(BCM2712_KO), {}, "brcmstbpinctrl_bcm2712.ko");
    EXPECT_EQ(r.error, -ENOMEM) << r.message;
    EXPECT_EQ(find_module(module_name), nullptr);
    EXPECT_TRUE(platform_drivers().empty());
    // The core is not held by a module that failed to load.
    std::string msg;
    // Succeeds only if the failed load gave up its use of the core; a use left behind would make
    // the core refuse to unload.
    EXPECT_EQ(unload_module("brcmstbpinctrl", &msg), 0) << msg;
}

// Unloading unregisters the driver and unbinds its devices; the core stays
// loaded while the module uses it.
TEST_F(bcm2712_fixture, unload_unbinds_and_releases_the_core) {
    load_both();
    bind_tree();
    // Shows that a device was bound to begin with; otherwise the null-driver checks after
    // unloading would pass without proving anything.
    ASSERT_NE(device_named("7d504100.pinctrl")->driver, nullptr);
    std::string msg;
    // The order is the test: the core is refused while the module uses it, then the module goes,
    // and the same request for the core succeeds.
    EXPECT_NE(unload_module("brcmstbpinctrl", &msg), 0);
    EXPECT_NE(msg.find("in use"), std::string::npos) << msg;
    EXPECT_EQ(unload_module(module_name, &msg), 0) << msg;
    EXPECT_TRUE(platform_drivers().empty());
    for (auto& hd : platform_devices()) EXPECT_EQ(hd->driver, nullptr) << hd->dev_name;
    EXPECT_EQ(unload_module("brcmstbpinctrl", &msg), 0) << msg;
}

}  // namespace
