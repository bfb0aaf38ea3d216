// Rules that the clock descriptions state over whole tables, checked over the
// shipped rows as the host library receives them (the records of each
// registration call, or the description a device is matched with): the values
// every row shares, bit number = id, the bank a table uses, id ranges, the
// naming rule of the fixed factors, the gate bit of the gate-muxes, and the
// lock each description names.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "host/clk/clk.h"
#include "host/clk/transcript.h"
#include "host/loader.h"
#include "host/of/device_match.h"
#include "host/platform.h"
#include "tests/arm64/clk/transcript.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
namespace hc = tavro::host::clk;

namespace {

// The rule tests below share this fixture. load() boots one module on a chosen board and fills
// syms_ and module_. After that, received() and desc_rows() give views of the module's own
// records, and symbol() names its pointers. The views copy nothing, so a test finishes with them,
// or copies the values out, before its next load().
class loaded_block : public ::testing::Test {
protected:
    // The host state is global to the process. Resetting on both sides means a test that stops
    // early at an ASSERT still leaves nothing behind for the next one.
    void SetUp() override { tavro::test::reset_clock_host(); }
    void TearDown() override { tavro::test::reset_clock_host(); }

    // Loads a module on its board and keeps its symbols for naming its data.
    void load(const std::string& module, bool blocks_board) {
        // Several tests loop over modules and come here more than once. received() counts calls
        // from the start of host_calls(), so what the previous module left has to go first, or
        // call 0 could belong to that module.
        tavro::test::reset_clock_host();
        std::string err;
        // A failed ASSERT returns from load() but not from the calling test. The callers' own
        // checks for an empty table or a null description then stop them before they use missing
        // data.
        ASSERT_EQ(bind_device_tree(tavro::test::read_bytes(blocks_board ? CLKBLOCKS_DTB : CLK_BOARD_DTB), &err), 0) << err;
        auto file = tavro::test::read_bytes(std::string(CLK_MODULES_DIR) + "/" + module + ".ko");
        // The symbols come from the same bytes that are loaded next, so the section and offset the
        // host reports for a pointer can be looked up in them.
        syms_ = tavro::test::module_symbols(file);
        module_ = module;
        load_result r = load_module(file, {}, module + ".ko");
        ASSERT_EQ(r.error, 0) << r.message;
    }
    // The records of the nth call of `call`: its table and count arguments.
    template <typename T>
    std::span<const T> received(const std::string& call, size_t table_arg, size_t count_arg, unsigned nth = 0) {
        // The name test comes first, so nth drops on matching calls alone. With nth = 1 the first
        // match compares 1 and leaves 0, and the second match compares 0 and is returned. The
        // count is parsed from the argument's recorded text, and at() throws when an argument
        // position does not exist.
        for (const auto& c : hc::host_calls())
            if (c.call == call && nth-- == 0)
                return {reinterpret_cast<const T*>(c.args.at(table_arg).address),
                        static_cast<size_t>(std::stoul(c.args.at(count_arg).text))};
        ADD_FAILURE() << "no call " << call;
        return {};
    }
    unsigned received_count(const std::string& call) const {
        unsigned n = 0;
        for (const auto& c : hc::host_calls()) n += c.call == call;
        return n;
    }
    // Finds a device by its host name, such as "30000000.topckgen", not by its tree path, and
    // returns null when there is none. The cast is unchecked, so the device named must be one
    // whose match data is a mtk_clk_desc.
    static const mtk_clk_desc* desc_of(const std::string& device) {
        for (const auto& hd : platform_devices())
            if (hd->dev_name == device) return static_cast<const mtk_clk_desc*>(match_data_of(&hd->pdev.dev));
        return nullptr;
    }
    // One record table of the description a device is matched with.
    template <typename T>
    static std::span<const T> desc_rows(const char* device, const T* mtk_clk_desc::*rows,
                                        size_t mtk_clk_desc::*count) {
        const mtk_clk_desc* d = desc_of(device);
        if (!d) {
            ADD_FAILURE() << "no description for " << device;
            return {};
        }
        // The two member pointers pick a table and its length from the same description. Nothing
        // ties them together, so a caller passes a matching pair such as clks with num_clks; a
        // wrong pair would give a span of the wrong length.
        return {d->*rows, d->*count};
    }
    // The module symbol a pointer names, "null", or what the host calls it.
    std::string symbol(const void* p) const {
        // syms_ describes the module loaded last. A pointer into anything else would be looked up
        // in the wrong symbol table, so for those the host's own text is returned, which is also
        // where "null" comes from.
        hc::call_value v = hc::describe_pointer(p);
        return v.module == module_ ? syms_.name_of(v.section, v.offset) : v.text;
    }

