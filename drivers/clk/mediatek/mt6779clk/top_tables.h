/*
 * Describes the clock tree between the PLLs and the peripherals, which mt6779clk_top_probe
 * registers as a fixed clock, dividers, gate-muxes, audio selectors and audio dividers, in that
 * order. A signal typically runs from a PLL through one or two fixed dividers into a mux that a
 * peripheral consumes; audio goes on through a second selector and a programmable divider. Stages
 * find each other by name, while consumers find them by id in one shared array. The position of a
 * name in a parent list is the value written to the mux field, so lists must not be sorted,
 * shortened or deduplicated.
 */
#pragma once
// MT6779 top clock generator: 1 fixed clock, 82 fixed factors, 54
// gate-muxes and 13 audio composites in a provider of 153 slots (0, 11 and
// 42 empty).
#include "include/tavro/clk.h"

extern "C" {

// Reports 26 MHz whatever its parent's rate is, because a fixed clock returns the number stored
// here. The oscillator gates of the PLL block name it as parent, so they stay orphans until this
// table is registered.
static const mtk_fixed_clk top_fixed_clks[] asm("top_fixed_clks") = {
    {.id = 113, .name = "f_f26m_ck", .parent = "clk26m", .rate = 26000000},
};
// Keeps the table in step with the literal 1 passed by the probe.
static_assert(sizeof(top_fixed_clks) / sizeof(top_fixed_clks[0]) == 1);

// Each output is parent times mult over div, and chained entries multiply their divisors:
// mainpll_d2_d16 is mainpll / 32. univpll is already half of univ2pll, so with univ2pll at 2496
// MHz univpll_d3_d2 gives 2496 / 2 / 3 / 2 = 208 MHz, while univpll_192m_ck divides univ2pll
// directly by 13 and gives 192 MHz. CLK_SET_RATE_PARENT passes a rate request upward, so setting
// one divider can retune a PLL and move its sibling outputs too. The roots clk26m, osc, osc2 and
// fmem are not created by this table.
static const mtk_fixed_factor top_divs[] asm("top_divs") = {
    {.id = 114, .name = "clk13m", .parent_name = "clk26m", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 96, .name = "csw_f26m_ck_d2", .parent_name = "clk26m", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 43, .name = "mainpll_ck", .parent_name = "mainpll", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 44, .name = "mainpll_d2", .parent_name = "mainpll_ck", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 48, .name = "mainpll_d2_d2", .parent_name = "mainpll_d2", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 49, .name = "mainpll_d2_d4", .parent_name = "mainpll_d2", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 50, .name = "mainpll_d2_d8", .parent_name = "mainpll_d2", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 51, .name = "mainpll_d2_d16", .parent_name = "mainpll_d2", .mult = 1, .div = 16, .flags = CLK_SET_RATE_PARENT},
    {.id = 45, .name = "mainpll_d3", .parent_name = "mainpll", .mult = 1, .div = 3, .flags = CLK_SET_RATE_PARENT},
    {.id = 52, .name = "mainpll_d3_d2", .parent_name = "mainpll_d3", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 53, .name = "mainpll_d3_d4", .parent_name = "mainpll_d3", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 54, .name = "mainpll_d3_d8", .parent_name = "mainpll_d3", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 46, .name = "mainpll_d5", .parent_name = "mainpll", .mult = 1, .div = 5, .flags = CLK_SET_RATE_PARENT},
    {.id = 55, .name = "mainpll_d5_d2", .parent_name = "mainpll_d5", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 56, .name = "mainpll_d5_d4", .parent_name = "mainpll_d5", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 47, .name = "mainpll_d7", .parent_name = "mainpll", .mult = 1, .div = 7, .flags = CLK_SET_RATE_PARENT},
    {.id = 57, .name = "mainpll_d7_d2", .parent_name = "mainpll_d7", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 58, .name = "mainpll_d7_d4", .parent_name = "mainpll_d7", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 59, .name = "univpll", .parent_name = "univ2pll", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 60, .name = "univpll_d2", .parent_name = "univpll", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 64, .name = "univpll_d2_d2", .parent_name = "univpll_d2", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 65, .name = "univpll_d2_d4", .parent_name = "univpll_d2", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 66, .name = "univpll_d2_d8", .parent_name = "univpll_d2", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 61, .name = "univpll_d3", .parent_name = "univpll", .mult = 1, .div = 3, .flags = CLK_SET_RATE_PARENT},
    {.id = 67, .name = "univpll_d3_d2", .parent_name = "univpll_d3", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 68, .name = "univpll_d3_d4", .parent_name = "univpll_d3", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 69, .name = "univpll_d3_d8", .parent_name = "univpll_d3", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 152, .name = "univpll_d3_d16", .parent_name = "univpll_d3", .mult = 1, .div = 16, .flags = CLK_SET_RATE_PARENT},
    {.id = 62, .name = "univpll_d5", .parent_name = "univpll", .mult = 1, .div = 5, .flags = CLK_SET_RATE_PARENT},
    {.id = 70, .name = "univpll_d5_d2", .parent_name = "univpll_d5", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 71, .name = "univpll_d5_d4", .parent_name = "univpll_d5", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 72, .name = "univpll_d5_d8", .parent_name = "univpll_d5", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 63, .name = "univpll_d7", .parent_name = "univpll", .mult = 1, .div = 7, .flags = CLK_SET_RATE_PARENT},
    {.id = 98, .name = "univpll_192m_ck", .parent_name = "univ2pll", .mult = 1, .div = 13, .flags = CLK_SET_RATE_PARENT},
    {.id = 99, .name = "univpll_192m_d2", .parent_name = "univpll_192m_ck", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 100, .name = "univpll_192m_d4", .parent_name = "univpll_192m_ck", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 101, .name = "univpll_192m_d8", .parent_name = "univpll_192m_ck", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 102, .name = "univpll_192m_d16", .parent_name = "univpll_192m_ck", .mult = 1, .div = 16, .flags = CLK_SET_RATE_PARENT},
    {.id = 103, .name = "univpll_192m_d32", .parent_name = "univpll_192m_ck", .mult = 1, .div = 32, .flags = CLK_SET_RATE_PARENT},
    {.id = 73, .name = "apll1_ck", .parent_name = "apll1", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 74, .name = "apll1_d2", .parent_name = "apll1", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 75, .name = "apll1_d4", .parent_name = "apll1", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 76, .name = "apll1_d8", .parent_name = "apll1", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 77, .name = "apll2_ck", .parent_name = "apll2", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 78, .name = "apll2_d2", .parent_name = "apll2", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 79, .name = "apll2_d4", .parent_name = "apll2", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 80, .name = "apll2_d8", .parent_name = "apll2", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 81, .name = "tvdpll_ck", .parent_name = "tvdpll", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 82, .name = "tvdpll_d2", .parent_name = "tvdpll_ck", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 83, .name = "tvdpll_d4", .parent_name = "tvdpll", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 84, .name = "tvdpll_d8", .parent_name = "tvdpll", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 85, .name = "tvdpll_d16", .parent_name = "tvdpll", .mult = 1, .div = 16, .flags = CLK_SET_RATE_PARENT},
    {.id = 104, .name = "mmpll_ck", .parent_name = "mmpll", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 105, .name = "mmpll_d4", .parent_name = "mmpll", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 106, .name = "mmpll_d4_d2", .parent_name = "mmpll_d4", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 107, .name = "mmpll_d4_d4", .parent_name = "mmpll_d4", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 108, .name = "mmpll_d5", .parent_name = "mmpll", .mult = 1, .div = 5, .flags = CLK_SET_RATE_PARENT},
    {.id = 109, .name = "mmpll_d5_d2", .parent_name = "mmpll_d5", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 110, .name = "mmpll_d5_d4", .parent_name = "mmpll_d5", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 111, .name = "mmpll_d6", .parent_name = "mmpll", .mult = 1, .div = 6, .flags = CLK_SET_RATE_PARENT},
    {.id = 112, .name = "mmpll_d7", .parent_name = "mmpll", .mult = 1, .div = 7, .flags = CLK_SET_RATE_PARENT},
    {.id = 97, .name = "mfgpll_ck", .parent_name = "mfgpll", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 121, .name = "adsppll_ck", .parent_name = "adsppll", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 148, .name = "adsppll_d4", .parent_name = "adsppll", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 149, .name = "adsppll_d5", .parent_name = "adsppll", .mult = 1, .div = 5, .flags = CLK_SET_RATE_PARENT},
    {.id = 150, .name = "adsppll_d6", .parent_name = "adsppll", .mult = 1, .div = 6, .flags = CLK_SET_RATE_PARENT},
    {.id = 86, .name = "msdcpll_ck", .parent_name = "msdcpll", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 87, .name = "msdcpll_d2", .parent_name = "msdcpll", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 88, .name = "msdcpll_d4", .parent_name = "msdcpll", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 89, .name = "msdcpll_d8", .parent_name = "msdcpll", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 90, .name = "msdcpll_d16", .parent_name = "msdcpll", .mult = 1, .div = 16, .flags = CLK_SET_RATE_PARENT},
    {.id = 91, .name = "ad_osc_ck", .parent_name = "osc", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 92, .name = "osc_d2", .parent_name = "osc", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 93, .name = "osc_d4", .parent_name = "osc", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 94, .name = "osc_d8", .parent_name = "osc", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 151, .name = "osc_d10", .parent_name = "osc", .mult = 1, .div = 10, .flags = CLK_SET_RATE_PARENT},
    {.id = 95, .name = "osc_d16", .parent_name = "osc", .mult = 1, .div = 16, .flags = CLK_SET_RATE_PARENT},
    {.id = 144, .name = "ad_osc2_ck", .parent_name = "osc2", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 145, .name = "osc2_d2", .parent_name = "osc2", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 146, .name = "osc2_d3", .parent_name = "osc2", .mult = 1, .div = 3, .flags = CLK_SET_RATE_PARENT},
    {.id = 143, .name = "tvdpll_mainpll_d2_ck", .parent_name = "tvdpll", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
    {.id = 147, .name = "fmem_466m_ck", .parent_name = "fmem", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
};
// The probe registers exactly 82 factors. Ids here are not in table order, so check a new id
// against the other top tables before raising this count.
static_assert(sizeof(top_divs) / sizeof(top_divs[0]) == 82);

// Selector values for bits 1:0 of register 0x20. Value 1 gives mainpll / 8 and value 2 the
// slightly faster mainpll / 7, so a higher value does not mean a lower rate.
static const char* const axi_parents[] asm("axi_parents") = {
    "clk26m",
    "mainpll_d2_d4",
    "mainpll_d7",
    "osc_d4",
};
// Six names in a 3-bit field, which leaves values 6 and 7 without a parent. The last two are
// mainpll / 4 and mainpll / 6.
static const char* const mm_parents[] asm("mm_parents") = {
    "clk26m",
    "tvdpll_mainpll_d2_ck",
    "mmpll_d7",
    "mmpll_d5_d2",
    "mainpll_d2_d2",
    "mainpll_d3_d2",
};
// Fills its 3-bit field completely. Values 5 to 7 take osc2 whole, halved and divided by three,
// which keeps this clock independent of the PLLs; value 1 is univ2pll / 32, or 78 MHz when
// univ2pll runs at 2496 MHz.
static const char* const scp_parents[] asm("scp_parents") = {
    "clk26m",
    "univpll_d2_d8",
    "mainpll_d2_d4",
    "mainpll_d3",
    "univpll_d3",
    "ad_osc2_ck",
    "osc2_d2",
    "osc2_d3",
};
// Values 1 and 2 both select mainpll_d2. The repeated name holds a place: removing it would move
// univpll_d3 from 3 to 2 and shift the later sources with it, so the hardware would switch to
// something other than what the clock core believes.
static const char* const img_parents[] asm("img_parents") = {
    "clk26m",
    "mainpll_d2",
    "mainpll_d2",
    "univpll_d3",
    "mainpll_d3",
    "mmpll_d5_d2",
    "tvdpll_mainpll_d2_ck",
    "mainpll_d5",
};
// Close to the img list but not interchangeable with it: value 2 is mmpll_d7 and value 6 is
// mainpll_d2_d2 here. The other six positions agree.
static const char* const ipe_parents[] asm("ipe_parents") = {
    "clk26m",
    "mainpll_d2",
    "mmpll_d7",
    "univpll_d3",
    "mainpll_d3",
    "mmpll_d5_d2",
    "mainpll_d2_d2",
    "mainpll_d5",
};
// Same order as the ipe list, kept as a separate array for its own mux. The two fields sit in
// neighbouring bytes of register 0x30, ipe at bits 10:8 and dpe at bits 18:16.
static const char* const dpe_parents[] asm("dpe_parents") = {
    "clk26m",
    "mainpll_d2",
    "mmpll_d7",
    "univpll_d3",
    "mainpll_d3",
    "mmpll_d5_d2",
    "mainpll_d2_d2",
    "mainpll_d5",
};
// Ten sources need a 4-bit field, which leaves values 10 to 15 unnamed. The last entry,
// univpll_d3_d2, is half of the univpll_d3 at value 5.
static const char* const cam_parents[] asm("cam_parents") = {
    "clk26m",
    "mainpll_d2",
    "mmpll_d6",
    "mainpll_d3",
    "mmpll_d7",
    "univpll_d3",
    "mmpll_d5_d2",
    "adsppll_d5",
    "tvdpll_mainpll_d2_ck",
    "univpll_d3_d2",
};
// Matches the cam list up to value 6, then diverges: 7 is mainpll_d2_d2 and adsppll_d5 moves to 8.
// Value 9 is univpll_d3_d2 in both, so a selector value copied from one mux to the other is right
// only for some sources.
static const char* const ccu_parents[] asm("ccu_parents") = {
    "clk26m",
    "mainpll_d2",
    "mmpll_d6",
    "mainpll_d3",
    "mmpll_d7",
    "univpll_d3",
    "mmpll_d5_d2",
    "mainpll_d2_d2",
    "adsppll_d5",
    "univpll_d3_d2",
};
// All sixteen values of the 4-bit field are named, so there is no spare slot for another source.
// tvdpll_ck at value 12 is the undivided PLL, which makes this mux sensitive to rate changes
// requested for display clocks that share tvdpll.
static const char* const dsp_parents[] asm("dsp_parents") = {
    "clk26m",
    "univpll_d3_d8",
    "univpll_d3_d4",
    "mainpll_d2_d4",
    "univpll_d3_d2",
    "mainpll_d2_d2",
    "univpll_d2_d2",
    "mainpll_d3",
    "univpll_d3",
    "mmpll_d7",
    "mmpll_d6",
    "adsppll_d5",
    "tvdpll_ck",
    "tvdpll_mainpll_d2_ck",
    "univpll_d2",
    "adsppll_d4",
};
// Position for position the same as the dsp list. The mux has its own field at bits 19:16 of
// register 0x40, so the two can run from different sources at the same time.
static const char* const dsp1_parents[] asm("dsp1_parents") = {
    "clk26m",
    "univpll_d3_d8",
    "univpll_d3_d4",
    "mainpll_d2_d4",
    "univpll_d3_d2",
    "mainpll_d2_d2",
    "univpll_d2_d2",
    "mainpll_d3",
    "univpll_d3",
    "mmpll_d7",
    "mmpll_d6",
    "adsppll_d5",
    "tvdpll_ck",
    "tvdpll_mainpll_d2_ck",
    "univpll_d2",
    "adsppll_d4",
};
// Repeats the dsp order for the field at bits 27:24 of register 0x40. With CLK_SET_RATE_PARENT on
// the mux, a rate request made here can also retune a PLL that the other dsp muxes are using.
static const char* const dsp2_parents[] asm("dsp2_parents") = {
    "clk26m",
    "univpll_d3_d8",
    "univpll_d3_d4",
    "mainpll_d2_d4",
    "univpll_d3_d2",
    "mainpll_d2_d2",
    "univpll_d2_d2",
    "mainpll_d3",
    "univpll_d3",
    "mmpll_d7",
    "mmpll_d6",
    "adsppll_d5",
    "tvdpll_ck",
    "tvdpll_mainpll_d2_ck",
    "univpll_d2",
    "adsppll_d4",
};
// Again the dsp order, but the field lives in register 0x50 at bits 11:8, next to dsp3, whose
// order is different.
static const char* const ipu_if_parents[] asm("ipu_if_parents") = {
    "clk26m",
    "univpll_d3_d8",
    "univpll_d3_d4",
    "mainpll_d2_d4",
    "univpll_d3_d2",
    "mainpll_d2_d2",
    "univpll_d2_d2",
    "mainpll_d3",
    "univpll_d3",
    "mmpll_d7",
    "mmpll_d6",
    "adsppll_d5",
    "tvdpll_ck",
    "tvdpll_mainpll_d2_ck",
    "univpll_d2",
    "adsppll_d4",
};
// Not the dsp order. univpll_d3_d4 is absent, so later names move down by one: mainpll_d3 is 7 for
// dsp but 6 here. mainpll_d2 takes the place of adsppll_d5 at value 10, and value 15 is mmpll_d4,
// which the other dsp lists do not offer.
static const char* const dsp3_parents[] asm("dsp3_parents") = {
    "clk26m",
    "univpll_d3_d8",
    "mainpll_d2_d4",
    "univpll_d3_d2",
    "mainpll_d2_d2",
    "univpll_d2_d2",
    "mainpll_d3",
    "univpll_d3",
    "mmpll_d7",
    "mmpll_d6",
    "mainpll_d2",
    "tvdpll_ck",
    "tvdpll_mainpll_d2_ck",
    "univpll_d2",
    "adsppll_d4",
    "mmpll_d4",
};
// Value 1 is the path to a tunable rate: a request on mfg_sel passes through mfgpll_ck, which
// divides by 1, and reaches mfgpll itself. The other three sources do not depend on mfgpll, so
// they keep running while it is stopped or being changed.
static const char* const mfg_parents[] asm("mfg_parents") = {
    "clk26m",
    "mfgpll_ck",
    "univpll_d3",
    "mainpll_d5",
};
// The three univpll entries are univ2pll / 12, / 24 and / 48. At 2496 MHz that is 208, 104 and 52
// MHz, so each higher value from 1 on halves the rate.
static const char* const f52m_mfg_parents[] asm("f52m_mfg_parents") = {
    "clk26m",
    "univpll_d3_d2",
    "univpll_d3_d4",
    "univpll_d3_d8",
};
// With univ2pll at 2496 MHz and clk26m at 26 MHz, values 0 to 7 give 26, 24, 52, 48, 26, 13, 12
// and 6 MHz. Values 0 and 4 match in rate but not in source: the first is the oscillator, the
// second needs univ2pll running.
static const char* const camtg_parents[] asm("camtg_parents") = {
    "clk26m",
    "univpll_192m_d8",
    "univpll_d3_d8",
    "univpll_192m_d4",
    "univpll_d3_d16",
    "csw_f26m_ck_d2",
    "univpll_192m_d16",
    "univpll_192m_d32",
};
// Same order as camtg, so a selector value means the same rate for both. Its field is bits 10:8 of
// register 0x60, one byte above camtg.
static const char* const camtg2_parents[] asm("camtg2_parents") = {
    "clk26m",
    "univpll_192m_d8",
    "univpll_d3_d8",
    "univpll_192m_d4",
    "univpll_d3_d16",
    "csw_f26m_ck_d2",
    "univpll_192m_d16",
    "univpll_192m_d32",
};
// Third copy of the camtg order, for bits 18:16 of register 0x60. A change to the order must
// follow the hardware field of this mux, not merely the sibling lists.
static const char* const camtg3_parents[] asm("camtg3_parents") = {
    "clk26m",
    "univpll_192m_d8",
    "univpll_d3_d8",
    "univpll_192m_d4",
    "univpll_d3_d16",
    "csw_f26m_ck_d2",
    "univpll_192m_d16",
    "univpll_192m_d32",
};
// Uses the last byte of register 0x60, with the selector at bits 26:24 and the gate at bit 31.
// Order and resulting rates are those of camtg.
static const char* const camtg4_parents[] asm("camtg4_parents") = {
    "clk26m",
    "univpll_192m_d8",
    "univpll_d3_d8",
    "univpll_192m_d4",
    "univpll_d3_d16",
    "csw_f26m_ck_d2",
    "univpll_192m_d16",
    "univpll_192m_d32",
};
// Shares the camtg order but not its register: this selector is at bits 26:24 of 0xf0 and is
// latched through 0x8 instead of 0x4.
static const char* const camtg5_parents[] asm("camtg5_parents") = {
    "clk26m",
    "univpll_192m_d8",
    "univpll_d3_d8",
    "univpll_192m_d4",
    "univpll_d3_d16",
    "csw_f26m_ck_d2",
    "univpll_192m_d16",
    "univpll_192m_d32",
};
// A single bit chooses between the oscillator and univ2pll / 48, which is 52 MHz at 2496 MHz,
// exactly twice a 26 MHz clk26m.
static const char* const uart_parents[] asm("uart_parents") = {
    "clk26m",
    "univpll_d3_d8",
};
// Values 1 and 2 are mainpll / 10 and mainpll / 12. Value 3 comes from msdcpll, so choosing it
// ties this clock to the PLL that the storage muxes also use.
static const char* const spi_parents[] asm("spi_parents") = {
    "clk26m",
    "mainpll_d5_d2",
    "mainpll_d3_d4",
    "msdcpll_d4",
};
// Three names in a 2-bit field, so value 3 has no parent. The mux carries no CLK_SET_RATE_PARENT:
// a rate request picks among mainpll / 4, mainpll / 6 and the oscillator at their present rates
// and does not retune mainpll.
static const char* const msdc50_hclk_parents[] asm("msdc50_hclk_parents") = {
    "clk26m",
    "mainpll_d2_d2",
    "mainpll_d3_d2",
};
// Values 1 and 2 are msdcpll undivided and halved. Because the mux has flags 0, asking it for a
// rate chooses one of these six as they currently run; to change msdcpll itself, a caller must set
// the rate on that PLL or one of its dividers.
static const char* const msdc50_0_parents[] asm("msdc50_0_parents") = {
    "clk26m",
    "msdcpll_ck",
    "msdcpll_d2",
    "univpll_d2_d4",
    "mainpll_d3_d2",
    "univpll_d2_d2",
};
// msdcpll_d2 is value 4 here but value 2 in the msdc50_0 list, so selector values cannot be
// carried over between the storage muxes. Values 5 to 7 of the 3-bit field are unnamed.
static const char* const msdc30_1_parents[] asm("msdc30_1_parents") = {
    "clk26m",
    "univpll_d3_d2",
    "mainpll_d3_d2",
    "mainpll_d7",
    "msdcpll_d2",
};
// Apart from the oscillator, the sources are mainpll / 20, / 28 and / 32, so the rate falls as the
// value rises. None of them follows the audio PLLs.
static const char* const audio_parents[] asm("audio_parents") = {
    "clk26m",
    "mainpll_d5_d4",
    "mainpll_d7_d4",
    "mainpll_d2_d16",
};
// Offers mainpll / 8 and mainpll / 14 beside the oscillator. The field is 2 bits wide and value 3
// names nothing.
static const char* const aud_intbus_parents[] asm("aud_intbus_parents") = {
    "clk26m",
    "mainpll_d2_d4",
    "mainpll_d7_d2",
};
// Unlike the other gate-mux lists, value 0 is not clk26m but osc_d10, and the oscillator is value
// 1. A cleared selector field therefore means osc / 10; putting clk26m first for uniformity would
// swap the two sources.
static const char* const fpwrap_ulposc_parents[] asm("fpwrap_ulposc_parents") = {
    "osc_d10",
    "clk26m",
    "osc_d4",
    "osc_d8",
    "osc_d16",
};
// Values 1 and 2 are mainpll / 4 and mainpll / 5. Value 3 of the 2-bit field is unnamed.
static const char* const atb_parents[] asm("atb_parents") = {
    "clk26m",
    "mainpll_d2_d2",
    "mainpll_d5",
};
// The mux is critical, so whichever source is selected is kept running along with it. Values 1 and
// 3 are univ2pll / 16 and / 8, which is 156 and 312 MHz at 2496 MHz, with mainpll / 4 between them
// at value 2.
static const char* const sspm_parents[] asm("sspm_parents") = {
    "clk26m",
    "univpll_d2_d4",
    "mainpll_d2_d2",
    "univpll_d2_d2",
    "mainpll_d3",
};
// From value 1 on, value n selects tvdpll / 2^n, so 3 means tvdpll / 8. Rate requests go up to
// tvdpll, which lets a wanted rate be reached by a choice of divider plus a PLL setting.
static const char* const dpi0_parents[] asm("dpi0_parents") = {
    "clk26m",
    "tvdpll_d2",
    "tvdpll_d4",
    "tvdpll_d8",
    "tvdpll_d16",
};
// One selector bit: 0 for the oscillator, 1 for mainpll / 10 by way of mainpll_d5.
static const char* const scam_parents[] asm("scam_parents") = {
    "clk26m",
    "mainpll_d5_d2",
};
// Values 2 to 4 are osc / 2, / 4 and / 16, with no / 8 step between the last two. Only value 1
// needs a PLL; it gives univ2pll / 24, or 104 MHz at 2496 MHz.
static const char* const disppwm_parents[] asm("disppwm_parents") = {
    "clk26m",
    "univpll_d3_d4",
    "osc_d2",
    "osc_d4",
    "osc_d16",
};
// At a univ2pll rate of 2496 MHz, values 1 to 3 give 62.4, 104 and 124.8 MHz. The divisors from
// univ2pll are 40, 24 and 20, so the rate rises with the value.
static const char* const usb_top_parents[] asm("usb_top_parents") = {
    "clk26m",
    "univpll_d5_d4",
    "univpll_d3_d4",
    "univpll_d5_d2",
};
// Same sources and order as usb_top, with a separate field at bits 17:16 of register 0xa0, so the
// two clocks are chosen and gated independently.
static const char* const ssusb_top_xhci_parents[] asm("ssusb_top_xhci_parents") = {
    "clk26m",
    "univpll_d5_d4",
    "univpll_d3_d4",
    "univpll_d5_d2",
};
// Belongs to a critical mux, so its chosen source is held on as well. Value 1 is osc / 8, value 2
// is mainpll / 16, and value 3 of the field has no parent.
static const char* const spm_parents[] asm("spm_parents") = {
    "clk26m",
    "osc_d8",
    "mainpll_d2_d8",
};
// Value 1 is mainpll / 16 and value 2 is univ2pll / 20, or 124.8 MHz at 2496 MHz. The third name
// ends the list, leaving value 3 of the 2-bit field unused.
static const char* const i2c_parents[] asm("i2c_parents") = {
    "clk26m",
    "mainpll_d2_d8",
    "univpll_d5_d2",
};
static const char* const seninf_parents[] asm("seninf_parents") = {
    "clk26m",
    "univpll_d7",
    "univpll_d3_d2",
    "univpll_d2_d2",
    "mainpll_d3",
    "mmpll_d4_d2",
    "mmpll_d7",
    "mmpll_d6",
};
static const char* const seninf1_parents[] asm("seninf1_parents") = {
    "clk26m",
    "univpll_d7",
    "univpll_d3_d2",
    "univpll_d2_d2",
    "mainpll_d3",
    "mmpll_d4_d2",
    "mmpll_d7",
    "mmpll_d6",
};
static const char* const seninf2_parents[] asm("seninf2_parents") = {
    "clk26m",
    "univpll_d7",
    "univpll_d3_d2",
    "univpll_d2_d2",
    "mainpll_d3",
    "mmpll_d4_d2",
    "mmpll_d7",
    "mmpll_d6",
};
// Values 1 to 3 are mainpll / 4, / 8 and / 16, reached through mainpll_d2, so each step halves the
// rate.
static const char* const dxcc_parents[] asm("dxcc_parents") = {
    "clk26m",
    "mainpll_d2_d2",
    "mainpll_d2_d4",
    "mainpll_d2_d8",
};
// Used by the mux named aud_eng1_sel; the array and the clock are spelled differently, so search
// for both. Value n from 1 to 3 gives apll1 / 2^n. There is no undivided apll1 here; that is
// offered by aud_1_sel.
static const char* const aud_engen1_parents[] asm("aud_engen1_parents") = {
    "clk26m",
    "apll1_d2",
    "apll1_d4",
    "apll1_d8",
};
// Counterpart for aud_eng2_sel, built on apll2. Keeping the two lists on separate PLLs lets one
// engine clock be retuned without moving the other.
static const char* const aud_engen2_parents[] asm("aud_engen2_parents") = {
    "clk26m",
    "apll2_d2",
    "apll2_d4",
    "apll2_d8",
};
// The mainpll divisors at values 1 to 4 are 2, 4, 3 and 8, so this order is not by rate. Values 6
// and 7 of the 3-bit field have no source.
static const char* const faes_ufsfde_parents[] asm("faes_ufsfde_parents") = {
    "clk26m",
    "mainpll_d2",
    "mainpll_d2_d2",
    "mainpll_d3",
    "mainpll_d2_d4",
    "univpll_d3",
};
// After the oscillator come mainpll / 8, / 16 and / 32. Since these share mainpll with many other
// clocks, a rate request that travels up from here is felt well beyond this mux.
static const char* const fufs_parents[] asm("fufs_parents") = {
    "clk26m",
    "mainpll_d2_d4",
    "mainpll_d2_d8",
    "mainpll_d2_d16",
};
// First half of the audio path: the selected clock appears as aud_1_sel, which the I2S selectors
// below name as their value 0. A rate request passes through apll1_ck, a division by 1, to apll1.
static const char* const aud_1_parents[] asm("aud_1_parents") = {
    "clk26m",
    "apll1_ck",
};
// The apll2 twin, seen by the I2S selectors as value 1. Having one family on each PLL allows
// streams to use two unrelated base rates at once.
static const char* const aud_2_parents[] asm("aud_2_parents") = {
    "clk26m",
    "apll2_ck",
};
// Seven names, so value 7 of the 3-bit field is unused. Values 5 and 6 come from adsppll at / 4
// and / 6; there is no / 5 here, although the cam and dsp lists do use adsppll_d5.
static const char* const adsp_parents[] asm("adsp_parents") = {
    "clk26m",
    "mainpll_d3",
    "univpll_d2_d4",
    "univpll_d2",
    "mmpll_d4",
    "adsppll_d4",
    "adsppll_d6",
};
// Mixes both main PLLs: values 1, 4 and 5 are univ2pll / 16, / 8 and / 6, while 2 and 3 are
// mainpll / 3 and / 4. Values 6 and 7 are unnamed.
static const char* const dpmaif_parents[] asm("dpmaif_parents") = {
    "clk26m",
    "univpll_d2_d4",
    "mainpll_d3",
    "mainpll_d2_d2",
    "univpll_d2_d2",
    "univpll_d3",
};
// Thirteen sources in a 4-bit field, so values 13 to 15 are unused. The last one, univpll_192m_d2,
// is univ2pll / 26, or 96 MHz at 2496 MHz.
static const char* const venc_parents[] asm("venc_parents") = {
    "clk26m",
    "mmpll_d7",
    "mainpll_d3",
    "univpll_d2_d2",
    "mainpll_d2_d2",
    "univpll_d3",
    "mmpll_d6",
    "mainpll_d5",
    "mainpll_d3_d2",
    "mmpll_d4_d2",
    "univpll_d2_d4",
    "mmpll_d5",
    "univpll_192m_d2",
};
// Eleven sources, in an order unlike venc: univpll_192m_d2 is value 10 here and 12 there. Values
// 11 to 15 name nothing.
static const char* const vdec_parents[] asm("vdec_parents") = {
    "clk26m",
    "univpll_d2_d4",
    "mainpll_d3",
    "univpll_d2_d2",
    "mainpll_d2_d2",
    "univpll_d3",
    "univpll_d5",
    "univpll_d5_d2",
    "mainpll_d2",
    "univpll_d2",
    "univpll_192m_d2",
};
// Values 1 to 3 are univ2pll / 14, / 12 and / 8. At 2496 MHz they come to about 178, 208 and 312
// MHz, rising with the value.
static const char* const camtm_parents[] asm("camtm_parents") = {
    "clk26m",
    "univpll_d7",
    "univpll_d3_d2",
    "univpll_d2_d2",
};
// One bit selects the oscillator or univ2pll / 32, which is 78 MHz at 2496 MHz, three times a 26
// MHz oscillator.
static const char* const pwm_parents[] asm("pwm_parents") = {
    "clk26m",
    "univpll_d2_d8",
};
// Values 2 and 3 give both audio PLLs undivided, so this mux can follow either audio rate family.
// Value 1 is univ2pll / 14, which does not depend on them.
static const char* const audio_h_parents[] asm("audio_h_parents") = {
    "clk26m",
    "univpll_d7",
    "apll1_ck",
    "apll2_ck",
};
// The parents are gate-muxes, not PLL outputs, which is why this stage is registered after them.
// Bit 8 of register 0x320 picks the family, and the result feeds apll12_div0.
static const char* const i2s0_m_ck_parents[] asm("i2s0_m_ck_parents") = {
    "aud_1_sel",
    "aud_2_sel",
};
// Bit 9 of register 0x320 makes the choice, so this stream can use the other audio PLL than its
// neighbour. Its divider is apll12_div1.
static const char* const i2s1_m_ck_parents[] asm("i2s1_m_ck_parents") = {
    "aud_1_sel",
    "aud_2_sel",
};
// Selected by bit 10 of register 0x320 and divided by apll12_div2. The two names must match the
// mux names in top_muxes exactly.
static const char* const i2s2_m_ck_parents[] asm("i2s2_m_ck_parents") = {
    "aud_1_sel",
    "aud_2_sel",
};
// Selected by bit 11 of register 0x320; the output goes to apll12_div3.
static const char* const i2s3_m_ck_parents[] asm("i2s3_m_ck_parents") = {
    "aud_1_sel",
    "aud_2_sel",
};
// Selected by bit 12 of register 0x320. This output feeds two dividers in series, apll12_div4 and
// then apll12_divb, so switching it moves both.
static const char* const i2s4_m_ck_parents[] asm("i2s4_m_ck_parents") = {
    "aud_1_sel",
    "aud_2_sel",
};
// The odd one out: its select bit is bit 20 of register 0x328, a register it shares with its own
// gate and divider.
static const char* const i2s5_m_ck_parents[] asm("i2s5_m_ck_parents") = {
    "aud_1_sel",
    "aud_2_sel",
};

// A config register holds up to four muxes, one per byte, with the gate at the byte's top bit.
// Switching clears the field through clr_ofs, sets it through set_ofs, then writes the upd_shift
// bit so the hardware takes the value. For cam_sel at value 9 that is 0x0f000000 to 0x38,
// 0x09000000 to 0x34 and 0x80 to 0x4. A set gate bit stops the clock. num_parents is typed by hand
// because the pointer loses the array length, so change it together with its list. axi, sspm and
// spm are critical and stay on without users.
static const mtk_mux top_muxes[] asm("top_muxes") = {
    {.id = 1, .name = "axi_sel", .parent_names = axi_parents, .flags = CLK_SET_RATE_PARENT | CLK_IS_CRITICAL, .mux_ofs = 0x20, .set_ofs = 0x24, .clr_ofs = 0x28, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 0, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 2, .name = "mm_sel", .parent_names = mm_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x20, .set_ofs = 0x24, .clr_ofs = 0x28, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 1, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 6},
    {.id = 15, .name = "scp_sel", .parent_names = scp_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x20, .set_ofs = 0x24, .clr_ofs = 0x28, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 2, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 35, .name = "img_sel", .parent_names = img_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x30, .set_ofs = 0x34, .clr_ofs = 0x38, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 4, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 135, .name = "ipe_sel", .parent_names = ipe_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x30, .set_ofs = 0x34, .clr_ofs = 0x38, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 5, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 136, .name = "dpe_sel", .parent_names = dpe_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x30, .set_ofs = 0x34, .clr_ofs = 0x38, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 6, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 3, .name = "cam_sel", .parent_names = cam_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x30, .set_ofs = 0x34, .clr_ofs = 0x38, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 4, .gate_shift = 31, .upd_shift = 7, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 10},
    {.id = 137, .name = "ccu_sel", .parent_names = ccu_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x40, .set_ofs = 0x44, .clr_ofs = 0x48, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 4, .gate_shift = 7, .upd_shift = 8, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 10},
    {.id = 36, .name = "dsp_sel", .parent_names = dsp_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x40, .set_ofs = 0x44, .clr_ofs = 0x48, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 4, .gate_shift = 15, .upd_shift = 9, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 16},
    {.id = 37, .name = "dsp1_sel", .parent_names = dsp1_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x40, .set_ofs = 0x44, .clr_ofs = 0x48, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 4, .gate_shift = 23, .upd_shift = 10, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 16},
    {.id = 38, .name = "dsp2_sel", .parent_names = dsp2_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x40, .set_ofs = 0x44, .clr_ofs = 0x48, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 4, .gate_shift = 31, .upd_shift = 11, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 16},
    {.id = 138, .name = "dsp3_sel", .parent_names = dsp3_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x50, .set_ofs = 0x54, .clr_ofs = 0x58, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 4, .gate_shift = 7, .upd_shift = 12, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 16},
    {.id = 39, .name = "ipu_if_sel", .parent_names = ipu_if_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x50, .set_ofs = 0x54, .clr_ofs = 0x58, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 4, .gate_shift = 15, .upd_shift = 13, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 16},
    {.id = 4, .name = "mfg_sel", .parent_names = mfg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x50, .set_ofs = 0x54, .clr_ofs = 0x58, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 2, .gate_shift = 23, .upd_shift = 14, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 27, .name = "f52m_mfg_sel", .parent_names = f52m_mfg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x50, .set_ofs = 0x54, .clr_ofs = 0x58, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 2, .gate_shift = 31, .upd_shift = 15, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 5, .name = "camtg_sel", .parent_names = camtg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x60, .set_ofs = 0x64, .clr_ofs = 0x68, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 16, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 30, .name = "camtg2_sel", .parent_names = camtg2_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x60, .set_ofs = 0x64, .clr_ofs = 0x68, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 17, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 40, .name = "camtg3_sel", .parent_names = camtg3_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x60, .set_ofs = 0x64, .clr_ofs = 0x68, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 18, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 41, .name = "camtg4_sel", .parent_names = camtg4_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x60, .set_ofs = 0x64, .clr_ofs = 0x68, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 19, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 6, .name = "uart_sel", .parent_names = uart_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x70, .set_ofs = 0x74, .clr_ofs = 0x78, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 1, .gate_shift = 7, .upd_shift = 20, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 7, .name = "spi_sel", .parent_names = spi_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x70, .set_ofs = 0x74, .clr_ofs = 0x78, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 2, .gate_shift = 15, .upd_shift = 21, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 8, .name = "msdc50_hclk_sel", .parent_names = msdc50_hclk_parents, .flags = 0, .mux_ofs = 0x70, .set_ofs = 0x74, .clr_ofs = 0x78, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 2, .gate_shift = 23, .upd_shift = 22, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 9, .name = "msdc50_0_sel", .parent_names = msdc50_0_parents, .flags = 0, .mux_ofs = 0x70, .set_ofs = 0x74, .clr_ofs = 0x78, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 23, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 6},
    {.id = 10, .name = "msdc30_1_sel", .parent_names = msdc30_1_parents, .flags = 0, .mux_ofs = 0x80, .set_ofs = 0x84, .clr_ofs = 0x88, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 24, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 12, .name = "audio_sel", .parent_names = audio_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x80, .set_ofs = 0x84, .clr_ofs = 0x88, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 2, .gate_shift = 15, .upd_shift = 25, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 13, .name = "aud_intbus_sel", .parent_names = aud_intbus_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x80, .set_ofs = 0x84, .clr_ofs = 0x88, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 2, .gate_shift = 23, .upd_shift = 26, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 14, .name = "fpwrap_ulposc_sel", .parent_names = fpwrap_ulposc_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x80, .set_ofs = 0x84, .clr_ofs = 0x88, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 27, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 16, .name = "atb_sel", .parent_names = atb_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x90, .set_ofs = 0x94, .clr_ofs = 0x98, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 28, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 17, .name = "sspm_sel", .parent_names = sspm_parents, .flags = CLK_SET_RATE_PARENT | CLK_IS_CRITICAL, .mux_ofs = 0x90, .set_ofs = 0x94, .clr_ofs = 0x98, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 29, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 18, .name = "dpi0_sel", .parent_names = dpi0_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x90, .set_ofs = 0x94, .clr_ofs = 0x98, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 30, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 19, .name = "scam_sel", .parent_names = scam_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x90, .set_ofs = 0x94, .clr_ofs = 0x98, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 1, .gate_shift = 31, .upd_shift = 0, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 22, .name = "disppwm_sel", .parent_names = disppwm_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xa0, .set_ofs = 0xa4, .clr_ofs = 0xa8, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 1, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 24, .name = "usb_top_sel", .parent_names = usb_top_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xa0, .set_ofs = 0xa4, .clr_ofs = 0xa8, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 2, .gate_shift = 15, .upd_shift = 2, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 23, .name = "ssusb_top_xhci_sel", .parent_names = ssusb_top_xhci_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xa0, .set_ofs = 0xa4, .clr_ofs = 0xa8, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 2, .gate_shift = 23, .upd_shift = 3, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 25, .name = "spm_sel", .parent_names = spm_parents, .flags = CLK_SET_RATE_PARENT | CLK_IS_CRITICAL, .mux_ofs = 0xa0, .set_ofs = 0xa4, .clr_ofs = 0xa8, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 2, .gate_shift = 31, .upd_shift = 4, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 26, .name = "i2c_sel", .parent_names = i2c_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xb0, .set_ofs = 0xb4, .clr_ofs = 0xb8, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 5, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 28, .name = "seninf_sel", .parent_names = seninf_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xb0, .set_ofs = 0xb4, .clr_ofs = 0xb8, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 2, .gate_shift = 15, .upd_shift = 6, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 139, .name = "seninf1_sel", .parent_names = seninf1_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xb0, .set_ofs = 0xb4, .clr_ofs = 0xb8, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 2, .gate_shift = 23, .upd_shift = 7, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 140, .name = "seninf2_sel", .parent_names = seninf2_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xb0, .set_ofs = 0xb4, .clr_ofs = 0xb8, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 2, .gate_shift = 31, .upd_shift = 8, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 29, .name = "dxcc_sel", .parent_names = dxcc_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xc0, .set_ofs = 0xc4, .clr_ofs = 0xc8, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 9, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 31, .name = "aud_eng1_sel", .parent_names = aud_engen1_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xc0, .set_ofs = 0xc4, .clr_ofs = 0xc8, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 2, .gate_shift = 15, .upd_shift = 10, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 32, .name = "aud_eng2_sel", .parent_names = aud_engen2_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xc0, .set_ofs = 0xc4, .clr_ofs = 0xc8, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 2, .gate_shift = 23, .upd_shift = 11, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 33, .name = "faes_ufsfde_sel", .parent_names = faes_ufsfde_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xc0, .set_ofs = 0xc4, .clr_ofs = 0xc8, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 12, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 6},
    {.id = 34, .name = "fufs_sel", .parent_names = fufs_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xd0, .set_ofs = 0xd4, .clr_ofs = 0xd8, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 13, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 20, .name = "aud_1_sel", .parent_names = aud_1_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xd0, .set_ofs = 0xd4, .clr_ofs = 0xd8, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 1, .gate_shift = 15, .upd_shift = 14, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 21, .name = "aud_2_sel", .parent_names = aud_2_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xd0, .set_ofs = 0xd4, .clr_ofs = 0xd8, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 1, .gate_shift = 23, .upd_shift = 15, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 115, .name = "adsp_sel", .parent_names = adsp_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xd0, .set_ofs = 0xd4, .clr_ofs = 0xd8, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 16, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 116, .name = "dpmaif_sel", .parent_names = dpmaif_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xe0, .set_ofs = 0xe4, .clr_ofs = 0xe8, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 17, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 6},
    {.id = 117, .name = "venc_sel", .parent_names = venc_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xe0, .set_ofs = 0xe4, .clr_ofs = 0xe8, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 4, .gate_shift = 15, .upd_shift = 18, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 13},
    {.id = 118, .name = "vdec_sel", .parent_names = vdec_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xe0, .set_ofs = 0xe4, .clr_ofs = 0xe8, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 4, .gate_shift = 23, .upd_shift = 19, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 11},
    {.id = 119, .name = "camtm_sel", .parent_names = camtm_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xe0, .set_ofs = 0xe4, .clr_ofs = 0xe8, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 2, .gate_shift = 31, .upd_shift = 20, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 120, .name = "pwm_sel", .parent_names = pwm_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xf0, .set_ofs = 0xf4, .clr_ofs = 0xf8, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 1, .gate_shift = 7, .upd_shift = 21, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 141, .name = "audio_h_sel", .parent_names = audio_h_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xf0, .set_ofs = 0xf4, .clr_ofs = 0xf8, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 2, .gate_shift = 15, .upd_shift = 22, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 142, .name = "camtg5_sel", .parent_names = camtg5_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xf0, .set_ofs = 0xf4, .clr_ofs = 0xf8, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 24, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
};
// Catches a row count that no longer matches the literal 54 in the probe. It does not check
// num_parents, field positions or ids, which have to be compared by eye when a row changes.
static_assert(sizeof(top_muxes) / sizeof(top_muxes[0]) == 54);

// Audio selectors: mux only.
static const mtk_composite top_aud_muxes[] asm("top_aud_muxes") = {
    {.id = 122, .name = "i2s0_m_ck_sel", .parent_names = i2s0_m_ck_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 8, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 123, .name = "i2s1_m_ck_sel", .parent_names = i2s1_m_ck_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 9, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 124, .name = "i2s2_m_ck_sel", .parent_names = i2s2_m_ck_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 10, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 125, .name = "i2s3_m_ck_sel", .parent_names = i2s3_m_ck_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 11, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 126, .name = "i2s4_m_ck_sel", .parent_names = i2s4_m_ck_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 12, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 127, .name = "i2s5_m_ck_sel", .parent_names = i2s5_m_ck_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x328, .mux_shift = 20, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
};
// Matches the literal 6 in the probe. In these rows a shift of -1 marks an absent part: gate_shift
// and divider_shift are -1, so only a mux is built. Zero could not serve as the marker because it
// is a valid bit position. CLK_SET_RATE_PARENT lets a request continue through aud_1_sel or
// aud_2_sel to the audio PLL.
static_assert(sizeof(top_aud_muxes) / sizeof(top_aud_muxes[0]) == 6);

// Audio dividers, each with its gate.
static const mtk_composite top_aud_divs[] asm("top_aud_divs") = {
    {.id = 128, .name = "apll12_div0", .parent = "i2s0_m_ck_sel", .flags = 0, .divider_reg = 0x324, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 2, .divider_shift = 0, .divider_width = 8, .num_parents = 0},
    {.id = 129, .name = "apll12_div1", .parent = "i2s1_m_ck_sel", .flags = 0, .divider_reg = 0x324, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 3, .divider_shift = 8, .divider_width = 8, .num_parents = 0},
    {.id = 130, .name = "apll12_div2", .parent = "i2s2_m_ck_sel", .flags = 0, .divider_reg = 0x324, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 4, .divider_shift = 16, .divider_width = 8, .num_parents = 0},
    {.id = 131, .name = "apll12_div3", .parent = "i2s3_m_ck_sel", .flags = 0, .divider_reg = 0x324, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 5, .divider_shift = 24, .divider_width = 8, .num_parents = 0},
    {.id = 132, .name = "apll12_div4", .parent = "i2s4_m_ck_sel", .flags = 0, .divider_reg = 0x328, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 6, .divider_shift = 0, .divider_width = 8, .num_parents = 0},
    {.id = 133, .name = "apll12_divb", .parent = "apll12_div4", .flags = 0, .divider_reg = 0x328, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 7, .divider_shift = 8, .divider_width = 8, .num_parents = 0},
    {.id = 134, .name = "apll12_div5", .parent = "i2s5_m_ck_sel", .flags = 0, .divider_reg = 0x328, .gate_reg = 0x328, .mux_shift = -1, .mux_width = 0, .gate_shift = 16, .divider_shift = 28, .divider_width = 4, .num_parents = 0},
};
// Matches the literal 7 in the probe. Divider fields count from zero, so 8 bits divide by 1 to 256
// and the 4-bit field of apll12_div5 by 1 to 16. apll12_divb divides the output of apll12_div4:
// field values 3 and 7 give 4 times 8, or 32 in total. Gates for div0 to divb share register 0x320
// with the select bits, and 0x328 mixes a select bit, a gate and three dividers, so both composite
// tables must be registered with the same lock or concurrent read-modify-writes could lose a
// change.
static_assert(sizeof(top_aud_divs) / sizeof(top_aud_divs[0]) == 7);

}  // extern "C"
