/*
 * Describes a clock tree as tables that refer to one another by name string. A PLL or the fixed
 * oscillator feeds the fixed factors, the factor names fill the parent lists, each list gives a
 * mux its inputs, and two of those muxes go on to feed the audio selectors and their dividers. A
 * misspelled name therefore still compiles, and the link fails to resolve only when the clocks are
 * registered. The tables share one id space without overlaps, so a new clock needs an unused id.
 * The objects are static, so each source file that includes this header gets its own copies, the
 * lock among them.
 */
#pragma once
// MT8192 top clock generator: 1 fixed clock, 72 fixed factors, 59
// gate-muxes, 21 audio composites and 2 gates (ids 0 to 154), registered by
// the clock library from `topck_desc`.
#include "include/tavro/clk.h"

extern "C" {

// Shared by the gate-muxes and composites of this block; taken by the library.
static spinlock_t mt8192_clk_lock asm("mt8192_clk_lock");

// A root of the tree: it has no parent and reports a constant 260 MHz. The osc_* factors divide
// it, so osc_d2 is 130 MHz, osc_d4 is 65 MHz, osc_d10 is 26 MHz and osc_d20 is 13 MHz. Changing
// the rate here changes the computed rate of each of them. Its id 127 is the one number that the
// factor table skips.
static const mtk_fixed_clk top_fixed_clks[] asm("top_fixed_clks") = {
    {.id = 127, .name = "ulposc", .parent = nullptr, .rate = 260000000},
};
// `topck_desc` writes its counts as plain literals, and a pointer to a table carries no length.
// This assert stops the build when an entry is added or removed here, as a reminder to change
// `num_fixed_clks` as well.
static_assert(sizeof(top_fixed_clks) / sizeof(top_fixed_clks[0]) == 1);

// Each output is the parent rate times mult over div. Names with two divisors are cascaded, so the
// divisions multiply: mainpll_d4_d16 takes mainpll_d4 and divides by 16, which is mainpll / 64. A
// name is not a reliable guide to the divisor: apupll_ck divides by 2, univpll_192m divides by 13,
// and tvdpll_d16 hangs directly on tvdpll. Factors of mainpll and univpll leave the flags at zero,
// so a rate request stops there and cannot retune a PLL with many users. The others pass it up: a
// rate asked of apll1_d4 becomes four times that rate at apll1.
static const mtk_fixed_factor top_divs[] asm("top_divs") = {
    {.id = 69, .name = "mainpll_d3", .parent_name = "mainpll", .mult = 1, .div = 3},
    {.id = 70, .name = "mainpll_d4", .parent_name = "mainpll", .mult = 1, .div = 4},
    {.id = 71, .name = "mainpll_d4_d2", .parent_name = "mainpll_d4", .mult = 1, .div = 2},
    {.id = 72, .name = "mainpll_d4_d4", .parent_name = "mainpll_d4", .mult = 1, .div = 4},
    {.id = 73, .name = "mainpll_d4_d8", .parent_name = "mainpll_d4", .mult = 1, .div = 8},
    {.id = 74, .name = "mainpll_d4_d16", .parent_name = "mainpll_d4", .mult = 1, .div = 16},
    {.id = 75, .name = "mainpll_d5", .parent_name = "mainpll", .mult = 1, .div = 5},
    {.id = 76, .name = "mainpll_d5_d2", .parent_name = "mainpll_d5", .mult = 1, .div = 2},
    {.id = 77, .name = "mainpll_d5_d4", .parent_name = "mainpll_d5", .mult = 1, .div = 4},
    {.id = 78, .name = "mainpll_d5_d8", .parent_name = "mainpll_d5", .mult = 1, .div = 8},
    {.id = 79, .name = "mainpll_d6", .parent_name = "mainpll", .mult = 1, .div = 6},
    {.id = 80, .name = "mainpll_d6_d2", .parent_name = "mainpll_d6", .mult = 1, .div = 2},
    {.id = 81, .name = "mainpll_d6_d4", .parent_name = "mainpll_d6", .mult = 1, .div = 4},
    {.id = 82, .name = "mainpll_d7", .parent_name = "mainpll", .mult = 1, .div = 7},
    {.id = 83, .name = "mainpll_d7_d2", .parent_name = "mainpll_d7", .mult = 1, .div = 2},
    {.id = 84, .name = "mainpll_d7_d4", .parent_name = "mainpll_d7", .mult = 1, .div = 4},
    {.id = 85, .name = "mainpll_d7_d8", .parent_name = "mainpll_d7", .mult = 1, .div = 8},
    {.id = 86, .name = "univpll_d3", .parent_name = "univpll", .mult = 1, .div = 3},
    {.id = 87, .name = "univpll_d4", .parent_name = "univpll", .mult = 1, .div = 4},
    {.id = 88, .name = "univpll_d4_d2", .parent_name = "univpll_d4", .mult = 1, .div = 2},
    {.id = 89, .name = "univpll_d4_d4", .parent_name = "univpll_d4", .mult = 1, .div = 4},
    {.id = 90, .name = "univpll_d4_d8", .parent_name = "univpll_d4", .mult = 1, .div = 8},
    {.id = 91, .name = "univpll_d5", .parent_name = "univpll", .mult = 1, .div = 5},
    {.id = 92, .name = "univpll_d5_d2", .parent_name = "univpll_d5", .mult = 1, .div = 2},
    {.id = 93, .name = "univpll_d5_d4", .parent_name = "univpll_d5", .mult = 1, .div = 4},
    {.id = 94, .name = "univpll_d5_d8", .parent_name = "univpll_d5", .mult = 1, .div = 8},
    {.id = 95, .name = "univpll_d6", .parent_name = "univpll", .mult = 1, .div = 6},
    {.id = 96, .name = "univpll_d6_d2", .parent_name = "univpll_d6", .mult = 1, .div = 2},
    {.id = 97, .name = "univpll_d6_d4", .parent_name = "univpll_d6", .mult = 1, .div = 4},
    {.id = 98, .name = "univpll_d6_d8", .parent_name = "univpll_d6", .mult = 1, .div = 8},
    {.id = 99, .name = "univpll_d6_d16", .parent_name = "univpll_d6", .mult = 1, .div = 16},
    {.id = 100, .name = "univpll_d7", .parent_name = "univpll", .mult = 1, .div = 7},
    {.id = 101, .name = "apll1_ck", .parent_name = "apll1", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 102, .name = "apll1_d2", .parent_name = "apll1", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 103, .name = "apll1_d4", .parent_name = "apll1", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 104, .name = "apll1_d8", .parent_name = "apll1", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 105, .name = "apll2_ck", .parent_name = "apll2", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 106, .name = "apll2_d2", .parent_name = "apll2", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 107, .name = "apll2_d4", .parent_name = "apll2", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 108, .name = "apll2_d8", .parent_name = "apll2", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 109, .name = "mmpll_d4", .parent_name = "mmpll", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 110, .name = "mmpll_d4_d2", .parent_name = "mmpll_d4", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 111, .name = "mmpll_d5", .parent_name = "mmpll", .mult = 1, .div = 5, .flags = CLK_SET_RATE_PARENT},
    {.id = 112, .name = "mmpll_d5_d2", .parent_name = "mmpll_d5", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 113, .name = "mmpll_d6", .parent_name = "mmpll", .mult = 1, .div = 6, .flags = CLK_SET_RATE_PARENT},
    {.id = 114, .name = "mmpll_d6_d2", .parent_name = "mmpll_d6", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 115, .name = "mmpll_d7", .parent_name = "mmpll", .mult = 1, .div = 7, .flags = CLK_SET_RATE_PARENT},
    {.id = 116, .name = "mmpll_d9", .parent_name = "mmpll", .mult = 1, .div = 9, .flags = CLK_SET_RATE_PARENT},
    {.id = 117, .name = "apupll_ck", .parent_name = "apupll", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 118, .name = "npupll_ck", .parent_name = "npupll", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 119, .name = "tvdpll_ck", .parent_name = "tvdpll", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 120, .name = "tvdpll_d2", .parent_name = "tvdpll", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 121, .name = "tvdpll_d4", .parent_name = "tvdpll", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 122, .name = "tvdpll_d8", .parent_name = "tvdpll", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 123, .name = "tvdpll_d16", .parent_name = "tvdpll", .mult = 1, .div = 16, .flags = CLK_SET_RATE_PARENT},
    {.id = 124, .name = "msdcpll_ck", .parent_name = "msdcpll", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 125, .name = "msdcpll_d2", .parent_name = "msdcpll", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 126, .name = "msdcpll_d4", .parent_name = "msdcpll", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 128, .name = "osc_d2", .parent_name = "ulposc", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 129, .name = "osc_d4", .parent_name = "ulposc", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 130, .name = "osc_d8", .parent_name = "ulposc", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 131, .name = "osc_d10", .parent_name = "ulposc", .mult = 1, .div = 10, .flags = CLK_SET_RATE_PARENT},
    {.id = 132, .name = "osc_d16", .parent_name = "ulposc", .mult = 1, .div = 16, .flags = CLK_SET_RATE_PARENT},
    {.id = 133, .name = "osc_d20", .parent_name = "ulposc", .mult = 1, .div = 20, .flags = CLK_SET_RATE_PARENT},
    {.id = 134, .name = "csw_f26m_d2", .parent_name = "clk26m", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 135, .name = "adsppll_ck", .parent_name = "adsppll", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 136, .name = "univpll_192m", .parent_name = "univpll", .mult = 1, .div = 13},
    {.id = 137, .name = "univpll_192m_d2", .parent_name = "univpll_192m", .mult = 1, .div = 2},
    {.id = 138, .name = "univpll_192m_d4", .parent_name = "univpll_192m", .mult = 1, .div = 4},
    {.id = 139, .name = "univpll_192m_d8", .parent_name = "univpll_192m", .mult = 1, .div = 8},
    {.id = 140, .name = "univpll_192m_d16", .parent_name = "univpll_192m", .mult = 1, .div = 16},
    {.id = 141, .name = "univpll_192m_d32", .parent_name = "univpll_192m", .mult = 1, .div = 32},
};
// Ids 69 to 141 span 73 numbers, and leaving out 127 gives the 72 entries checked here. The same
// 72 stands as `num_factor_clks` in `topck_desc`, and the two must change together.
static_assert(sizeof(top_divs) / sizeof(top_divs[0]) == 72);

// In this and the following lists, the position of a name is the value written to the mux field,
// so entries must not be sorted, removed or inserted in the middle. Here 0 selects clk26m and 6
// selects osc_d4. Seven names sit in a 3-bit field, which leaves the value 7 without a parent. The
// length is repeated by hand as `num_parents` in the mux entry and no assert compares the two: too
// large a number reads past the array, too small a number hides the last inputs.
static const char* const axi_parents[] asm("axi_parents") = {
    "clk26m",
    "mainpll_d4_d4",
    "mainpll_d7_d2",
    "mainpll_d4_d2",
    "mainpll_d5_d2",
    "mainpll_d6_d2",
    "osc_d4",
};
// Four names fill the 2-bit field of spm_sel. Input 1, osc_d10, works out at 260 / 10 = 26 MHz,
// while input 3 is the slow clk32k. The mux is flagged critical, so the clock framework keeps it
// running even when no driver has claimed it.
static const char* const spm_parents[] asm("spm_parents") = {
    "clk26m",
    "osc_d10",
    "mainpll_d7_d4",
    "clk32k",
};
// Eight names use up the 3-bit field of scp_sel. A ninth would need a wider `mux_width` as well as
// a new `num_parents`. Unlike its neighbours axi_sel, spm_sel and bus_aximem_sel, this mux is not
// critical, so it can be gated when it has no users.
static const char* const scp_parents[] asm("scp_parents") = {
    "clk26m",
    "univpll_d5",
    "mainpll_d6_d2",
    "mainpll_d6",
    "univpll_d6",
    "mainpll_d4_d2",
    "mainpll_d5_d2",
    "univpll_d4_d2",
};
// Five names in a 3-bit field, so the values 5 to 7 have no parent. bus_aximem_sel is flagged
// critical like axi_sel; without that flag the framework could gate it as unused at the end of
// boot.
static const char* const bus_aximem_parents[] asm("bus_aximem_parents") = {
    "clk26m",
    "mainpll_d7_d2",
    "mainpll_d4_d2",
    "mainpll_d5_d2",
    "mainpll_d6",
};
// Ten names need a 4-bit field, since 3 bits would stop at input 7 and leave mainpll_d4 and
// mmpll_d5_d2 out of reach. The order does not follow speed: input 8 is mainpll / 4, while input 2
// is the slower mainpll / 10.
static const char* const disp_parents[] asm("disp_parents") = {
    "clk26m",
    "univpll_d6_d2",
    "mainpll_d5_d2",
    "mmpll_d6_d2",
    "univpll_d5_d2",
    "univpll_d4_d2",
    "mmpll_d7",
    "univpll_d6",
    "mainpll_d4",
    "mmpll_d5_d2",
};
// Input 8, tvdpll_ck, shares its PLL with img_parents and dpi_parents. Both mdp_sel and tvdpll_ck
// pass rate requests upward, so asking for a rate through this input can retune tvdpll and shift
// the rate of the other users too.
static const char* const mdp_parents[] asm("mdp_parents") = {
    "clk26m",
    "mainpll_d5_d2",
    "mmpll_d6_d2",
    "mainpll_d4_d2",
    "mmpll_d4_d2",
    "mainpll_d6",
    "univpll_d6",
    "mainpll_d4",
    "tvdpll_ck",
    "univpll_d4",
    "mmpll_d5_d2",
};
// Shared by img1_sel and img2_sel, which differ only in their field, gate and update bits. An edit
// here changes the inputs of both, and both entries carry the count of 12.
static const char* const img_parents[] asm("img_parents") = {
    "clk26m",
    "univpll_d4",
    "tvdpll_ck",
    "mainpll_d4",
    "univpll_d5",
    "mmpll_d6",
    "univpll_d6",
    "mainpll_d6",
    "mmpll_d4_d2",
    "mainpll_d4_d2",
    "mmpll_d6_d2",
    "mmpll_d5_d2",
};
// Nine names, one more than 3 bits can address, so ipe_sel has a 4-bit field. Only mmpll_d5_d2 at
// position 8 depends on the fourth bit.
static const char* const ipe_parents[] asm("ipe_parents") = {
    "clk26m",
    "mainpll_d4",
    "mmpll_d6",
    "univpll_d6",
    "mainpll_d6",
    "univpll_d4_d2",
    "mainpll_d4_d2",
    "mmpll_d6_d2",
    "mmpll_d5_d2",
};
// Nearly the same as ipe_parents but not interchangeable with it: inputs 0 to 5 and 7 agree, while
// input 6 is univpll_d5_d2 here and mainpll_d4_d2 there. These eight names fill a 3-bit field, so
// the ninth input of ipe_parents could not be selected on dpe_sel.
static const char* const dpe_parents[] asm("dpe_parents") = {
    "clk26m",
    "mainpll_d4",
    "mmpll_d6",
    "univpll_d6",
    "mainpll_d6",
    "univpll_d4_d2",
    "univpll_d5_d2",
    "mmpll_d6_d2",
};
// Ten names in a 4-bit field. The list starts like ccu_parents with clk26m, mainpll_d4 and
// mmpll_d6, then parts from it at input 3, which is univpll_d4 here and mainpll_d6 there, so an
// index for cam_sel must not be reused for ccu_sel.
static const char* const cam_parents[] asm("cam_parents") = {
    "clk26m",
    "mainpll_d4",
    "mmpll_d6",
    "univpll_d4",
    "univpll_d5",
    "univpll_d6",
    "mmpll_d7",
    "univpll_d4_d2",
    "mainpll_d4_d2",
    "univpll_d6_d2",
};
// Ten names in a 4-bit field, leaving the values 10 to 15 without a parent. The mmpll inputs at 2,
// 4, 6 and 7 come from factors that forward rate requests, whereas a request through the mainpll
// and univpll inputs ends at the factor.
static const char* const ccu_parents[] asm("ccu_parents") = {
    "clk26m",
    "mainpll_d4",
    "mmpll_d6",
    "mainpll_d6",
    "mmpll_d7",
    "univpll_d4_d2",
    "mmpll_d6_d2",
    "mmpll_d5_d2",
    "univpll_d5",
    "univpll_d6_d2",
};
static const char* const dsp7_parents[] asm("dsp7_parents") = {
    "clk26m",
    "mainpll_d4_d2",
    "mainpll_d6",
    "mmpll_d6",
    "univpll_d5",
    "mmpll_d5",
    "univpll_d4",
    "mmpll_d4",
};
// clk26m is listed twice on purpose of position: field values 0 and 1 both select it. Dropping the
// repeat would move univpll_d6 from 2 to 1 and mainpll_d5_d2 from 3 to 2, and the mux would then
// report and program the wrong source.
static const char* const mfg_ref_parents[] asm("mfg_ref_parents") = {
    "clk26m",
    "clk26m",
    "univpll_d6",
    "mainpll_d5_d2",
};
// The order here is tied to `mt8192clk_reg_mfg_mux_notifier`, which sets `bypass_index` to 0.
// While the rate of mfgpll changes, the notifier moves the mux to input 0, mfg_ref_sel, and
// afterwards puts it back. With the two names swapped, the bypass would be the very PLL that is
// being changed. mfg_ref_sel is itself a mux, entry 13 of `top_mtk_muxes`, so the graphics clock
// passes through two muxes in a row when it runs from the reference.
static const char* const mfg_pll_parents[] asm("mfg_pll_parents") = {
    "mfg_ref_sel",
    "mfgpll",
};
// Shared by the six camtg muxes, ids 15 to 20, so an edit reaches all of them. The univpll_192m
// inputs divide twice, first by 13 and then by their suffix: input 3 is univpll / 52, input 1 is
// univpll / 104 and input 7 is univpll / 416.
static const char* const camtg_parents[] asm("camtg_parents") = {
    "clk26m",
    "univpll_192m_d8",
    "univpll_d6_d8",
    "univpll_192m_d4",
    "univpll_d6_d16",
    "csw_f26m_d2",
    "univpll_192m_d16",
    "univpll_192m_d32",
};
// Two names on a 1-bit field. Input 1 is univpll / 6 / 8, that is univpll / 48, and as both
// factors lack the rate-forwarding flag, a request made on uart_sel cannot change the PLL.
static const char* const uart_parents[] asm("uart_parents") = {
    "clk26m",
    "univpll_d6_d8",
};
// Inputs 1 and 2 are mainpll / 20 and mainpll / 24. Input 3 comes from msdcpll, the PLL that also
// feeds the msdc muxes, and its factor forwards rate requests, so a rate asked through this input
// can affect them.
static const char* const spi_parents[] asm("spi_parents") = {
    "clk26m",
    "mainpll_d5_d4",
    "mainpll_d6_d4",
    "msdcpll_d4",
};
// Three names in a 2-bit field, so the value 3 has no parent. msdc50_0_h_sel has flags of 0, as do
// the other three msdc muxes: a rate request may choose among the inputs but is not passed on to
// the parent.
static const char* const msdc50_0_h_parents[] asm("msdc50_0_h_parents") = {
    "clk26m",
    "mainpll_d4_d2",
    "mainpll_d6_d2",
};
// Inputs 1 and 2 take msdcpll whole and halved. Although those factors would forward a rate
// request, msdc50_0_sel has no CLK_SET_RATE_PARENT, so a request on the mux never gets as far as
// the PLL.
static const char* const msdc50_0_parents[] asm("msdc50_0_parents") = {
    "clk26m",
    "msdcpll_ck",
    "msdcpll_d2",
    "univpll_d4_d4",
    "mainpll_d6_d2",
    "univpll_d4_d2",
};
// Shared by msdc30_1_sel and msdc30_2_sel. The msdcpll input is number 4 here but number 2 in
// msdc50_0_parents, so the field values of the two lists do not match.
static const char* const msdc30_parents[] asm("msdc30_parents") = {
    "clk26m",
    "univpll_d6_d2",
    "mainpll_d6_d2",
    "mainpll_d7_d2",
    "msdcpll_d2",
};
// The divisions build up through two factors each: mainpll / 40, mainpll / 56 and mainpll / 64 for
// inputs 1 to 3. None of the inputs is an audio PLL; those enter through the aud_* and audio_h
// lists.
static const char* const audio_parents[] asm("audio_parents") = {
    "clk26m",
    "mainpll_d5_d8",
    "mainpll_d7_d8",
    "mainpll_d4_d16",
};
static const char* const aud_intbus_parents[] asm("aud_intbus_parents") = {
    "clk26m",
    "mainpll_d4_d4",
    "mainpll_d7_d4",
};
static const char* const pwrap_ulposc_parents[] asm("pwrap_ulposc_parents") = {
    "osc_d10",
    "clk26m",
    "osc_d4",
    "osc_d8",
    "osc_d16",
};
static const char* const atb_parents[] asm("atb_parents") = {
    "clk26m",
    "mainpll_d4_d2",
    "mainpll_d5_d2",
};
// For inputs 1 to 4 the field value n selects tvdpll divided by 2 to the power n, so input 3 is
// tvdpll / 8. dpi_sel and these factors forward rate requests: with input 3 selected, a wanted
// rate is asked of tvdpll times eight. The range of output rates thus comes from the PLL and the
// divider together.
static const char* const dpi_parents[] asm("dpi_parents") = {
    "clk26m",
    "tvdpll_d2",
    "tvdpll_d4",
    "tvdpll_d8",
    "tvdpll_d16",
};
static const char* const scam_parents[] asm("scam_parents") = {
    "clk26m",
    "mainpll_d5_d4",
};
// Inputs 2 to 4 derive from the fixed oscillator and give 130, 65 and 16.25 MHz. The factors
// forward rate requests, but ulposc has a constant rate, so a different output can only come from
// choosing another input.
static const char* const disp_pwm_parents[] asm("disp_pwm_parents") = {
    "clk26m",
    "univpll_d6_d4",
    "osc_d2",
    "osc_d4",
    "osc_d16",
};
// Holds the same names in the same order as ssusb_xhci_parents, yet usb_top_sel and ssusb_xhci_sel
// each point to their own array. A change to one list does not carry over to the other.
static const char* const usb_top_parents[] asm("usb_top_parents") = {
    "clk26m",
    "univpll_d5_d4",
    "univpll_d6_d4",
    "univpll_d5_d2",
};
static const char* const ssusb_xhci_parents[] asm("ssusb_xhci_parents") = {
    "clk26m",
    "univpll_d5_d4",
    "univpll_d6_d4",
    "univpll_d5_d2",
};
// Three names in a 2-bit field, so the value 3 has no parent. Inputs 1 and 2 are mainpll / 32 and
// univpll / 20.
static const char* const i2c_parents[] asm("i2c_parents") = {
    "clk26m",
    "mainpll_d4_d8",
    "univpll_d5_d4",
};
// Shared by the four seninf muxes, ids 37 to 40. The eight names fill the 3-bit fields, so a
// further input would mean widening the field in four entries.
static const char* const seninf_parents[] asm("seninf_parents") = {
    "clk26m",
    "univpll_d4_d4",
    "univpll_d6_d2",
    "univpll_d4_d2",
    "univpll_d7",
    "univpll_d6",
    "mmpll_d6",
    "univpll_d5",
};
static const char* const tl_parents[] asm("tl_parents") = {
    "clk26m",
    "univpll_192m_d2",
    "mainpll_d6_d4",
};
// Each step from input 1 to input 3 halves the clock: mainpll / 8, mainpll / 16, mainpll / 32.
static const char* const dxcc_parents[] asm("dxcc_parents") = {
    "clk26m",
    "mainpll_d4_d2",
    "mainpll_d4_d4",
    "mainpll_d4_d8",
};
// Inputs 1 to 3 come from apll1 alone, and aud_engen2_parents repeats the pattern with apll2. The
// mux and these factors forward rate requests, so asking for a rate on aud_engen1_sel can retune
// apll1, which also feeds aud_1_sel and audio_h_sel.
static const char* const aud_engen1_parents[] asm("aud_engen1_parents") = {
    "clk26m",
    "apll1_d2",
    "apll1_d4",
    "apll1_d8",
};
static const char* const aud_engen2_parents[] asm("aud_engen2_parents") = {
    "clk26m",
    "apll2_d2",
    "apll2_d4",
    "apll2_d8",
};
// Similar to aes_msdcfde_parents, but the additional mainpll_d4 at position 1 moves what follows:
// mainpll_d4_d2 is 2 here and 1 there, and univpll_d6 is 6 here and 5 there. Field values cannot
// be copied between the two muxes.
static const char* const aes_ufsfde_parents[] asm("aes_ufsfde_parents") = {
    "clk26m",
    "mainpll_d4",
    "mainpll_d4_d2",
    "mainpll_d6",
    "mainpll_d4_d4",
    "univpll_d4_d2",
    "univpll_d6",
};
// Input 6 takes msdcpll / 2. ufs_sel forwards rate requests, unlike the msdc muxes, so a request
// through this input can move the PLL that those muxes also use.
static const char* const ufs_parents[] asm("ufs_parents") = {
    "clk26m",
    "mainpll_d4_d4",
    "mainpll_d4_d8",
    "univpll_d4_d4",
    "mainpll_d6_d2",
    "mainpll_d5_d2",
    "msdcpll_d2",
};
// First stage of the audio path: aud_1_sel chooses between clk26m and the undivided apll1, and
// aud_2_sel does the same for apll2. Their outputs are the two inputs of the apll_i2s*_m_sel
// selectors.
static const char* const aud_1_parents[] asm("aud_1_parents") = {
    "clk26m",
    "apll1_ck",
};
static const char* const aud_2_parents[] asm("aud_2_parents") = {
    "clk26m",
    "apll2_ck",
};
// Input 6 is the oscillator itself at 260 MHz, without an osc_* factor in between. Input 7 is
// adsppll at its full rate, since adsppll_ck divides by 1, and a rate request through it can go up
// to that PLL.
static const char* const adsp_parents[] asm("adsp_parents") = {
    "clk26m",
    "mainpll_d6",
    "mainpll_d5_d2",
    "univpll_d4_d4",
    "univpll_d4",
    "univpll_d6",
    "ulposc",
    "adsppll_ck",
};
static const char* const dpmaif_main_parents[] asm("dpmaif_main_parents") = {
    "clk26m",
    "univpll_d4_d4",
    "mainpll_d6",
    "mainpll_d4_d2",
    "univpll_d4_d2",
};
// Sixteen names use every value of the 4-bit field, so nothing can be added without a wider field.
// vdec_parents is just as full but in another order: univpll_d6 is value 5 here and 15 there. Both
// fields share the register at 0x10-spaced offset 0xf0, so venc_sel holds 0x5 in bits 0 to 3 for
// that source where vdec_sel holds 0xf in bits 8 to 11.
static const char* const venc_parents[] asm("venc_parents") = {
    "clk26m",
    "mmpll_d7",
    "mainpll_d6",
    "univpll_d4_d2",
    "mainpll_d4_d2",
    "univpll_d6",
    "mmpll_d6",
    "mainpll_d5_d2",
    "mainpll_d6_d2",
    "mmpll_d9",
    "univpll_d4_d4",
    "mainpll_d4",
    "univpll_d4",
    "univpll_d5",
    "univpll_d5_d2",
    "mainpll_d5",
};
static const char* const vdec_parents[] asm("vdec_parents") = {
    "clk26m",
    "univpll_192m_d2",
    "univpll_d5_d4",
    "mainpll_d5",
    "mainpll_d5_d2",
    "mmpll_d6_d2",
    "univpll_d5_d2",
    "mainpll_d4_d2",
    "univpll_d4_d2",
    "univpll_d7",
    "mmpll_d7",
    "mmpll_d6",
    "univpll_d5",
    "mainpll_d4",
    "univpll_d4",
    "univpll_d6",
};
// The divisors do not rise with the index: inputs 1, 2 and 3 are univpll / 7, univpll / 12 and
// univpll / 8. Code that wants the next slower clock has to compare rates rather than step through
// the field values.
static const char* const camtm_parents[] asm("camtm_parents") = {
    "clk26m",
    "univpll_d7",
    "univpll_d6_d2",
    "univpll_d4_d2",
};
static const char* const pwm_parents[] asm("pwm_parents") = {
    "clk26m",
    "univpll_d4_d8",
};
// Inputs 2 and 3 take apll1 and apll2 directly, without passing through aud_1_sel or aud_2_sel, so
// switching those two muxes has no effect on audio_h_sel.
static const char* const audio_h_parents[] asm("audio_h_parents") = {
    "clk26m",
    "univpll_d7",
    "apll1_ck",
    "apll2_ck",
};
// Seven names in a 3-bit field. Two sources lead to about the same rates here: csw_f26m_d2 halves
// clk26m, and osc_d20 gives 260 / 20 = 13 MHz. clk32k is at position 6, while in spm_parents it is
// at 3.
static const char* const spmi_mst_parents[] asm("spmi_mst_parents") = {
    "clk26m",
    "csw_f26m_d2",
    "osc_d8",
    "osc_d10",
    "osc_d16",
    "osc_d20",
    "clk32k",
};
static const char* const aes_msdcfde_parents[] asm("aes_msdcfde_parents") = {
    "clk26m",
    "mainpll_d4_d2",
    "mainpll_d6",
    "mainpll_d4_d4",
    "univpll_d4_d2",
    "univpll_d6",
};
static const char* const sflash_parents[] asm("sflash_parents") = {
    "clk26m",
    "mainpll_d7_d8",
    "univpll_d6_d8",
    "univpll_d5_d8",
};
// Second stage of the audio path, shared by the ten apll_i2s*_m_sel selectors: 0 takes the apll1
// side and 1 the apll2 side. The full chain for one output is apll1, apll1_ck, aud_1_sel,
// apll_i2s0_m_sel, apll12_div0.
static const char* const apll_i2s_m_parents[] asm("apll_i2s_m_parents") = {
    "aud_1_sel",
    "aud_2_sel",
};

// Except for id 14, each mux owns a byte lane: its field starts at the lane's bit 0 and its gate
// is the lane's bit 7. To select mainpll_d4 (7) on mdp_sel, 0xf00 goes to 0x28, 0x700 to 0x24,
// then bit 5 to 0x4 makes it take effect. Update bits count the lanes from 0x10 onward, 31 per
// register: 0x80 shift 24 is lane 31, hence bit 0 of 0x8. Id 14 lies inside the lane of id 13 and
// uses ops without gate or update, so its gate_shift of 0 must not be treated as a gate bit.
static const mtk_mux top_mtk_muxes[] asm("top_mtk_muxes") = {
    {.id = 0, .name = "axi_sel", .parent_names = axi_parents, .flags = CLK_SET_RATE_PARENT | CLK_IS_CRITICAL, .mux_ofs = 0x10, .set_ofs = 0x14, .clr_ofs = 0x18, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 0, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 1, .name = "spm_sel", .parent_names = spm_parents, .flags = CLK_SET_RATE_PARENT | CLK_IS_CRITICAL, .mux_ofs = 0x10, .set_ofs = 0x14, .clr_ofs = 0x18, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 2, .gate_shift = 15, .upd_shift = 1, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 2, .name = "scp_sel", .parent_names = scp_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x10, .set_ofs = 0x14, .clr_ofs = 0x18, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 2, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 3, .name = "bus_aximem_sel", .parent_names = bus_aximem_parents, .flags = CLK_SET_RATE_PARENT | CLK_IS_CRITICAL, .mux_ofs = 0x10, .set_ofs = 0x14, .clr_ofs = 0x18, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 3, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 4, .name = "disp_sel", .parent_names = disp_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x20, .set_ofs = 0x24, .clr_ofs = 0x28, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 4, .gate_shift = 7, .upd_shift = 4, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 10},
    {.id = 5, .name = "mdp_sel", .parent_names = mdp_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x20, .set_ofs = 0x24, .clr_ofs = 0x28, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 4, .gate_shift = 15, .upd_shift = 5, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 11},
    {.id = 6, .name = "img1_sel", .parent_names = img_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x20, .set_ofs = 0x24, .clr_ofs = 0x28, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 4, .gate_shift = 23, .upd_shift = 6, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 12},
    {.id = 7, .name = "img2_sel", .parent_names = img_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x20, .set_ofs = 0x24, .clr_ofs = 0x28, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 4, .gate_shift = 31, .upd_shift = 7, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 12},
    {.id = 8, .name = "ipe_sel", .parent_names = ipe_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x30, .set_ofs = 0x34, .clr_ofs = 0x38, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 4, .gate_shift = 7, .upd_shift = 8, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 9},
    {.id = 9, .name = "dpe_sel", .parent_names = dpe_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x30, .set_ofs = 0x34, .clr_ofs = 0x38, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 9, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 10, .name = "cam_sel", .parent_names = cam_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x30, .set_ofs = 0x34, .clr_ofs = 0x38, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 4, .gate_shift = 23, .upd_shift = 10, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 10},
    {.id = 11, .name = "ccu_sel", .parent_names = ccu_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x30, .set_ofs = 0x34, .clr_ofs = 0x38, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 4, .gate_shift = 31, .upd_shift = 11, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 10},
    {.id = 12, .name = "dsp7_sel", .parent_names = dsp7_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x50, .set_ofs = 0x54, .clr_ofs = 0x58, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 16, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 13, .name = "mfg_ref_sel", .parent_names = mfg_ref_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x50, .set_ofs = 0x54, .clr_ofs = 0x58, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 2, .gate_shift = 23, .upd_shift = 18, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 14, .name = "mfg_pll_sel", .parent_names = mfg_pll_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x50, .set_ofs = 0x54, .clr_ofs = 0x58, .upd_ofs = 0xffffffff, .mux_shift = 18, .mux_width = 1, .gate_shift = 0, .upd_shift = -1, .ops = &mtk_mux_clr_set_upd_ops, .num_parents = 2},
    {.id = 15, .name = "camtg_sel", .parent_names = camtg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x50, .set_ofs = 0x54, .clr_ofs = 0x58, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 19, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 16, .name = "camtg2_sel", .parent_names = camtg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x60, .set_ofs = 0x64, .clr_ofs = 0x68, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 20, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 17, .name = "camtg3_sel", .parent_names = camtg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x60, .set_ofs = 0x64, .clr_ofs = 0x68, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 21, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 18, .name = "camtg4_sel", .parent_names = camtg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x60, .set_ofs = 0x64, .clr_ofs = 0x68, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 22, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 19, .name = "camtg5_sel", .parent_names = camtg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x60, .set_ofs = 0x64, .clr_ofs = 0x68, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 23, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 20, .name = "camtg6_sel", .parent_names = camtg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x70, .set_ofs = 0x74, .clr_ofs = 0x78, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 24, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 21, .name = "uart_sel", .parent_names = uart_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x70, .set_ofs = 0x74, .clr_ofs = 0x78, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 1, .gate_shift = 15, .upd_shift = 25, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 22, .name = "spi_sel", .parent_names = spi_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x70, .set_ofs = 0x74, .clr_ofs = 0x78, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 2, .gate_shift = 23, .upd_shift = 26, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 23, .name = "msdc50_0_h_sel", .parent_names = msdc50_0_h_parents, .flags = 0, .mux_ofs = 0x70, .set_ofs = 0x74, .clr_ofs = 0x78, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 2, .gate_shift = 31, .upd_shift = 27, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 24, .name = "msdc50_0_sel", .parent_names = msdc50_0_parents, .flags = 0, .mux_ofs = 0x80, .set_ofs = 0x84, .clr_ofs = 0x88, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 28, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 6},
    {.id = 25, .name = "msdc30_1_sel", .parent_names = msdc30_parents, .flags = 0, .mux_ofs = 0x80, .set_ofs = 0x84, .clr_ofs = 0x88, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 29, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 26, .name = "msdc30_2_sel", .parent_names = msdc30_parents, .flags = 0, .mux_ofs = 0x80, .set_ofs = 0x84, .clr_ofs = 0x88, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 30, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 27, .name = "audio_sel", .parent_names = audio_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x80, .set_ofs = 0x84, .clr_ofs = 0x88, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 2, .gate_shift = 31, .upd_shift = 0, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 28, .name = "aud_intbus_sel", .parent_names = aud_intbus_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x90, .set_ofs = 0x94, .clr_ofs = 0x98, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 1, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 29, .name = "pwrap_ulposc_sel", .parent_names = pwrap_ulposc_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x90, .set_ofs = 0x94, .clr_ofs = 0x98, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 2, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 30, .name = "atb_sel", .parent_names = atb_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x90, .set_ofs = 0x94, .clr_ofs = 0x98, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 2, .gate_shift = 23, .upd_shift = 3, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 31, .name = "dpi_sel", .parent_names = dpi_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xa0, .set_ofs = 0xa4, .clr_ofs = 0xa8, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 5, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 32, .name = "scam_sel", .parent_names = scam_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xa0, .set_ofs = 0xa4, .clr_ofs = 0xa8, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 1, .gate_shift = 15, .upd_shift = 6, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 33, .name = "disp_pwm_sel", .parent_names = disp_pwm_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xa0, .set_ofs = 0xa4, .clr_ofs = 0xa8, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 7, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 34, .name = "usb_top_sel", .parent_names = usb_top_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xa0, .set_ofs = 0xa4, .clr_ofs = 0xa8, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 2, .gate_shift = 31, .upd_shift = 8, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 35, .name = "ssusb_xhci_sel", .parent_names = ssusb_xhci_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xb0, .set_ofs = 0xb4, .clr_ofs = 0xb8, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 9, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 36, .name = "i2c_sel", .parent_names = i2c_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xb0, .set_ofs = 0xb4, .clr_ofs = 0xb8, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 2, .gate_shift = 15, .upd_shift = 10, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 37, .name = "seninf_sel", .parent_names = seninf_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xb0, .set_ofs = 0xb4, .clr_ofs = 0xb8, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 11, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 38, .name = "seninf1_sel", .parent_names = seninf_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xb0, .set_ofs = 0xb4, .clr_ofs = 0xb8, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 12, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 39, .name = "seninf2_sel", .parent_names = seninf_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xc0, .set_ofs = 0xc4, .clr_ofs = 0xc8, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 13, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 40, .name = "seninf3_sel", .parent_names = seninf_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xc0, .set_ofs = 0xc4, .clr_ofs = 0xc8, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 14, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 41, .name = "tl_sel", .parent_names = tl_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xc0, .set_ofs = 0xc4, .clr_ofs = 0xc8, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 2, .gate_shift = 23, .upd_shift = 15, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 42, .name = "dxcc_sel", .parent_names = dxcc_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xc0, .set_ofs = 0xc4, .clr_ofs = 0xc8, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 2, .gate_shift = 31, .upd_shift = 16, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 43, .name = "aud_engen1_sel", .parent_names = aud_engen1_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xd0, .set_ofs = 0xd4, .clr_ofs = 0xd8, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 17, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 44, .name = "aud_engen2_sel", .parent_names = aud_engen2_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xd0, .set_ofs = 0xd4, .clr_ofs = 0xd8, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 2, .gate_shift = 15, .upd_shift = 18, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 45, .name = "aes_ufsfde_sel", .parent_names = aes_ufsfde_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xd0, .set_ofs = 0xd4, .clr_ofs = 0xd8, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 19, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 46, .name = "ufs_sel", .parent_names = ufs_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xd0, .set_ofs = 0xd4, .clr_ofs = 0xd8, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 20, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 47, .name = "aud_1_sel", .parent_names = aud_1_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xe0, .set_ofs = 0xe4, .clr_ofs = 0xe8, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 1, .gate_shift = 7, .upd_shift = 21, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 48, .name = "aud_2_sel", .parent_names = aud_2_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xe0, .set_ofs = 0xe4, .clr_ofs = 0xe8, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 1, .gate_shift = 15, .upd_shift = 22, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 49, .name = "adsp_sel", .parent_names = adsp_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xe0, .set_ofs = 0xe4, .clr_ofs = 0xe8, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 23, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 50, .name = "dpmaif_main_sel", .parent_names = dpmaif_main_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xe0, .set_ofs = 0xe4, .clr_ofs = 0xe8, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 24, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 51, .name = "venc_sel", .parent_names = venc_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xf0, .set_ofs = 0xf4, .clr_ofs = 0xf8, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 4, .gate_shift = 7, .upd_shift = 25, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 16},
    {.id = 52, .name = "vdec_sel", .parent_names = vdec_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xf0, .set_ofs = 0xf4, .clr_ofs = 0xf8, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 4, .gate_shift = 15, .upd_shift = 26, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 16},
    {.id = 53, .name = "camtm_sel", .parent_names = camtm_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xf0, .set_ofs = 0xf4, .clr_ofs = 0xf8, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 2, .gate_shift = 23, .upd_shift = 27, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 54, .name = "pwm_sel", .parent_names = pwm_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xf0, .set_ofs = 0xf4, .clr_ofs = 0xf8, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 1, .gate_shift = 31, .upd_shift = 28, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 55, .name = "audio_h_sel", .parent_names = audio_h_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x100, .set_ofs = 0x104, .clr_ofs = 0x108, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 29, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 56, .name = "spmi_mst_sel", .parent_names = spmi_mst_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x100, .set_ofs = 0x104, .clr_ofs = 0x108, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 30, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 57, .name = "aes_msdcfde_sel", .parent_names = aes_msdcfde_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x100, .set_ofs = 0x104, .clr_ofs = 0x108, .upd_ofs = 0xc, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 1, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 6},
    {.id = 58, .name = "sflash_sel", .parent_names = sflash_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x110, .set_ofs = 0x114, .clr_ofs = 0x118, .upd_ofs = 0xc, .mux_shift = 8, .mux_width = 2, .gate_shift = 15, .upd_shift = 3, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
};
// The count of 59 is repeated as `num_mux_clks` and as the loop bound in
// `mt8192clk_reg_mfg_mux_notifier`, so a new mux means changing three numbers. That function also
// searches for id 14, the same value as `mfg_clk_idx`; renumbering mfg_pll_sel without both would
// attach the notifier to another mux or end in -EINVAL.
static_assert(sizeof(top_mtk_muxes) / sizeof(top_mtk_muxes[0]) == 59);

// Audio selectors (mux only) and dividers with gate; absent parts have shift -1.
static const mtk_composite top_muxes[] asm("top_muxes") = {
    {.id = 59, .name = "apll_i2s0_m_sel", .parent_names = apll_i2s_m_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 16, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 60, .name = "apll_i2s1_m_sel", .parent_names = apll_i2s_m_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 17, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 61, .name = "apll_i2s2_m_sel", .parent_names = apll_i2s_m_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 18, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 62, .name = "apll_i2s3_m_sel", .parent_names = apll_i2s_m_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 19, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 63, .name = "apll_i2s4_m_sel", .parent_names = apll_i2s_m_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 20, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 64, .name = "apll_i2s5_m_sel", .parent_names = apll_i2s_m_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 21, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 65, .name = "apll_i2s6_m_sel", .parent_names = apll_i2s_m_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 22, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 66, .name = "apll_i2s7_m_sel", .parent_names = apll_i2s_m_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 23, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 67, .name = "apll_i2s8_m_sel", .parent_names = apll_i2s_m_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 24, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 68, .name = "apll_i2s9_m_sel", .parent_names = apll_i2s_m_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 25, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 142, .name = "apll12_div0", .parent = "apll_i2s0_m_sel", .flags = 0, .divider_reg = 0x328, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 0, .divider_shift = 0, .divider_width = 8, .num_parents = 0},
    {.id = 143, .name = "apll12_div1", .parent = "apll_i2s1_m_sel", .flags = 0, .divider_reg = 0x328, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 1, .divider_shift = 8, .divider_width = 8, .num_parents = 0},
    {.id = 144, .name = "apll12_div2", .parent = "apll_i2s2_m_sel", .flags = 0, .divider_reg = 0x328, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 2, .divider_shift = 16, .divider_width = 8, .num_parents = 0},
    {.id = 145, .name = "apll12_div3", .parent = "apll_i2s3_m_sel", .flags = 0, .divider_reg = 0x328, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 3, .divider_shift = 24, .divider_width = 8, .num_parents = 0},
    {.id = 146, .name = "apll12_div4", .parent = "apll_i2s4_m_sel", .flags = 0, .divider_reg = 0x334, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 4, .divider_shift = 0, .divider_width = 8, .num_parents = 0},
    {.id = 147, .name = "apll12_divb", .parent = "apll12_div4", .flags = 0, .divider_reg = 0x334, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 5, .divider_shift = 8, .divider_width = 8, .num_parents = 0},
    {.id = 148, .name = "apll12_div5", .parent = "apll_i2s5_m_sel", .flags = 0, .divider_reg = 0x334, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 6, .divider_shift = 16, .divider_width = 8, .num_parents = 0},
    {.id = 149, .name = "apll12_div6", .parent = "apll_i2s6_m_sel", .flags = 0, .divider_reg = 0x334, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 7, .divider_shift = 24, .divider_width = 8, .num_parents = 0},
    {.id = 150, .name = "apll12_div7", .parent = "apll_i2s7_m_sel", .flags = 0, .divider_reg = 0x338, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 8, .divider_shift = 0, .divider_width = 8, .num_parents = 0},
    {.id = 151, .name = "apll12_div8", .parent = "apll_i2s8_m_sel", .flags = 0, .divider_reg = 0x338, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 9, .divider_shift = 8, .divider_width = 8, .num_parents = 0},
    {.id = 152, .name = "apll12_div9", .parent = "apll_i2s9_m_sel", .flags = 0, .divider_reg = 0x338, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 10, .divider_shift = 16, .divider_width = 8, .num_parents = 0},
};
// Ten selectors and eleven dividers make 21, matching `num_composite_clks`. Register 0x320 holds
// the selector bits 16 to 25 and the divider gates at bits 0 to 10, so unrelated clocks update the
// same word and need the common lock. The dividers take one byte each in 0x328, 0x334 and 0x338.
// apll12_divb is fed by apll12_div4, so it divides an already divided clock and stops when div4 is
// gated. It also takes gate bit 5, which is why apll12_div5 uses bit 6 and apll12_div9 bit 10.
static_assert(sizeof(top_muxes) / sizeof(top_muxes[0]) == 21);

// Status, set and clear name the same offset because these gates sit in one ordinary register with
// no separate set and clear addresses. Changing a gate therefore takes a read, a change of one bit
// and a write back, which is what ops of the no_setclr kind do. Ops that write a lone bit mask to
// a set or clear register would overwrite the neighbouring bits at 0x150.
static const mtk_gate_regs top_cg_regs asm("top_cg_regs") = {
    .sta_ofs = 0x150,
    .clr_ofs = 0x150,
    .set_ofs = 0x150,
};

// Two gates on clk26m that pass its rate unchanged, at bits 24 and 25 of the register above. The
// _inv ops mean that a set bit lets the clock run and a cleared bit stops it, so plain no_setclr
// ops would turn the clocks off on enable. Both entries point to the one `top_cg_regs`, so a
// changed offset there moves both.
static const mtk_gate top_clks[] asm("top_clks") = {
    {.id = 153, .name = "ssusb_top_ref", .parent_name = "clk26m", .regs = &top_cg_regs, .shift = 24, .ops = &mtk_clk_gate_ops_no_setclr_inv},
    {.id = 154, .name = "ssusb_phy_ref", .parent_name = "clk26m", .regs = &top_cg_regs, .shift = 25, .ops = &mtk_clk_gate_ops_no_setclr_inv},
};
// Matches `num_clks` in `topck_desc`. These gates hold the highest ids in the header, 153 and 154,
// so a clock appended to the id space starts at 155.
static_assert(sizeof(top_clks) / sizeof(top_clks[0]) == 2);

}  // extern "C"