    tavro::test::module_symbols syms_;
    std::string module_;
};

// PLL tables: what every row of a table shares, and the rules of Part-wide fields.
struct pll_case {
    // The module name selects the .ko file and also becomes the test's name suffix, so it must be
    // unique within pll_cases and made of letters, digits and underscores.
    const char* module;
    bool blocks_board;
    unsigned long fmin, fmax;
    int pcwibits;
    // An optional left empty means the column is not checked for that table. A value means each
    // row of the table must carry exactly that value.
    std::optional<int> pd_shift = std::nullopt, pcwbits = std::nullopt, pll_en_bit = std::nullopt;
    std::optional<uint32_t> rst_bar_mask = std::nullopt;
    // Unlike the optionals, null is an expectation here: the rows must then have no parent name.
    const char* parent = nullptr;
    // These switch on extra checks: pd_reg equal to reg, pcw_reg equal to pd_reg, and flags equal
    // to 0. False leaves the relation unchecked; it does not demand that the values differ.
    bool pd_is_reg = false, pcw_is_pd = false, flags_zero = false;
};
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// pll_case. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const pll_case& c, std::ostream* os) { *os << c.module; }

const pll_case pll_cases[] = {
    {.module = "mt6779clk", .blocks_board = true, .fmin = 1500000000, .fmax = 3800000000, .pcwibits = 8},
    {.module = "mt8188clk_apmixedsys", .blocks_board = false, .fmin = 1500000000, .fmax = 3800000000, .pcwibits = 8,
     .pd_shift = 24, .pll_en_bit = 9},
    {.module = "mt7622clk_apmixedsys", .blocks_board = false, .fmin = 0, .fmax = 2500000000, .pcwibits = 0,
     .rst_bar_mask = 0x8000000, .parent = "clkxtal"},
    {.module = "mt8183clk_apmixedsys", .blocks_board = false, .fmin = 1500000000, .fmax = 3800000000, .pcwibits = 8},
    {.module = "mt8192clk_apmixedsys", .blocks_board = false, .fmin = 1500000000, .fmax = 3800000000, .pcwibits = 8,
     .pd_shift = 24},
    {.module = "mt8186clk_apmixedsys", .blocks_board = false, .fmin = 1500000000, .fmax = 3800000000, .pcwibits = 8,
     .pd_shift = 24},
    {.module = "mt8365clk_apmixedsys", .blocks_board = false, .fmin = 1500000000, .fmax = 3800000000, .pcwibits = 8,
     .pd_shift = 24},
    {.module = "mt8167clk_apmixedsys", .blocks_board = false, .fmin = 0, .fmax = 2500000000, .pcwibits = 0,
     .rst_bar_mask = 0x8000000},
    {.module = "mt2712clk_apmixedsys", .blocks_board = false, .fmin = 0, .fmax = 3000000000, .pcwibits = 0,
     .pd_shift = 4, .pcwbits = 31, .rst_bar_mask = 0x1000000, .pd_is_reg = true},
    {.module = "mt8195clk_apusys_pll", .blocks_board = false, .fmin = 1500000000, .fmax = 3800000000, .pcwibits = 8,
     .pd_shift = 24, .pcwbits = 22, .pcw_is_pd = true, .flags_zero = true},
    {.module = "mt8516clk_apmixedsys", .blocks_board = false, .fmin = 0, .fmax = 1502000000, .pcwibits = 0,
     .rst_bar_mask = 0x8000000},
    {.module = "mt7986clk_apmixed", .blocks_board = false, .fmin = 0, .fmax = 2500000000, .pcwibits = 0, .pd_shift = 4,
     .pcwbits = 32, .rst_bar_mask = 0x8000000, .parent = "clkxtal", .pd_is_reg = true},
};

class pll_rows : public loaded_block, public ::testing::WithParamInterface<pll_case> {};

TEST_P(pll_rows, every_row_keeps_the_rules_of_its_table) {
    const pll_case& c = GetParam();
    load(c.module, c.blocks_board);
    // A module registers its PLLs through one of two calls, and the log shows which one was used.
    // Both carry the PLL table and its count at positions 1 and 2, so the same checks serve both.
    bool hopping = received_count("mtk_clk_register_pllfhs") > 0;
    auto plls = hopping ? received<mtk_pll_data>("mtk_clk_register_pllfhs", 1, 2)
                        : received<mtk_pll_data>("mtk_clk_register_plls", 1, 2);
    // An empty table would run the loop below zero times and pass without checking a row.
    ASSERT_FALSE(plls.empty());
    unsigned table_size = 0;
    for (const auto& call : hc::host_calls())
        if (call.call == "mtk_alloc_clk_data" || call.call == "mtk_devm_alloc_clk_data") {
            // The count is the last argument of both allocation calls, so back() fits either one.
            // The first allocation is taken. If there were none, table_size would stay 0 and the
            // id check would fail for each row.
            table_size = static_cast<unsigned>(std::stoul(call.args.back().text));
            break;
        }
    std::set<int> ids;
    for (const mtk_pll_data& p : plls) {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(ids.insert(p.id).second) << "id used twice";
        // The cast turns a negative id into a very large number, so this one comparison rejects
        // ids below zero as well as ids past the end.
        EXPECT_LT(static_cast<unsigned>(p.id), table_size);
        EXPECT_EQ(p.fmin, c.fmin);
        EXPECT_EQ(p.fmax, c.fmax);
        EXPECT_EQ(p.pcwibits, c.pcwibits);
        if (c.pd_shift) { EXPECT_EQ(p.pd_shift, *c.pd_shift); }
        if (c.pcwbits) { EXPECT_EQ(p.pcwbits, *c.pcwbits); }
        if (c.pll_en_bit) { EXPECT_EQ(p.pll_en_bit, *c.pll_en_bit); }
        if (c.rst_bar_mask) { EXPECT_EQ(p.rst_bar_mask, *c.rst_bar_mask); }
        if (c.pd_is_reg) { EXPECT_EQ(p.pd_reg, p.reg); }
        if (c.pcw_is_pd) { EXPECT_EQ(p.pcw_reg, p.pd_reg); }
        if (c.flags_zero) { EXPECT_EQ(p.flags, 0u); }
        // Null on either side is replaced by the same text, so a row without a parent matches a
        // case without one, and a mismatch prints readably.
        EXPECT_STREQ(p.parent_name ? p.parent_name : "(null)", c.parent ? c.parent : "(null)");
        // Fields that are zero in every table, and the flag bits' preconditions.
        EXPECT_EQ(p.fenc_sta_ofs, 0u);
        EXPECT_EQ(p.ops, nullptr);
        EXPECT_EQ(p.en_set_reg, 0u);
        EXPECT_EQ(p.en_clr_reg, 0u);
        EXPECT_EQ(p.pcw_chg_bit, 0);
        EXPECT_EQ(p.fenc_sta_bit, 0);
        // Bits 0 and 1 are the ones a row may set; a value of 4, for example, leaves 4 after the
        // mask and fails. The checks that follow tie each of the two bits to a condition of its
        // own.
        EXPECT_EQ(p.flags & ~3u, 0u);
        if (p.flags & 1) { EXPECT_NE(p.rst_bar_mask, 0u) << "flag bit 0 without a reset bar"; }
        std::string name = p.name;
        if (p.flags & 2) { EXPECT_TRUE(name.rfind("armpll", 0) == 0 || name == "ccipll") << "flag bit 1"; }
        // A post-divider table: div 0 at fmax, then 1 to 4 descending, then the terminator.
        if (const mtk_pll_div_table* d = p.div_table) {
            // A table needs six entries, since indexes 0 to 5 are read. Entry 0 and the terminator
            // both have div 0, and the frequency tells them apart. For the MT8183 mfgpll, entry 0
            // holds 3800000000, entry 1 holds 1600000000, and entry 5 holds 0.
            EXPECT_EQ(d[0].div, 0u);
            EXPECT_EQ(d[0].freq, p.fmax);
            for (unsigned i = 1; i <= 4; ++i) {
                EXPECT_EQ(d[i].div, i);
                EXPECT_LT(d[i].freq, d[i - 1].freq) << "entry " << i;
            }
            EXPECT_EQ(d[5].div, 0u);
            EXPECT_EQ(d[5].freq, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(tables, pll_rows, ::testing::ValuesIn(pll_cases),
                         [](const auto& p) { return std::string(p.param.module); });

// Hopping records: one channel register group per channel number, the values
// every record shares, and PLL ids of the table the same call registers.
TEST_F(loaded_block, hopping_records_name_plls_of_their_table_and_share_their_settings) {
    // Each pair is a module and the number of its hopping records. That is not the number of PLLs:
    // the MT8192 usbpll, for one, registers without a record.
    for (auto [module, named] : {std::pair{"mt8192clk_apmixedsys", 6u}, std::pair{"mt8186clk_apmixedsys", 11u}}) {
        SCOPED_TRACE(module);
        load(module, false);
        auto plls = received<mtk_pll_data>("mtk_clk_register_pllfhs", 1, 2);
        // The same call carries both tables: PLLs at arguments 1 and 2, hopping records at 3 and
        // 4. That lets the ids of one be checked against the other.
        auto fhs = received<mtk_pllfh_data>("mtk_clk_register_pllfhs", 3, 4);
        EXPECT_EQ(fhs.size(), named);
        std::set<int> pll_ids, channels;
        for (const mtk_pll_data& p : plls) pll_ids.insert(p.id);
        std::set<int> used;
        for (const mtk_pllfh_data& f : fhs) {
            const fh_pll_data& d = f.data;
            SCOPED_TRACE(d.pll_id);
            // Three sets work together: pll_ids holds what the call registers, while used and
            // channels catch a PLL or a channel that appears in two records.
            EXPECT_TRUE(pll_ids.count(d.pll_id));
            EXPECT_TRUE(used.insert(d.pll_id).second) << "PLL on two channels";
            EXPECT_TRUE(channels.insert(d.fh_id).second) << "channel used twice";
            // Channel groups are 0x14 bytes apart, starting at 0x3c. Channel 6 gives 0x3c + 0x78 =
            // 0xb4, and channel 9 gives 0x3c + 0xb4 = 0xf0.
            EXPECT_EQ(d.fhx_offset, 0x3cu + 0x14u * static_cast<uint32_t>(d.fh_id));
            EXPECT_EQ(d.fh_ver, 1);
            EXPECT_EQ(d.dds_mask, 0x3fffffu);
            EXPECT_EQ(d.slope0_value, 0x6003c97u);
            EXPECT_EQ(d.slope1_value, 0x6003c97u);
            EXPECT_EQ(d.sfstrx_en, 0x4u);
            EXPECT_EQ(d.frddsx_en, 0x2u);
            EXPECT_EQ(d.fhctlx_en, 0x1u);
            EXPECT_EQ(d.tgl_org, 0x80000000u);
            EXPECT_EQ(d.dvfs_tri, 0x80000000u);
            EXPECT_EQ(d.pcwchg, 0x80000000u);
            EXPECT_EQ(d.dt_val, 0u);
            EXPECT_EQ(d.df_val, 9u);
            EXPECT_EQ(d.updnlmt_shft, 16u);
            EXPECT_EQ(d.msk_frddsx_dys, 0xf00000u);
            EXPECT_EQ(d.msk_frddsx_dts, 0xf0000u);
        }
    }
}

// Gate tables: the bank a table uses, its operations and flags, and its ids.
struct gate_case {
    const char* name;
    const char* module;
    const char* desc_device;  // a description-driven block, else the module's first gate registration
    std::vector<std::array<uint32_t, 3>> banks;  // allowed (status, clear, set) offsets
    const clk_ops* ops;
    std::set<int> critical = {};  // ids with CLK_IS_CRITICAL, every other flags 0
    int first_id = 0;             // ids run from here
    // These gaps also lengthen the range the test computes, so an id listed here must lie inside
    // the range and not after its end.
    std::set<int> absent = {};    // ids of the range that no row uses
    bool in_order = false;        // rows in id order
    bool bit_is_id = false;
    const char* parent = nullptr;  // a parent every row shares
    // Row 0 is then excused from the bank, operations and shift checks and held to the
    // placeholder's values instead.
    bool dummy_first = false;      // row 0 is the placeholder gate
    // The sense is the reverse of pll_case::blocks_board: leaving this false selects the blocks
    // board.
    bool pll_board = false;        // the module's node is on the PLL board
};
void PrintTo(const gate_case& c, std::ostream* os) { *os << c.name; }

// The bank does not tell which operations a table uses. The MT6795 and MT7622 infracfg gates both
// sit at 0x48/0x44/0x40, yet one expects the no_setclr operations and the other setclr, so each
// case states both.
const gate_case gate_cases[] = {
    {.name = "mt6795_pericfg", .module = "mt6795clk_pericfg", .desc_device = nullptr, .banks = {{0x18, 0x10, 0x8}},
     .ops = &mtk_clk_gate_ops_setclr, .in_order = true, .bit_is_id = true},
    {.name = "mt6795_infracfg", .module = "mt6795clk_infracfg", .desc_device = nullptr, .banks = {{0x48, 0x44, 0x40}},
     .ops = &mtk_clk_gate_ops_no_setclr, .in_order = true},
    {.name = "mt7622_infracfg", .module = "mt7622clk_infracfg", .desc_device = nullptr, .banks = {{0x48, 0x44, 0x40}},
     .ops = &mtk_clk_gate_ops_setclr, .first_id = 1},
    {.name = "mt6779_apmixed", .module = "mt6779clk", .desc_device = nullptr, .banks = {{0x20, 0x20, 0x20}},
     .ops = &mtk_clk_gate_ops_no_setclr_inv, .critical = {15}, .first_id = 14, .in_order = true, .parent = "f_f26m_ck"},
    {.name = "mt8183_apmixed", .module = "mt8183clk_apmixedsys", .desc_device = nullptr, .banks = {{0x20, 0x20, 0x20}},
     .ops = &mtk_clk_gate_ops_no_setclr_inv, .critical = {12}, .first_id = 11, .in_order = true, .parent = "f_f26m_ck",
     .pll_board = true},
    {.name = "mt6779_infracfg_ao", .module = "mt6779clk", .desc_device = "50002000.infracfg_ao",
     .banks = {{0x90, 0x84, 0x80}, {0x94, 0x8c, 0x88}, {0xac, 0xa8, 0xa4}, {0xc8, 0xc4, 0xc0}},
     .ops = &mtk_clk_gate_ops_setclr, .absent = {66}, .dummy_first = true},
    {.name = "mt8192_infracfg", .module = "mt8192clk", .desc_device = "30001000.infracfg",
     .banks = {{0x90, 0x84, 0x80}, {0x94, 0x8c, 0x88}, {0xac, 0xa8, 0xa4}, {0xc8, 0xc4, 0xc0}, {0xd8, 0xd4, 0xd0},
               {0xe8, 0xe4, 0xe0}},
     .ops = &mtk_clk_gate_ops_setclr, .critical = {44, 104, 111, 112}},
    {.name = "mt7622_audsys", .module = "mt7622clk_aud", .desc_device = "11220000.audsys",
     .banks = {{0x0, 0x0, 0x0}, {0x10, 0x10, 0x10}, {0x14, 0x14, 0x14}, {0x634, 0x634, 0x634}},
     .ops = &mtk_clk_gate_ops_no_setclr},
    {.name = "mt8192_audsys", .module = "mt8192clk_aud", .desc_device = "11210000.audsys",
     .banks = {{0x0, 0x0, 0x0}, {0x4, 0x4, 0x4}, {0x8, 0x8, 0x8}}, .ops = &mtk_clk_gate_ops_no_setclr, .in_order = true},
};

class gate_rows : public loaded_block, public ::testing::WithParamInterface<gate_case> {};

TEST_P(gate_rows, every_row_uses_its_bank_operations_flags_and_id_range) {
    const gate_case& c = GetParam();
    load(c.module, !c.pll_board);
    auto gates = c.desc_device ? desc_rows(c.desc_device, &mtk_clk_desc::clks, &mtk_clk_desc::num_clks)
                               : received<mtk_gate>("mtk_clk_register_gates", 2, 3);
    ASSERT_FALSE(gates.empty());
    std::set<int> ids;
    for (size_t i = 0; i < gates.size(); ++i) {
        const mtk_gate& g = gates[i];
        SCOPED_TRACE(g.name);
        EXPECT_TRUE(ids.insert(g.id).second) << "id used twice";
        EXPECT_EQ(g.hwv_regs, nullptr);
        EXPECT_EQ(g.flags, c.critical.count(g.id) ? CLK_IS_CRITICAL : 0u);
        // In mt6779_apmixed the ids start at 14, so row 0 must be 14 and row 1 must be 15, the
        // critical one.
        if (c.in_order) { EXPECT_EQ(g.id, c.first_id + static_cast<int>(i)); }
        if (c.bit_is_id) { EXPECT_EQ(g.shift, g.id); }
        if (c.parent) { EXPECT_STREQ(g.parent_name, c.parent); }
        // The checks above have already run for the placeholder, including the one on the shared
        // parent, so a case with dummy_first leaves parent unset. The continue skips the ordinary
        // operations and bank checks, which the placeholder would not meet.
        if (c.dummy_first && i == 0) {
            EXPECT_EQ(g.regs, &cg_regs_dummy);
            EXPECT_EQ(g.ops, &mtk_clk_dummy_ops);
            EXPECT_EQ(g.parent_name, nullptr);
            continue;
        }
        EXPECT_EQ(g.ops, c.ops);
        EXPECT_TRUE(g.shift >= 0 && g.shift < 32);
        // This has to be an ASSERT because regs is dereferenced on the next line.
        ASSERT_NE(g.regs, nullptr);
        std::array<uint32_t, 3> bank{g.regs->sta_ofs, g.regs->clr_ofs, g.regs->set_ofs};
        EXPECT_NE(std::find(c.banks.begin(), c.banks.end(), bank), c.banks.end())
            << "bank " << bank[0] << "/" << bank[1] << "/" << bank[2];
    }
    // The ids fill their range but for the gaps the table names.
    int last = c.first_id + static_cast<int>(gates.size() + c.absent.size()) - 1;
    // The last id counts rows and gaps together. The MT8183 table has 11 rows from id 11 and no
    // gaps, so it must fill 11 to 21. In mt6779_infracfg_ao the gap at 66 pushes the end up by one
    // and is then left out of the expected set.
    std::set<int> expected;
    for (int id = c.first_id; id <= last; ++id)
        if (!c.absent.count(id)) expected.insert(id);
    EXPECT_EQ(ids, expected);
}

// Names come from the case and not from the module, because mt6779clk appears in two cases and
// test names must be unique.
INSTANTIATE_TEST_SUITE_P(tables, gate_rows, ::testing::ValuesIn(gate_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// The MT8183 gates are the MT6779 gates with ids three lower.
TEST_F(loaded_block, mt8183_apmixed_gates_are_the_mt6779_gates_three_ids_lower) {
    load("mt6779clk", true);
    struct row {
        std::string name;
        int id, shift;
        unsigned long flags;
        bool operator==(const row&) const = default;
    };
    // The rows are copied, names included, because the second load() resets the host before the
    // two tables are compared. Subtracting 3 here turns MT6779 id 14 into 11, the first MT8183 id.
    std::vector<row> mt6779;
    for (const mtk_gate& g : received<mtk_gate>("mtk_clk_register_gates", 2, 3))
        mt6779.push_back({g.name, g.id - 3, g.shift, g.flags});
    load("mt8183clk_apmixedsys", false);
    std::vector<row> mt8183;
    for (const mtk_gate& g : received<mtk_gate>("mtk_clk_register_gates", 2, 3))
        mt8183.push_back({g.name, g.id, g.shift, g.flags});
    // Two empty tables would compare equal, so the size is pinned as well. The vector comparison
    // also requires the same row order.
    EXPECT_EQ(mt8183.size(), 11u);
    EXPECT_TRUE(mt8183 == mt6779);
}

// Composites and CPU muxes: an absent part has shift -1 with register and
// width 0; selectors carry a parent array and CLK_SET_RATE_PARENT, single-parent
// dividers flags 0.
struct composite_source {
    const char* module;
    const char* call;  // registration call, or null for a description
    // Argument positions differ by call: composites have their table at 1 and CPU muxes at 2, with
    // the count right after. For a description these fields and nth are unused.
    size_t table_arg, count_arg;
    unsigned nth;
    const char* desc_device;
};

TEST_F(loaded_block, composite_parts_that_are_absent_hold_no_register) {
    const composite_source sources[] = {
        {"mt6795clk_pericfg", "mtk_clk_register_composites", 1, 2, 0, nullptr},
        {"mt6795clk_infracfg", "mtk_clk_register_cpumuxes", 2, 3, 0, nullptr},
        {"mt7622clk_infracfg", "mtk_clk_register_cpumuxes", 2, 3, 0, nullptr},
        {"mt6779clk", "mtk_clk_register_composites", 1, 2, 0, nullptr},
        {"mt6779clk", "mtk_clk_register_composites", 1, 2, 1, nullptr},
        {"mt8186clk_topckgen", nullptr, 0, 0, 0, "40000000.topckgen"},
        {"mt8192clk", nullptr, 0, 0, 0, "30000000.topckgen"},
    };
    size_t checked = 0;
    for (const auto& s : sources) {
        SCOPED_TRACE(std::string(s.module) + (s.call ? std::string(" ") + s.call : ""));
        load(s.module, true);
        auto rows = s.call ? received<mtk_composite>(s.call, s.table_arg, s.count_arg, s.nth)
                           : desc_rows(s.desc_device, &mtk_clk_desc::composite_clks, &mtk_clk_desc::num_composite_clks);
        ASSERT_FALSE(rows.empty());
        for (const mtk_composite& c : rows) {
            SCOPED_TRACE(c.name);
            ++checked;
            EXPECT_EQ(c.mux_flags, 0);
            // A negative shift marks the part as absent, and the marker must then be exactly -1.
            // The gate and divider parts below follow the same pattern.
            if (c.mux_shift < 0) {
                EXPECT_EQ(c.mux_shift, -1);
                EXPECT_EQ(c.mux_reg, 0u);
                EXPECT_EQ(c.mux_width, 0);
            }
            if (c.gate_shift < 0) {
                EXPECT_EQ(c.gate_shift, -1);
                EXPECT_EQ(c.gate_reg, 0u);
            }
            if (c.divider_shift < 0) {
                EXPECT_EQ(c.divider_shift, -1);
                EXPECT_EQ(c.divider_reg, 0u);
                EXPECT_EQ(c.divider_width, 0);
            }
            // A row names its parents in one of two ways. An array needs a mux to choose from it
            // and a count above 0; a single parent leaves the array null and the count 0.
            if (c.parent_names) {
                EXPECT_EQ(c.parent, nullptr);
                EXPECT_GT(c.num_parents, 0);
                EXPECT_GE(c.mux_shift, 0) << "a parent array without a mux";
                EXPECT_EQ(c.flags, 0x4u);
            } else {
                EXPECT_NE(c.parent, nullptr);
                EXPECT_EQ(c.num_parents, 0);
                EXPECT_EQ(c.flags, 0u);
            }
        }
    }
    // The terms follow the order of sources, 51 rows in total, so a row added to or dropped from
    // one of these tables is noticed here.
    EXPECT_EQ(checked, 4u + 2u + 1u + 6u + 7u + 10u + 21u);
}

// Each description names the lock of its module where its block shares
// registers, and none where it holds gates only.
TEST_F(loaded_block, descriptions_name_their_module_lock) {
    const struct {
        const char* module;
        const char* device;
        const char* lock;
    } cases[] = {
        {"mt8186clk_topckgen", "40000000.topckgen", "mt8186_clk_lock"},
        {"mt8192clk", "30000000.topckgen", "mt8192_clk_lock"},
        {"mt8192clk", "30001000.infracfg", "null"},
        {"mt8192clk", "30003000.pericfg", "null"},
        {"mt6779clk", "50002000.infracfg_ao", "null"},
        {"mt7622clk_aud", "11220000.audsys", "null"},
        {"mt8192clk_aud", "11210000.audsys", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        load(c.module, true);
        const mtk_clk_desc* d = desc_of(c.device);
        ASSERT_NE(d, nullptr);
        // The lock belongs to the loaded module, so it is compared by symbol name. A description
        // without a lock yields the text "null".
        EXPECT_EQ(symbol(d->clk_lock), c.lock);
        EXPECT_FALSE(d->shared_io);
        EXPECT_FALSE(d->need_runtime_pm);
    }
}

// Fixed factors: "x_dN" divides clock x by N, "x_ck" passes clock x on,
// except the rows each table names.
struct factor_case {
    const char* module;
    const char* desc_device;  // null: the module's recorded factor registration
    // Maps a clock name to its parent and divisor, for rows whose name would lead to something
    // else. By its name "ad_osc_ck" would pass on "ad_osc", but its parent is "osc".
    std::map<std::string, std::pair<std::string, int>> exceptions;
    // A negative first_id turns the id check off; otherwise ids run upward from it and skip
    // absent_id.
    int first_id, absent_id;
    // Entries must be in ascending row order, since the last one that applies wins. For MT8192,
    // rows 0 to 31 expect 0, rows 32 to 65 expect 0x4, and rows from 66 on expect 0 again.
    std::vector<std::pair<size_t, unsigned long>> flags_from;  // (row, flags from that row on)
};

TEST_F(loaded_block, fixed_factor_parents_and_divisors_follow_from_their_names) {
    const factor_case cases[] = {
        {.module = "mt6779clk", .desc_device = nullptr,
         .exceptions = {{"clk13m", {"clk26m", 2}}, {"csw_f26m_ck_d2", {"clk26m", 2}},
                        {"mainpll_d2", {"mainpll_ck", 2}}, {"univpll", {"univ2pll", 2}},
                        {"univpll_192m_ck", {"univ2pll", 13}}, {"univpll_192m_d2", {"univpll_192m_ck", 2}},
                        {"univpll_192m_d4", {"univpll_192m_ck", 4}}, {"univpll_192m_d8", {"univpll_192m_ck", 8}},
                        {"univpll_192m_d16", {"univpll_192m_ck", 16}}, {"univpll_192m_d32", {"univpll_192m_ck", 32}},
                        {"tvdpll_d2", {"tvdpll_ck", 2}}, {"ad_osc_ck", {"osc", 1}}, {"ad_osc2_ck", {"osc2", 1}},
                        {"tvdpll_mainpll_d2_ck", {"tvdpll", 1}}, {"fmem_466m_ck", {"fmem", 1}}},
         .first_id = -1, .absent_id = -1, .flags_from = {{0, 0x4}}},
        {.module = "mt8186clk_topckgen", .desc_device = "40000000.topckgen",
         .exceptions = {{"univpll", {"univ2pll", 2}}, {"univpll_192m", {"univ2pll", 13}},
                        {"f_bist2fpc_ck", {"univpll_d3_d2", 1}}},
         .first_id = 68, .absent_id = 112, .flags_from = {{0, 0}, {31, 0x4}}},
        {.module = "mt8192clk", .desc_device = "30000000.topckgen",
         .exceptions = {{"apupll_ck", {"apupll", 2}}, {"osc_d2", {"ulposc", 2}}, {"osc_d4", {"ulposc", 4}},
                        {"osc_d8", {"ulposc", 8}}, {"osc_d10", {"ulposc", 10}}, {"osc_d16", {"ulposc", 16}},
                        {"osc_d20", {"ulposc", 20}}, {"csw_f26m_d2", {"clk26m", 2}}, {"univpll_192m", {"univpll", 13}}},
         .first_id = 69, .absent_id = 127, .flags_from = {{0, 0}, {32, 0x4}, {66, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        load(c.module, true);
        auto rows = c.desc_device ? desc_rows(c.desc_device, &mtk_clk_desc::factor_clks, &mtk_clk_desc::num_factor_clks)
                                  : received<mtk_fixed_factor>("mtk_clk_register_factors", 0, 1);
        ASSERT_FALSE(rows.empty());
        int next_id = c.first_id;
        for (size_t i = 0; i < rows.size(); ++i) {
            const mtk_fixed_factor& f = rows[i];
            std::string name = f.name;
            SCOPED_TRACE(name);
            EXPECT_EQ(f.mult, 1);
            unsigned long flags = 0;
            for (auto [row, fl] : c.flags_from)
                if (i >= row) flags = fl;
            EXPECT_EQ(f.flags, flags);
            if (c.first_id >= 0) {
                // For MT8186 the row after id 111 must hold 113, because 112 is stepped over
                // before the comparison.
                if (next_id == c.absent_id) ++next_id;
                EXPECT_EQ(f.id, next_id++) << "ids in table order";
            }
            std::pair<std::string, int> expected;
            // Exceptions come before the name rules, since their names often fit a rule too.
            // "tvdpll_mainpll_d2_ck" ends in "_ck" and would be given the parent
            // "tvdpll_mainpll_d2" instead of "tvdpll".
            if (auto it = c.exceptions.find(name); it != c.exceptions.end()) {
                expected = it->second;
            } else if (size_t at = name.rfind("_d"); at != std::string::npos && at + 2 < name.size() &&
                                                     name.find_first_not_of("0123456789", at + 2) == std::string::npos) {
                // The split is at the last "_d", so "univpll_d3_d2" means "univpll_d3" divided by
                // 2. The condition has made sure that one or more digits, and nothing else,
                // follow, which std::stoi relies on.
                expected = {name.substr(0, at), std::stoi(name.substr(at + 2))};
            } else if (name.size() > 3 && name.ends_with("_ck")) {
                expected = {name.substr(0, name.size() - 3), 1};
            } else {
                // There is no expected parent for such a name, so the row is reported once and the
                // two comparisons below are skipped.
                ADD_FAILURE() << "a name the rule does not cover";
                continue;
            }
            EXPECT_EQ(f.parent_name, expected.first);
            EXPECT_EQ(f.div, expected.second);
        }
    }
}

// Gate-muxes: set and clear registers beside the selection register, the gate
// bit seven above the field where the table says so, ids in row order.
TEST_F(loaded_block, gate_mux_rows_place_set_clear_and_gate_by_the_table_rule) {
    const struct {
        const char* module;
        const char* desc_device;
        // The rule covers this many rows counted from the front; rows after them are not held to
        // it. With 0, as for MT8192, it is not checked at all.
        size_t gate_rule_rows;  // rows whose gate bit is the field's shift + 7
        bool id_is_row;
        int plain_mux_id;  // the one row on mtk_mux_clr_set_upd_ops, or -1
    } cases[] = {
        {"mt6779clk", nullptr, 54, false, -1},
        {"mt8186clk_topckgen", "40000000.topckgen", 51, true, -1},
        {"mt8192clk", "30000000.topckgen", 0, true, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        load(c.module, true);
        auto rows = c.desc_device ? desc_rows(c.desc_device, &mtk_clk_desc::mux_clks, &mtk_clk_desc::num_mux_clks)
                                  : received<mtk_mux>("mtk_clk_register_muxes", 1, 2);
        ASSERT_FALSE(rows.empty());
        for (size_t i = 0; i < rows.size(); ++i) {
            const mtk_mux& m = rows[i];
            SCOPED_TRACE(m.name);
            EXPECT_EQ(m.set_ofs, m.mux_ofs + 0x4);
            EXPECT_EQ(m.clr_ofs, m.mux_ofs + 0x8);
            EXPECT_EQ(m.parent_index, nullptr);
            // Joining the four offsets with OR gives 0 exactly when each of them is 0.
            EXPECT_EQ(m.hwv_set_ofs | m.hwv_clr_ofs | m.hwv_sta_ofs | m.fenc_sta_mon_ofs, 0u);
            EXPECT_EQ(m.fenc_shift, 0);
            EXPECT_GT(m.num_parents, 0);
            EXPECT_TRUE(m.flags == 0x4 || m.flags == 0x804 || m.flags == 0) << m.flags;
            // A field at shift 0 has its gate at bit 7, and one at shift 24 has it at bit 31.
            if (i < c.gate_rule_rows) { EXPECT_EQ(m.gate_shift, m.mux_shift + 7); }
            if (c.id_is_row) { EXPECT_EQ(m.id, static_cast<int>(i)); }
            // In the MT8192 table ids equal row numbers, so this picks row 14. That mux has no
            // update bit, shown by an offset of all ones and a shift of -1, while other rows need
            // a shift of 0 or more.
            if (m.id == c.plain_mux_id) {
                EXPECT_EQ(m.ops, &mtk_mux_clr_set_upd_ops);
                EXPECT_EQ(m.upd_ofs, 0xffffffffu);
                EXPECT_EQ(m.upd_shift, -1);
            } else {
                EXPECT_EQ(m.ops, &mtk_mux_gate_clr_set_upd_ops);
                EXPECT_GE(m.upd_shift, 0);
            }
        }
    }
}

}  // namespace
