/*
 * Describes a clock tree purely as constant data, with no functions of its own. Tables are linked
 * by strings: a row's name becomes a clock, and another row's parent string refers to it, so a
 * renamed clock must be renamed in each list that uses it. Signals run from PLLs and fixed
 * oscillators through the factor table into the muxes, and the two audio muxes feed the composite
 * selectors and their dividers. Everything, the lock included, is static, so a second source file
 * including this header would get its own copy of the tables and a separate lock.
 */
#pragma once
// MT8186 top clock generator: 3 fixed clocks, 60 fixed factors, 63
// gate-muxes and 10 audio composites (ids 0 to 135), registered by the clock
// library from `topck_desc`.
#include "include/tavro/clk.h"

extern "C" {

// Shared by the gate-muxes and composites of this block; taken by the library.
static spinlock_t mt8186_clk_lock asm("mt8186_clk_lock");

// Clocks with no parent and a constant rate in Hz, so nothing upstream can retune them. ulposc1 at
// 250000000 is the source of the ulposc1 factors, which makes ulposc1_d10 25 MHz, and mpll is one
// input of dsi_occ_parents. Ids follow the block-wide numbering rather than the table: 112 falls
// between factor ids 111 and 113.
static const mtk_fixed_clk top_fixed_clks[] asm("top_fixed_clks") = {
    {.id = 112, .name = "ulposc1", .parent = nullptr, .rate = 250000000},
    {.id = 129, .name = "hd_466m_fmem_ck", .parent = nullptr, .rate = 466000000},
    {.id = 130, .name = "mpll", .parent = nullptr, .rate = 208000000},
};
// Holds the row count to the literal 3 that `topck_desc` passes as num_fixed_clks. Adding a row
// stops the build here until both numbers are changed, instead of leaving the new clock
// unregistered.
static_assert(sizeof(top_fixed_clks) / sizeof(top_fixed_clks[0]) == 3);

// Each output is parent rate * mult / div, and chains multiply: univpll_d3_d8 is univ2pll / 2 / 3
// / 8, or 52 MHz from a 2496 MHz univ2pll. univpll_192m hangs directly off univ2pll with divisor
// 13, giving 192 MHz for that input. Rows 68 to 98 leave flags at zero, while rows 99 to 128 carry
// CLK_SET_RATE_PARENT, which lets a rate request move on to the parent. f_bist2fpc_ck divides by
// 1, so it is a second name for univpll_d3_d2 at the same rate.
static const mtk_fixed_factor top_divs[] asm("top_divs") = {
    {.id = 68, .name = "mainpll_d2", .parent_name = "mainpll", .mult = 1, .div = 2},
    {.id = 69, .name = "mainpll_d2_d2", .parent_name = "mainpll_d2", .mult = 1, .div = 2},
    {.id = 70, .name = "mainpll_d2_d4", .parent_name = "mainpll_d2", .mult = 1, .div = 4},
    {.id = 71, .name = "mainpll_d2_d16", .parent_name = "mainpll_d2", .mult = 1, .div = 16},
    {.id = 72, .name = "mainpll_d3", .parent_name = "mainpll", .mult = 1, .div = 3},
    {.id = 73, .name = "mainpll_d3_d2", .parent_name = "mainpll_d3", .mult = 1, .div = 2},
    {.id = 74, .name = "mainpll_d3_d4", .parent_name = "mainpll_d3", .mult = 1, .div = 4},
    {.id = 75, .name = "mainpll_d5", .parent_name = "mainpll", .mult = 1, .div = 5},
    {.id = 76, .name = "mainpll_d5_d2", .parent_name = "mainpll_d5", .mult = 1, .div = 2},
    {.id = 77, .name = "mainpll_d5_d4", .parent_name = "mainpll_d5", .mult = 1, .div = 4},
    {.id = 78, .name = "mainpll_d7", .parent_name = "mainpll", .mult = 1, .div = 7},
    {.id = 79, .name = "mainpll_d7_d2", .parent_name = "mainpll_d7", .mult = 1, .div = 2},
    {.id = 80, .name = "mainpll_d7_d4", .parent_name = "mainpll_d7", .mult = 1, .div = 4},
    {.id = 81, .name = "univpll", .parent_name = "univ2pll", .mult = 1, .div = 2},
    {.id = 82, .name = "univpll_d2", .parent_name = "univpll", .mult = 1, .div = 2},
    {.id = 83, .name = "univpll_d2_d2", .parent_name = "univpll_d2", .mult = 1, .div = 2},
    {.id = 84, .name = "univpll_d2_d4", .parent_name = "univpll_d2", .mult = 1, .div = 4},
    {.id = 85, .name = "univpll_d3", .parent_name = "univpll", .mult = 1, .div = 3},
    {.id = 86, .name = "univpll_d3_d2", .parent_name = "univpll_d3", .mult = 1, .div = 2},
    {.id = 87, .name = "univpll_d3_d4", .parent_name = "univpll_d3", .mult = 1, .div = 4},
    {.id = 88, .name = "univpll_d3_d8", .parent_name = "univpll_d3", .mult = 1, .div = 8},
    {.id = 89, .name = "univpll_d3_d32", .parent_name = "univpll_d3", .mult = 1, .div = 32},
    {.id = 90, .name = "univpll_d5", .parent_name = "univpll", .mult = 1, .div = 5},
    {.id = 91, .name = "univpll_d5_d2", .parent_name = "univpll_d5", .mult = 1, .div = 2},
    {.id = 92, .name = "univpll_d5_d4", .parent_name = "univpll_d5", .mult = 1, .div = 4},
    {.id = 93, .name = "univpll_d7", .parent_name = "univpll", .mult = 1, .div = 7},
    {.id = 94, .name = "univpll_192m", .parent_name = "univ2pll", .mult = 1, .div = 13},
    {.id = 95, .name = "univpll_192m_d4", .parent_name = "univpll_192m", .mult = 1, .div = 4},
    {.id = 96, .name = "univpll_192m_d8", .parent_name = "univpll_192m", .mult = 1, .div = 8},
    {.id = 97, .name = "univpll_192m_d16", .parent_name = "univpll_192m", .mult = 1, .div = 16},
    {.id = 98, .name = "univpll_192m_d32", .parent_name = "univpll_192m", .mult = 1, .div = 32},
    {.id = 99, .name = "apll1_d2", .parent_name = "apll1", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 100, .name = "apll1_d4", .parent_name = "apll1", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 101, .name = "apll1_d8", .parent_name = "apll1", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 102, .name = "apll2_d2", .parent_name = "apll2", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 103, .name = "apll2_d4", .parent_name = "apll2", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 104, .name = "apll2_d8", .parent_name = "apll2", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 105, .name = "mmpll_d2", .parent_name = "mmpll", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 106, .name = "tvdpll_d2", .parent_name = "tvdpll", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 107, .name = "tvdpll_d4", .parent_name = "tvdpll", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 108, .name = "tvdpll_d8", .parent_name = "tvdpll", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 109, .name = "tvdpll_d16", .parent_name = "tvdpll", .mult = 1, .div = 16, .flags = CLK_SET_RATE_PARENT},
    {.id = 110, .name = "tvdpll_d32", .parent_name = "tvdpll", .mult = 1, .div = 32, .flags = CLK_SET_RATE_PARENT},
    {.id = 111, .name = "msdcpll_d2", .parent_name = "msdcpll", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 113, .name = "ulposc1_d2", .parent_name = "ulposc1", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 114, .name = "ulposc1_d4", .parent_name = "ulposc1", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 115, .name = "ulposc1_d8", .parent_name = "ulposc1", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 116, .name = "ulposc1_d10", .parent_name = "ulposc1", .mult = 1, .div = 10, .flags = CLK_SET_RATE_PARENT},
    {.id = 117, .name = "ulposc1_d16", .parent_name = "ulposc1", .mult = 1, .div = 16, .flags = CLK_SET_RATE_PARENT},
    {.id = 118, .name = "ulposc1_d32", .parent_name = "ulposc1", .mult = 1, .div = 32, .flags = CLK_SET_RATE_PARENT},
    {.id = 119, .name = "adsppll_d2", .parent_name = "adsppll", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 120, .name = "adsppll_d4", .parent_name = "adsppll", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 121, .name = "adsppll_d8", .parent_name = "adsppll", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 122, .name = "nnapll_d2", .parent_name = "nnapll", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 123, .name = "nnapll_d4", .parent_name = "nnapll", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 124, .name = "nnapll_d8", .parent_name = "nnapll", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 125, .name = "nna2pll_d2", .parent_name = "nna2pll", .mult = 1, .div = 2, .flags = CLK_SET_RATE_PARENT},
    {.id = 126, .name = "nna2pll_d4", .parent_name = "nna2pll", .mult = 1, .div = 4, .flags = CLK_SET_RATE_PARENT},
    {.id = 127, .name = "nna2pll_d8", .parent_name = "nna2pll", .mult = 1, .div = 8, .flags = CLK_SET_RATE_PARENT},
    {.id = 128, .name = "f_bist2fpc_ck", .parent_name = "univpll_d3_d2", .mult = 1, .div = 1, .flags = CLK_SET_RATE_PARENT},
};
// The 60 rows are ids 68 to 111 (44) and 113 to 128 (16); id 112 is the fixed clock ulposc1. The
// literal must equal num_factor_clks in `topck_desc`, which is written by hand as well.
static_assert(sizeof(top_divs) / sizeof(top_divs[0]) == 60);

// Order is part of the hardware contract in this and the following parent lists: the position of a
// name is the value held in the mux field. Here value 2 selects mainpll_d2_d4, which is mainpll /
// 8. Sorting or inserting entries would make the software name one source while the mux passes
// another. The length must also equal num_parents in the mux row, since no assertion ties the two
// together.
static const char* const axi_parents[] asm("axi_parents") = {
    "clk26m",
    "mainpll_d7",
    "mainpll_d2_d4",
    "univpll_d7",
};
// Six names in a 3-bit field, so values 6 and 7 have no parent here. The order is not by rate:
// values 1 to 4 give mainpll divided by 8, 5, 4 and 3, and value 5 moves to univpll / 3.
static const char* const scp_parents[] asm("scp_parents") = {
    "clk26m",
    "mainpll_d2_d4",
    "mainpll_d5",
    "mainpll_d2_d2",
    "mainpll_d3",
    "univpll_d3",
};
// Input 0 must remain clk26m, because `mt8186clk_reg_mfg_mux_notifier` hard-codes bypass_index 0.
// The bypass is only useful if it does not come from mfgpll, the PLL at input 1 that may be
// retuned while the mux is parked. Moving an entry to the front here would silently change the
// bypass clock.
static const char* const mfg_parents[] asm("mfg_parents") = {
    "clk26m",
    "mfgpll",
    "mainpll_d3",
    "mainpll_d5",
};
// Shared by seven muxes, top_camtg and top_camtg1 to top_camtg6, so one edit changes all of them.
// With univpll_192m at 192 MHz and univpll at 1248 MHz, values 1 to 6 give 24, 52, 48, 13, 12 and
// 6 MHz, which shows that a higher value does not mean a higher rate.
static const char* const camtg_parents[] asm("camtg_parents") = {
    "clk26m",
    "univpll_192m_d8",
    "univpll_d3_d8",
    "univpll_192m_d4",
    "univpll_d3_d32",
    "univpll_192m_d16",
    "univpll_192m_d32",
};
// Two inputs for a 1-bit field, so both values are named. Input 1 is univpll / 24, or 52 MHz when
// univpll runs at 1248 MHz.
static const char* const uart_parents[] asm("uart_parents") = {
    "clk26m",
    "univpll_d3_d8",
};
// Fills all eight values of a 3-bit field. After clk26m the inputs rise in rate, being mainpll
// divided by 20, 12, 10, 8, 7, 6 and 5.
static const char* const spi_parents[] asm("spi_parents") = {
    "clk26m",
    "mainpll_d5_d4",
    "mainpll_d3_d4",
    "mainpll_d5_d2",
    "mainpll_d2_d4",
    "mainpll_d7",
    "mainpll_d3_d2",
    "mainpll_d5",
};
// Values 1 to 3 give mainpll divided by 4, 7 and 6, so the fastest PLL input comes first. The mux
// using this list has flags 0, which means a rate request is settled by the mux and is not handed
// up to the PLL factors.
static const char* const msdc5hclk_parents[] asm("msdc5hclk_parents") = {
    "clk26m",
    "mainpll_d2_d2",
    "mainpll_d7",
    "mainpll_d3_d2",
};
// msdcpll appears undivided at value 1 and halved at value 3. The mux row has flags 0, so asking
// top_msdc50_0 for a rate does not retune msdcpll; whoever needs another PLL rate has to set it on
// the PLL itself. Value 7 of the 3-bit field has no name.
static const char* const msdc50_0_parents[] asm("msdc50_0_parents") = {
    "clk26m",
    "msdcpll",
    "univpll_d3",
    "msdcpll_d2",
    "mainpll_d7",
    "mainpll_d3_d2",
    "univpll_d2_d2",
};
// Offers msdcpll only in its halved form. The msdcpll_d2 factor does carry CLK_SET_RATE_PARENT,
// but the mux above it has flags 0, so a request made on top_msdc30_1 never gets as far as that
// factor. Values 5 to 7 are unnamed.
static const char* const msdc30_1_parents[] asm("msdc30_1_parents") = {
    "clk26m",
    "msdcpll_d2",
    "univpll_d3_d2",
    "mainpll_d3_d2",
    "mainpll_d7",
};
// Values 1 to 3 fall in rate: mainpll divided by 20, 28 and 32. Four names use up the 2-bit field.
static const char* const audio_parents[] asm("audio_parents") = {
    "clk26m",
    "mainpll_d5_d4",
    "mainpll_d7_d4",
    "mainpll_d2_d16",
};
// Three names in a 2-bit field, leaving value 3 without a parent. Value 1 is mainpll / 8 and value
// 2 is mainpll / 14.
static const char* const aud_intbus_parents[] asm("aud_intbus_parents") = {
    "clk26m",
    "mainpll_d2_d4",
    "mainpll_d7_d2",
};
// Input 1 is the undivided apll1. The resulting mux, top_aud_1, is itself input 0 of
// apll_mck_parents, so this choice also decides what the I2S and TDM master clock selectors
// receive.
static const char* const aud_1_parents[] asm("aud_1_parents") = {
    "clk26m",
    "apll1",
};
// Counterpart of aud_1_parents for apll2. Its mux, top_aud_2, is input 1 of apll_mck_parents,
// which lets the audio selectors choose between two independently tuned PLLs.
static const char* const aud_2_parents[] asm("aud_2_parents") = {
    "clk26m",
    "apll2",
};
// Value n from 1 to 3 divides apll1 by 2 to the power n, so value 3 gives apll1 / 8. Both the mux
// and the three factors carry CLK_SET_RATE_PARENT, so a rate request here can reach apll1 and
// thereby move top_aud_1 when that mux also uses it.
static const char* const aud_engen1_parents[] asm("aud_engen1_parents") = {
    "clk26m",
    "apll1_d2",
    "apll1_d4",
    "apll1_d8",
};
// Same power-of-two scheme as aud_engen1_parents, fed by apll2. Keep the two lists in step, value
// for value, if the two engine clocks are to be programmed alike.
static const char* const aud_engen2_parents[] asm("aud_engen2_parents") = {
    "clk26m",
    "apll2_d2",
    "apll2_d4",
    "apll2_d8",
};
// Mixes two sources: values 1 and 2 are univpll / 10 and univpll / 12, while values 3 and 4 are
// 125 MHz and 31.25 MHz from the fixed 250 MHz ulposc1. The last two do not depend on any PLL.
static const char* const disp_pwm_parents[] asm("disp_pwm_parents") = {
    "clk26m",
    "univpll_d5_d2",
    "univpll_d3_d4",
    "ulposc1_d2",
    "ulposc1_d8",
};
// Values 1 to 4 give mainpll divided by 4, 6, 5 and 3, in no rate order. The mux is marked
// CLK_IS_CRITICAL, so the selected input has to stay usable for as long as the system runs.
static const char* const sspm_parents[] asm("sspm_parents") = {
    "clk26m",
    "mainpll_d2_d2",
    "mainpll_d3_d2",
    "mainpll_d5",
    "mainpll_d3",
};
// Value 1 is mainpll / 4 and value 2 is mainpll / 8. Value 3 of the 2-bit field has no name.
static const char* const dxcc_parents[] asm("dxcc_parents") = {
    "clk26m",
    "mainpll_d2_d2",
    "mainpll_d2_d4",
};
// Values 1 and 2 are univpll / 20 and univpll / 10, or 62.4 MHz and 124.8 MHz from a 1248 MHz
// univpll. Value 3 is unnamed.
static const char* const usb_parents[] asm("usb_parents") = {
    "clk26m",
    "univpll_d5_d4",
    "univpll_d5_d2",
};
// Holds the same entries as usb_parents but serves three other muxes, ids 55 to 57. A change meant
// for top_usb alone therefore belongs in the other list, and a change here reaches all three.
static const char* const ssusb_parents[] asm("ssusb_parents") = {
    "clk26m",
    "univpll_d5_d4",
    "univpll_d5_d2",
};
// Starts with clk32k, unlike the lists that put clk26m at value 0, so clk26m is value 1 here. Code
// that assumes value 0 means 26 MHz would drop this clock to the slow one. Value 2 is 25 MHz from
// ulposc1.
static const char* const srck_parents[] asm("srck_parents") = {
    "clk32k",
    "clk26m",
    "ulposc1_d10",
};
// Also starts with clk32k, but the next two entries are swapped compared with srck_parents: value
// 1 is ulposc1_d10 and value 2 is clk26m. The two lists therefore can't be merged.
static const char* const spm_parents[] asm("spm_parents") = {
    "clk32k",
    "ulposc1_d10",
    "clk26m",
    "mainpll_d7_d2",
};
// Values 1 to 3 rise in rate: univpll divided by 20, 12 and 10. With univpll at 1248 MHz that is
// 62.4, 104 and 124.8 MHz.
static const char* const i2c_parents[] asm("i2c_parents") = {
    "clk26m",
    "univpll_d5_d4",
    "univpll_d3_d4",
    "univpll_d5_d2",
};
// Values 1 to 3 give univpll divided by 24, 12 and 8, so a larger value selects a faster PLL
// input.
static const char* const pwm_parents[] asm("pwm_parents") = {
    "clk26m",
    "univpll_d3_d8",
    "univpll_d3_d4",
    "univpll_d2_d4",
};
// Used by four muxes, ids 29 to 32. Values 1 to 3 are univpll divided by 8, 4 and 6, so the
// fastest input sits in the middle.
static const char* const seninf_parents[] asm("seninf_parents") = {
    "clk26m",
    "univpll_d2_d4",
    "univpll_d2_d2",
    "univpll_d3_d2",
};
// Alternates between the PLLs: values 1 and 2 are a third of univpll and mainpll, values 3 and 4 a
// quarter of each, and value 5 is mainpll / 8. Values 6 and 7 are unnamed.
static const char* const aes_msdcfde_parents[] asm("aes_msdcfde_parents") = {
    "clk26m",
    "univpll_d3",
    "mainpll_d3",
    "univpll_d2_d2",
    "mainpll_d2_d2",
    "mainpll_d2_d4",
};
// Values 2 to 6 divide the fixed 250 MHz ulposc1 by 4, 8, 10, 16 and 32, giving 62.5, 31.25, 25,
// 15.625 and 7.8125 MHz. None of these can be tuned, because ulposc1 is a constant-rate clock.
static const char* const pwrap_ulposc_parents[] asm("pwrap_ulposc_parents") = {
    "clk26m",
    "univpll_d5_d4",
    "ulposc1_d4",
    "ulposc1_d8",
    "ulposc1_d10",
    "ulposc1_d16",
    "ulposc1_d32",
};
// Entry for entry the same as pwrap_ulposc_parents, yet kept as its own list for top_spmi_mst. The
// two muxes sit in different registers and switch independently.
static const char* const spmi_mst_parents[] asm("spmi_mst_parents") = {
    "clk26m",
    "univpll_d5_d4",
    "ulposc1_d4",
    "ulposc1_d8",
    "ulposc1_d10",
    "ulposc1_d16",
    "ulposc1_d32",
};
// Value 1 is univpll / 8 and value 2 is univpll / 6; value 3 of the 2-bit field has no name.
static const char* const camtm_parents[] asm("camtm_parents") = {
    "clk26m",
    "univpll_d2_d4",
    "univpll_d3_d2",
};
// mmpll appears at both value 1 and value 7, so two register values mean the same source and a
// readback of either must resolve to mmpll. Removing the second entry as a duplicate would shorten
// the array while num_parents still says 8.
static const char* const venc_parents[] asm("venc_parents") = {
    "clk26m",
    "mmpll",
    "mainpll_d2_d2",
    "mainpll_d2",
    "univpll_d3",
    "univpll_d2_d2",
    "mainpll_d3",
    "mmpll",
};
// Nine names, one more than 3 bits can select, which is why the muxes using it have a 4-bit field;
// values 9 to 15 are unnamed. top_cam, top_img1 and top_ipe share the list but each has its own
// field, so they can run from different inputs at once.
static const char* const isp_parents[] asm("isp_parents") = {
    "clk26m",
    "mainpll_d2",
    "mainpll_d2_d2",
    "univpll_d3",
    "mainpll_d3",
    "mmpll",
    "univpll_d5",
    "univpll_d2_d2",
    "mmpll_d2",
};
// Values 1 to 4 are univpll / 4, mainpll / 3, mainpll / 4 and univpll / 6. The 3-bit field leaves
// 5 to 7 unnamed.
static const char* const dpmaif_parents[] asm("dpmaif_parents") = {
    "clk26m",
    "univpll_d2_d2",
    "mainpll_d3",
    "mainpll_d2_d2",
    "univpll_d3_d2",
};
// The fastest mainpll input, mainpll_d2, is value 4, in the middle of the list. Seven names leave
// value 7 of the 3-bit field without a parent.
static const char* const vdec_parents[] asm("vdec_parents") = {
    "clk26m",
    "mainpll_d3",
    "mainpll_d2_d2",
    "univpll_d5",
    "mainpll_d2",
    "univpll_d3",
    "univpll_d2_d2",
};
// Nine inputs in a 4-bit field. Values 1 to 7 are univpll / 6, mainpll / 5, univpll / 5, univpll /
// 4, mainpll / 3, univpll / 3 and mainpll / 2; value 8 is mmpll undivided.
static const char* const disp_parents[] asm("disp_parents") = {
    "clk26m",
    "univpll_d3_d2",
    "mainpll_d5",
    "univpll_d5",
    "univpll_d2_d2",
    "mainpll_d3",
    "univpll_d3",
    "mainpll_d2",
    "mmpll",
};
// Repeats the order of disp_parents for top_wpe, whose field is in register 0x120 rather than
// 0xe0. An edit to one list does not carry over to the other.
static const char* const wpe_parents[] asm("wpe_parents") = {
    "clk26m",
    "univpll_d3_d2",
    "mainpll_d5",
    "univpll_d5",
    "univpll_d2_d2",
    "mainpll_d3",
    "univpll_d3",
    "mainpll_d2",
    "mmpll",
};
// Close to disp_parents, but values 1 to 3 differ: value 2 is univpll_d5 here and mainpll_d5
// there. Values 4 to 8 match. A selector value can't be copied from top_disp to top_mdp without
// checking it against both lists.
static const char* const mdp_parents[] asm("mdp_parents") = {
    "clk26m",
    "mainpll_d5",
    "univpll_d5",
    "mainpll_d2_d2",
    "univpll_d2_d2",
    "mainpll_d3",
    "univpll_d3",
    "mainpll_d2",
    "mmpll",
};
// Values 2 and 3 take apll1 and apll2 undivided. As the mux carries CLK_SET_RATE_PARENT, a rate
// request through it may retune a PLL that the other audio muxes are using.
static const char* const audio_h_parents[] asm("audio_h_parents") = {
    "clk26m",
    "univpll_d7",
    "apll1",
    "apll2",
};
// Value 1 is mainpll / 7; values 2 and 3 both divide by 8, the first from univpll and the second
// from mainpll.
static const char* const ufs_parents[] asm("ufs_parents") = {
    "clk26m",
    "mainpll_d7",
    "univpll_d2_d4",
    "mainpll_d2_d4",
};
// Value 1 is univpll / 3, value 2 mainpll / 4 and value 3 univpll / 5. The 2-bit field is fully
// used.
static const char* const aes_fde_parents[] asm("aes_fde_parents") = {
    "clk26m",
    "univpll_d3",
    "mainpll_d2_d2",
    "univpll_d5",
};
// Values 2 to 5 divide adsppll by 1, 2, 4 and 8, that is by 2 to the power (value - 2). Value 1 is
// the 25 MHz ulposc1_d10, which keeps working whatever happens to adsppll.
static const char* const audiodsp_parents[] asm("audiodsp_parents") = {
    "clk26m",
    "ulposc1_d10",
    "adsppll",
    "adsppll_d2",
    "adsppll_d4",
    "adsppll_d8",
};
// Value 1 is 25 MHz, close to the 26 MHz of value 0, so switching barely changes the speed. The
// mux is marked CLK_IS_CRITICAL and must not be gated.
static const char* const dvfsrc_parents[] asm("dvfsrc_parents") = {
    "clk26m",
    "ulposc1_d10",
};
// The one list that uses mpll, the 208 MHz entry of top_fixed_clks. A rate request passed up to
// that input can't change it.
static const char* const dsi_occ_parents[] asm("dsi_occ_parents") = {
    "clk26m",
    "univpll_d3_d2",
    "mpll",
    "mainpll_d5",
};
// The one list that names clk13m. Values 2 to 5 are mainpll / 28, univpll / 24, univpll / 20 and
// mainpll / 14.
static const char* const spinor_parents[] asm("spinor_parents") = {
    "clk26m",
    "clk13m",
    "mainpll_d7_d4",
    "univpll_d3_d8",
    "univpll_d5_d4",
    "mainpll_d7_d2",
};
// Sixteen names, so each value of the 4-bit field is valid and there is no room for another input.
// top_nna and top_nna1 share it. Values 11 to 13 are nnapll divided by 2, 4 and 8, while undivided
// nnapll comes after them at 14 and nna2pll at 15.
static const char* const nna_parents[] asm("nna_parents") = {
    "clk26m",
    "univpll_d3_d8",
    "mainpll_d2_d4",
    "univpll_d3_d2",
    "mainpll_d2_d2",
    "univpll_d2_d2",
    "mainpll_d3",
    "univpll_d3",
    "mmpll",
    "mainpll_d2",
    "univpll_d2",
    "nnapll_d2",
    "nnapll_d4",
    "nnapll_d8",
    "nnapll",
    "nna2pll",
};
// Differs from nna_parents only at values 11 to 13, where the divided clocks come from nna2pll
// instead of nnapll. Values 14 and 15 are the undivided PLLs in the same order as there, so both
// muxes can reach either PLL at full rate.
static const char* const nna2_parents[] asm("nna2_parents") = {
    "clk26m",
    "univpll_d3_d8",
    "mainpll_d2_d4",
    "univpll_d3_d2",
    "mainpll_d2_d2",
    "univpll_d2_d2",
    "mainpll_d3",
    "univpll_d3",
    "mmpll",
    "mainpll_d2",
    "univpll_d2",
    "nna2pll_d2",
    "nna2pll_d4",
    "nna2pll_d8",
    "nnapll",
    "nna2pll",
};
// Value n from 1 to 6 divides tvdpll by 2 to the power (n - 1). Value 4 gives tvdpll / 8, which is
// 74.25 MHz from a 594 MHz PLL. Mux and factors carry CLK_SET_RATE_PARENT, so a pixel rate can be
// met by tuning tvdpll together with the divisor choice.
static const char* const dpi_parents[] asm("dpi_parents") = {
    "clk26m",
    "tvdpll",
    "tvdpll_d2",
    "tvdpll_d4",
    "tvdpll_d8",
    "tvdpll_d16",
    "tvdpll_d32",
};
// Input 1 is univpll / 5, which is 249.6 MHz when univpll runs at 1248 MHz, so the name gives a
// rounded figure.
static const char* const u3_occ_250m_parents[] asm("u3_occ_250m_parents") = {
    "clk26m",
    "univpll_d5",
};
// Input 1 gives 500 MHz only while nna2pll runs at 1000 MHz. That PLL is also an input of the
// three nna muxes, and a rate request passed up from here can change the rate they see.
static const char* const u3_occ_500m_parents[] asm("u3_occ_500m_parents") = {
    "clk26m",
    "nna2pll_d2",
};
// Value 1 is the fixed 125 MHz ulposc1_d2. Values 2 to 5 then rise through mainpll divided by 5,
// 4, 3 and 2, and value 6 is univpll / 3. Value 7 is unnamed.
static const char* const adsp_bus_parents[] asm("adsp_bus_parents") = {
    "clk26m",
    "ulposc1_d2",
    "mainpll_d5",
    "mainpll_d2_d2",
    "mainpll_d3",
    "mainpll_d2",
    "univpll_d3",
};
// These parents are muxes from top_mtk_muxes, not PLL factors, so 26 MHz reaches the selectors
// only when top_aud_1 or top_aud_2 is set to its own input 0. Five composite selectors share the
// list: value 0 follows the apll1 side and value 1 the apll2 side.
static const char* const apll_mck_parents[] asm("apll_mck_parents") = {
    "top_aud_1",
    "top_aud_2",
};

// Selecting an input clears the field through clr_ofs, sets the new value through set_ofs, then
// latches it with the upd_shift bit. For top_scp input 4 that is 0x700 to 0x48, 0x400 to 0x44 and
// bit 1 at 0x4. Ids 0 to 30 latch through bit id of 0x4, ids 31 to 62 through bit id - 31 of 0x8.
// Up to id 50 each mux has its own byte with the gate in bit 7; from id 51 the spacing is
// irregular, so copy no shifts. CLK_IS_CRITICAL rows must never be gated.
static const mtk_mux top_mtk_muxes[] asm("top_mtk_muxes") = {
    {.id = 0, .name = "top_axi", .parent_names = axi_parents, .flags = CLK_SET_RATE_PARENT | CLK_IS_CRITICAL, .mux_ofs = 0x40, .set_ofs = 0x44, .clr_ofs = 0x48, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 0, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 1, .name = "top_scp", .parent_names = scp_parents, .flags = CLK_SET_RATE_PARENT | CLK_IS_CRITICAL, .mux_ofs = 0x40, .set_ofs = 0x44, .clr_ofs = 0x48, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 1, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 6},
    {.id = 2, .name = "top_mfg", .parent_names = mfg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x40, .set_ofs = 0x44, .clr_ofs = 0x48, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 2, .gate_shift = 23, .upd_shift = 2, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 3, .name = "top_camtg", .parent_names = camtg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x40, .set_ofs = 0x44, .clr_ofs = 0x48, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 3, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 4, .name = "top_camtg1", .parent_names = camtg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x50, .set_ofs = 0x54, .clr_ofs = 0x58, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 4, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 5, .name = "top_camtg2", .parent_names = camtg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x50, .set_ofs = 0x54, .clr_ofs = 0x58, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 5, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 6, .name = "top_camtg3", .parent_names = camtg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x50, .set_ofs = 0x54, .clr_ofs = 0x58, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 6, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 7, .name = "top_camtg4", .parent_names = camtg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x50, .set_ofs = 0x54, .clr_ofs = 0x58, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 7, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 8, .name = "top_camtg5", .parent_names = camtg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x60, .set_ofs = 0x64, .clr_ofs = 0x68, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 8, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 9, .name = "top_camtg6", .parent_names = camtg_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x60, .set_ofs = 0x64, .clr_ofs = 0x68, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 9, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 10, .name = "top_uart", .parent_names = uart_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x60, .set_ofs = 0x64, .clr_ofs = 0x68, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 1, .gate_shift = 23, .upd_shift = 10, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 11, .name = "top_spi", .parent_names = spi_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x60, .set_ofs = 0x64, .clr_ofs = 0x68, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 11, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 12, .name = "top_msdc5hclk", .parent_names = msdc5hclk_parents, .flags = 0, .mux_ofs = 0x70, .set_ofs = 0x74, .clr_ofs = 0x78, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 12, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 13, .name = "top_msdc50_0", .parent_names = msdc50_0_parents, .flags = 0, .mux_ofs = 0x70, .set_ofs = 0x74, .clr_ofs = 0x78, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 13, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 14, .name = "top_msdc30_1", .parent_names = msdc30_1_parents, .flags = 0, .mux_ofs = 0x70, .set_ofs = 0x74, .clr_ofs = 0x78, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 14, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 15, .name = "top_audio", .parent_names = audio_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x70, .set_ofs = 0x74, .clr_ofs = 0x78, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 2, .gate_shift = 31, .upd_shift = 15, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 16, .name = "top_aud_intbus", .parent_names = aud_intbus_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x80, .set_ofs = 0x84, .clr_ofs = 0x88, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 16, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 17, .name = "top_aud_1", .parent_names = aud_1_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x80, .set_ofs = 0x84, .clr_ofs = 0x88, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 1, .gate_shift = 15, .upd_shift = 17, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 18, .name = "top_aud_2", .parent_names = aud_2_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x80, .set_ofs = 0x84, .clr_ofs = 0x88, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 1, .gate_shift = 23, .upd_shift = 18, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 19, .name = "top_aud_engen1", .parent_names = aud_engen1_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x80, .set_ofs = 0x84, .clr_ofs = 0x88, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 2, .gate_shift = 31, .upd_shift = 19, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 20, .name = "top_aud_engen2", .parent_names = aud_engen2_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x90, .set_ofs = 0x94, .clr_ofs = 0x98, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 20, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 21, .name = "top_disp_pwm", .parent_names = disp_pwm_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x90, .set_ofs = 0x94, .clr_ofs = 0x98, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 21, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 22, .name = "top_sspm", .parent_names = sspm_parents, .flags = CLK_SET_RATE_PARENT | CLK_IS_CRITICAL, .mux_ofs = 0x90, .set_ofs = 0x94, .clr_ofs = 0x98, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 22, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 23, .name = "top_dxcc", .parent_names = dxcc_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x90, .set_ofs = 0x94, .clr_ofs = 0x98, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 2, .gate_shift = 31, .upd_shift = 23, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 24, .name = "top_usb", .parent_names = usb_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xa0, .set_ofs = 0xa4, .clr_ofs = 0xa8, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 24, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 25, .name = "top_srck", .parent_names = srck_parents, .flags = CLK_SET_RATE_PARENT | CLK_IS_CRITICAL, .mux_ofs = 0xa0, .set_ofs = 0xa4, .clr_ofs = 0xa8, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 2, .gate_shift = 15, .upd_shift = 25, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 26, .name = "top_spm", .parent_names = spm_parents, .flags = CLK_SET_RATE_PARENT | CLK_IS_CRITICAL, .mux_ofs = 0xa0, .set_ofs = 0xa4, .clr_ofs = 0xa8, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 2, .gate_shift = 23, .upd_shift = 26, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 27, .name = "top_i2c", .parent_names = i2c_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xa0, .set_ofs = 0xa4, .clr_ofs = 0xa8, .upd_ofs = 0x4, .mux_shift = 24, .mux_width = 2, .gate_shift = 31, .upd_shift = 27, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 28, .name = "top_pwm", .parent_names = pwm_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xb0, .set_ofs = 0xb4, .clr_ofs = 0xb8, .upd_ofs = 0x4, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 28, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 29, .name = "top_seninf", .parent_names = seninf_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xb0, .set_ofs = 0xb4, .clr_ofs = 0xb8, .upd_ofs = 0x4, .mux_shift = 8, .mux_width = 2, .gate_shift = 15, .upd_shift = 29, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 30, .name = "top_seninf1", .parent_names = seninf_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xb0, .set_ofs = 0xb4, .clr_ofs = 0xb8, .upd_ofs = 0x4, .mux_shift = 16, .mux_width = 2, .gate_shift = 23, .upd_shift = 30, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 31, .name = "top_seninf2", .parent_names = seninf_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xb0, .set_ofs = 0xb4, .clr_ofs = 0xb8, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 2, .gate_shift = 31, .upd_shift = 0, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 32, .name = "top_seninf3", .parent_names = seninf_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xc0, .set_ofs = 0xc4, .clr_ofs = 0xc8, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 1, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 33, .name = "top_aes_msdcfde", .parent_names = aes_msdcfde_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xc0, .set_ofs = 0xc4, .clr_ofs = 0xc8, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 2, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 6},
    {.id = 34, .name = "top_pwrap_ulposc", .parent_names = pwrap_ulposc_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xc0, .set_ofs = 0xc4, .clr_ofs = 0xc8, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 3, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 35, .name = "top_camtm", .parent_names = camtm_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xc0, .set_ofs = 0xc4, .clr_ofs = 0xc8, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 2, .gate_shift = 31, .upd_shift = 4, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 36, .name = "top_venc", .parent_names = venc_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xd0, .set_ofs = 0xd4, .clr_ofs = 0xd8, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 5, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 8},
    {.id = 37, .name = "top_cam", .parent_names = isp_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xd0, .set_ofs = 0xd4, .clr_ofs = 0xd8, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 4, .gate_shift = 15, .upd_shift = 6, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 9},
    {.id = 38, .name = "top_img1", .parent_names = isp_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xd0, .set_ofs = 0xd4, .clr_ofs = 0xd8, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 4, .gate_shift = 23, .upd_shift = 7, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 9},
    {.id = 39, .name = "top_ipe", .parent_names = isp_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xd0, .set_ofs = 0xd4, .clr_ofs = 0xd8, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 4, .gate_shift = 31, .upd_shift = 8, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 9},
    {.id = 40, .name = "top_dpmaif", .parent_names = dpmaif_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xe0, .set_ofs = 0xe4, .clr_ofs = 0xe8, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 3, .gate_shift = 7, .upd_shift = 9, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 5},
    {.id = 41, .name = "top_vdec", .parent_names = vdec_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xe0, .set_ofs = 0xe4, .clr_ofs = 0xe8, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 3, .gate_shift = 15, .upd_shift = 10, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 42, .name = "top_disp", .parent_names = disp_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xe0, .set_ofs = 0xe4, .clr_ofs = 0xe8, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 4, .gate_shift = 23, .upd_shift = 11, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 9},
    {.id = 43, .name = "top_mdp", .parent_names = mdp_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xe0, .set_ofs = 0xe4, .clr_ofs = 0xe8, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 4, .gate_shift = 31, .upd_shift = 12, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 9},
    {.id = 44, .name = "top_audio_h", .parent_names = audio_h_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xec, .set_ofs = 0xf0, .clr_ofs = 0xf4, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 13, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 45, .name = "top_ufs", .parent_names = ufs_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xec, .set_ofs = 0xf0, .clr_ofs = 0xf4, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 2, .gate_shift = 15, .upd_shift = 14, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 46, .name = "top_aes_fde", .parent_names = aes_fde_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xec, .set_ofs = 0xf0, .clr_ofs = 0xf4, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 2, .gate_shift = 23, .upd_shift = 15, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 47, .name = "top_audiodsp", .parent_names = audiodsp_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0xec, .set_ofs = 0xf0, .clr_ofs = 0xf4, .upd_ofs = 0x8, .mux_shift = 24, .mux_width = 3, .gate_shift = 31, .upd_shift = 16, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 6},
    {.id = 48, .name = "top_dvfsrc", .parent_names = dvfsrc_parents, .flags = CLK_SET_RATE_PARENT | CLK_IS_CRITICAL, .mux_ofs = 0x100, .set_ofs = 0x104, .clr_ofs = 0x108, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 1, .gate_shift = 7, .upd_shift = 17, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 49, .name = "top_dsi_occ", .parent_names = dsi_occ_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x100, .set_ofs = 0x104, .clr_ofs = 0x108, .upd_ofs = 0x8, .mux_shift = 8, .mux_width = 2, .gate_shift = 15, .upd_shift = 18, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 4},
    {.id = 50, .name = "top_spmi_mst", .parent_names = spmi_mst_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x100, .set_ofs = 0x104, .clr_ofs = 0x108, .upd_ofs = 0x8, .mux_shift = 16, .mux_width = 3, .gate_shift = 23, .upd_shift = 19, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 51, .name = "top_spinor", .parent_names = spinor_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x110, .set_ofs = 0x114, .clr_ofs = 0x118, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 3, .gate_shift = 6, .upd_shift = 20, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 6},
    {.id = 52, .name = "top_nna", .parent_names = nna_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x110, .set_ofs = 0x114, .clr_ofs = 0x118, .upd_ofs = 0x8, .mux_shift = 7, .mux_width = 4, .gate_shift = 14, .upd_shift = 21, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 16},
    {.id = 53, .name = "top_nna1", .parent_names = nna_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x110, .set_ofs = 0x114, .clr_ofs = 0x118, .upd_ofs = 0x8, .mux_shift = 15, .mux_width = 4, .gate_shift = 22, .upd_shift = 22, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 16},
    {.id = 54, .name = "top_nna2", .parent_names = nna2_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x110, .set_ofs = 0x114, .clr_ofs = 0x118, .upd_ofs = 0x8, .mux_shift = 23, .mux_width = 4, .gate_shift = 30, .upd_shift = 23, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 16},
    {.id = 55, .name = "top_ssusb_xhci", .parent_names = ssusb_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x120, .set_ofs = 0x124, .clr_ofs = 0x128, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 2, .gate_shift = 5, .upd_shift = 24, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 56, .name = "top_ssusb_1p", .parent_names = ssusb_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x120, .set_ofs = 0x124, .clr_ofs = 0x128, .upd_ofs = 0x8, .mux_shift = 6, .mux_width = 2, .gate_shift = 11, .upd_shift = 25, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 57, .name = "top_ssusb_xhci_1p", .parent_names = ssusb_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x120, .set_ofs = 0x124, .clr_ofs = 0x128, .upd_ofs = 0x8, .mux_shift = 12, .mux_width = 2, .gate_shift = 17, .upd_shift = 26, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
    {.id = 58, .name = "top_wpe", .parent_names = wpe_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x120, .set_ofs = 0x124, .clr_ofs = 0x128, .upd_ofs = 0x8, .mux_shift = 18, .mux_width = 4, .gate_shift = 25, .upd_shift = 27, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 9},
    {.id = 59, .name = "top_dpi", .parent_names = dpi_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x180, .set_ofs = 0x184, .clr_ofs = 0x188, .upd_ofs = 0x8, .mux_shift = 0, .mux_width = 3, .gate_shift = 6, .upd_shift = 28, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
    {.id = 60, .name = "top_u3_occ_250m", .parent_names = u3_occ_250m_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x180, .set_ofs = 0x184, .clr_ofs = 0x188, .upd_ofs = 0x8, .mux_shift = 7, .mux_width = 1, .gate_shift = 11, .upd_shift = 29, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 61, .name = "top_u3_occ_500m", .parent_names = u3_occ_500m_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x180, .set_ofs = 0x184, .clr_ofs = 0x188, .upd_ofs = 0x8, .mux_shift = 12, .mux_width = 1, .gate_shift = 16, .upd_shift = 30, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 2},
    {.id = 62, .name = "top_adsp_bus", .parent_names = adsp_bus_parents, .flags = CLK_SET_RATE_PARENT, .mux_ofs = 0x180, .set_ofs = 0x184, .clr_ofs = 0x188, .upd_ofs = 0x8, .mux_shift = 17, .mux_width = 3, .gate_shift = 23, .upd_shift = 31, .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 7},
};
// The literal 63 appears in three places that must change together: here, in num_mux_clks of
// `topck_desc`, and as the loop bound in `mt8186clk_reg_mfg_mux_notifier`. That loop looks for the
// row with id 2, the same number as mfg_clk_idx, so renumbering top_mfg makes it either attach
// another row's ops or return -EINVAL.
static_assert(sizeof(top_mtk_muxes) / sizeof(top_mtk_muxes[0]) == 63);

// Audio selectors (mux only) and dividers with gate; absent parts have shift -1.
static const mtk_composite top_muxes[] asm("top_muxes") = {
    {.id = 63, .name = "apll_i2s0_mck_sel", .parent_names = apll_mck_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 16, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 64, .name = "apll_i2s1_mck_sel", .parent_names = apll_mck_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 17, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 65, .name = "apll_i2s2_mck_sel", .parent_names = apll_mck_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 18, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 66, .name = "apll_i2s4_mck_sel", .parent_names = apll_mck_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 19, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 67, .name = "apll_tdmout_mck_sel", .parent_names = apll_mck_parents, .flags = CLK_SET_RATE_PARENT, .mux_reg = 0x320, .mux_shift = 20, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .divider_width = 0, .num_parents = 2},
    {.id = 131, .name = "apll12_div0", .parent = "apll_i2s0_mck_sel", .flags = 0, .divider_reg = 0x328, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 0, .divider_shift = 0, .divider_width = 8, .num_parents = 0},
    {.id = 132, .name = "apll12_div1", .parent = "apll_i2s1_mck_sel", .flags = 0, .divider_reg = 0x328, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 1, .divider_shift = 8, .divider_width = 8, .num_parents = 0},
    {.id = 133, .name = "apll12_div2", .parent = "apll_i2s2_mck_sel", .flags = 0, .divider_reg = 0x328, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 2, .divider_shift = 16, .divider_width = 8, .num_parents = 0},
    {.id = 134, .name = "apll12_div4", .parent = "apll_i2s4_mck_sel", .flags = 0, .divider_reg = 0x328, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 3, .divider_shift = 24, .divider_width = 8, .num_parents = 0},
    {.id = 135, .name = "apll12_div_tdmout_m", .parent = "apll_tdmout_mck_sel", .flags = 0, .divider_reg = 0x334, .gate_reg = 0x320, .mux_shift = -1, .mux_width = 0, .gate_shift = 4, .divider_shift = 0, .divider_width = 8, .num_parents = 0},
};
// Five selector rows (ids 63 to 67) and five divider rows (131 to 135), paired by parent name.
// Register 0x320 holds both the selector bits 16 to 20 and the gate bits 0 to 4, so unrelated
// clocks update the same word and need the shared lock. Bits follow row order, not the number in
// the name: apll12_div4 uses gate bit 3 and divider bits 24 to 31 of 0x328. That fills the
// register, so the tdmout divider is in 0x334. Dividers have flags 0, so their rate requests stop
// before the selector.
static_assert(sizeof(top_muxes) / sizeof(top_muxes[0]) == 10);

}  // extern "C"
