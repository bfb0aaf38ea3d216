/*
 * Describes the PLLs and the 26 MHz gates that mt6779clk_apmixed_probe registers, PLLs first and
 * gates second, into one provider array indexed by id. The two groups are joined only by that
 * array: the gates hang from f_f26m_ck, which the top clock tables supply, while those tables in
 * turn divide the PLLs named here. The links are plain strings, so renaming a clock on one side
 * leaves its children on the other without a parent. Ids are the numbers consumers use to look
 * clocks up, so they must stay unique across both groups and below 25.
 */
#pragma once
// MT6779 PLL block: 12 PLLs and 11 oscillator gates in a provider of 25
// slots (0 and 3 empty).
#include "include/tavro/clk.h"

extern "C" {

// Ten PLLs keep a 22-bit multiplier and the post-divider, at bit 24, in one register. The two
// audio PLLs have a 32-bit multiplier that fills its register, so their post-divider and change
// strobe sit in the control register instead. With 8 integer bits, the fraction is 14 bits wide
// for the ten and 24 for the audio pair. Output below fmin comes from the post-divider: 400 MHz
// needs a division by 4, since 800 MHz is still under 1500 MHz and 1600 MHz is not. PLL_AO keeps
// the CPU and ccipll entries running without a consumer.
static const mtk_pll_data plls[] asm("plls") = {
    {.id = 1, .name = "armpll_ll", .reg = 0x200, .pwr_reg = 0x20c, .pd_reg = 0x204, .tuner_en_reg = 0, .tuner_en_bit = 0, .pd_shift = 24, .flags = PLL_AO, .rst_bar_mask = 0, .fmin = 1500000000, .fmax = 3800000000, .pcwbits = 22, .pcwibits = 8, .pcw_reg = 0x204, .pcw_chg_reg = 0},
    {.id = 2, .name = "armpll_bl", .reg = 0x210, .pwr_reg = 0x21c, .pd_reg = 0x214, .tuner_en_reg = 0, .tuner_en_bit = 0, .pd_shift = 24, .flags = PLL_AO, .rst_bar_mask = 0, .fmin = 1500000000, .fmax = 3800000000, .pcwbits = 22, .pcwibits = 8, .pcw_reg = 0x214, .pcw_chg_reg = 0},
    {.id = 4, .name = "ccipll", .reg = 0x2a0, .pwr_reg = 0x2ac, .pd_reg = 0x2a4, .tuner_en_reg = 0, .tuner_en_bit = 0, .pd_shift = 24, .flags = PLL_AO, .rst_bar_mask = 0, .fmin = 1500000000, .fmax = 3800000000, .pcwbits = 22, .pcwibits = 8, .pcw_reg = 0x2a4, .pcw_chg_reg = 0},
    {.id = 5, .name = "mainpll", .reg = 0x230, .pwr_reg = 0x23c, .pd_reg = 0x234, .tuner_en_reg = 0, .tuner_en_bit = 0, .pd_shift = 24, .flags = HAVE_RST_BAR, .rst_bar_mask = 0x1000000, .fmin = 1500000000, .fmax = 3800000000, .pcwbits = 22, .pcwibits = 8, .pcw_reg = 0x234, .pcw_chg_reg = 0},
    {.id = 6, .name = "univ2pll", .reg = 0x240, .pwr_reg = 0x24c, .pd_reg = 0x244, .tuner_en_reg = 0, .tuner_en_bit = 0, .pd_shift = 24, .flags = HAVE_RST_BAR, .rst_bar_mask = 0x1000000, .fmin = 1500000000, .fmax = 3800000000, .pcwbits = 22, .pcwibits = 8, .pcw_reg = 0x244, .pcw_chg_reg = 0},
    {.id = 10, .name = "mfgpll", .reg = 0x250, .pwr_reg = 0x25c, .pd_reg = 0x254, .tuner_en_reg = 0, .tuner_en_bit = 0, .pd_shift = 24, .flags = 0, .rst_bar_mask = 0, .fmin = 1500000000, .fmax = 3800000000, .pcwbits = 22, .pcwibits = 8, .pcw_reg = 0x254, .pcw_chg_reg = 0},
    {.id = 7, .name = "msdcpll", .reg = 0x260, .pwr_reg = 0x26c, .pd_reg = 0x264, .tuner_en_reg = 0, .tuner_en_bit = 0, .pd_shift = 24, .flags = 0, .rst_bar_mask = 0, .fmin = 1500000000, .fmax = 3800000000, .pcwbits = 22, .pcwibits = 8, .pcw_reg = 0x264, .pcw_chg_reg = 0},
    {.id = 11, .name = "tvdpll", .reg = 0x270, .pwr_reg = 0x27c, .pd_reg = 0x274, .tuner_en_reg = 0, .tuner_en_bit = 0, .pd_shift = 24, .flags = 0, .rst_bar_mask = 0, .fmin = 1500000000, .fmax = 3800000000, .pcwbits = 22, .pcwibits = 8, .pcw_reg = 0x274, .pcw_chg_reg = 0},
    {.id = 8, .name = "adsppll", .reg = 0x2b0, .pwr_reg = 0x2bc, .pd_reg = 0x2b4, .tuner_en_reg = 0, .tuner_en_bit = 0, .pd_shift = 24, .flags = HAVE_RST_BAR, .rst_bar_mask = 0x800000, .fmin = 1500000000, .fmax = 3800000000, .pcwbits = 22, .pcwibits = 8, .pcw_reg = 0x2b4, .pcw_chg_reg = 0},
    {.id = 9, .name = "mmpll", .reg = 0x280, .pwr_reg = 0x28c, .pd_reg = 0x284, .tuner_en_reg = 0, .tuner_en_bit = 0, .pd_shift = 24, .flags = HAVE_RST_BAR, .rst_bar_mask = 0x800000, .fmin = 1500000000, .fmax = 3800000000, .pcwbits = 22, .pcwibits = 8, .pcw_reg = 0x284, .pcw_chg_reg = 0},
    {.id = 12, .name = "apll1", .reg = 0x2c0, .pwr_reg = 0x2d0, .pd_reg = 0x2c0, .tuner_en_reg = 0x14, .tuner_en_bit = 0, .pd_shift = 1, .flags = 0, .rst_bar_mask = 0, .fmin = 1500000000, .fmax = 3800000000, .pcwbits = 32, .pcwibits = 8, .pcw_reg = 0x2c4, .pcw_chg_reg = 0x2c0},
    {.id = 13, .name = "apll2", .reg = 0x2d4, .pwr_reg = 0x2e4, .pd_reg = 0x2d4, .tuner_en_reg = 0x14, .tuner_en_bit = 1, .pd_shift = 1, .flags = 0, .rst_bar_mask = 0, .fmin = 1500000000, .fmax = 3800000000, .pcwbits = 32, .pcwibits = 8, .pcw_reg = 0x2d8, .pcw_chg_reg = 0x2d4},
};
// The probe passes the literal 12, so a row added or removed here must be matched there and in the
// slot count.
static_assert(sizeof(plls) / sizeof(plls[0]) == 12);

// Status, set and clear share one offset because this register has no separate set and clear
// ports. Gate changes are therefore read-modify-write, and the ops chosen below must be a
// no_setclr kind.
static const mtk_gate_regs apmixed_cg_regs asm("apmixed_cg_regs") = {
    .sta_ofs = 0x20,
    .clr_ofs = 0x20,
    .set_ofs = 0x20,
};

// The inverted ops mean a set bit lets the clock through: enabling shift 4 turns on mask 0x10 in
// register 0x20, and disabling clears it. Bits 10, 12 and 15 belong to no gate here.
// apmixed_appll26m is critical, so the clock core holds it on even with no user.
static const mtk_gate apmixed_clks[] asm("apmixed_clks") = {
    {.id = 14, .name = "apmixed_ssusb26m", .parent_name = "f_f26m_ck", .regs = &apmixed_cg_regs, .shift = 4, .ops = &mtk_clk_gate_ops_no_setclr_inv},
    {.id = 15, .name = "apmixed_appll26m", .parent_name = "f_f26m_ck", .regs = &apmixed_cg_regs, .shift = 5, .ops = &mtk_clk_gate_ops_no_setclr_inv, .flags = CLK_IS_CRITICAL},
    {.id = 16, .name = "apmixed_mipic026m", .parent_name = "f_f26m_ck", .regs = &apmixed_cg_regs, .shift = 6, .ops = &mtk_clk_gate_ops_no_setclr_inv},
    {.id = 17, .name = "apmixed_mdpll26m", .parent_name = "f_f26m_ck", .regs = &apmixed_cg_regs, .shift = 7, .ops = &mtk_clk_gate_ops_no_setclr_inv},
    {.id = 18, .name = "apmixed_mmsys26m", .parent_name = "f_f26m_ck", .regs = &apmixed_cg_regs, .shift = 8, .ops = &mtk_clk_gate_ops_no_setclr_inv},
    {.id = 19, .name = "apmixed_ufs26m", .parent_name = "f_f26m_ck", .regs = &apmixed_cg_regs, .shift = 9, .ops = &mtk_clk_gate_ops_no_setclr_inv},
    {.id = 20, .name = "apmixed_mipic126m", .parent_name = "f_f26m_ck", .regs = &apmixed_cg_regs, .shift = 11, .ops = &mtk_clk_gate_ops_no_setclr_inv},
    {.id = 21, .name = "apmixed_mempll26m", .parent_name = "f_f26m_ck", .regs = &apmixed_cg_regs, .shift = 13, .ops = &mtk_clk_gate_ops_no_setclr_inv},
    {.id = 22, .name = "apmixed_lvpll26m", .parent_name = "f_f26m_ck", .regs = &apmixed_cg_regs, .shift = 14, .ops = &mtk_clk_gate_ops_no_setclr_inv},
    {.id = 23, .name = "apmixed_mipid026m", .parent_name = "f_f26m_ck", .regs = &apmixed_cg_regs, .shift = 16, .ops = &mtk_clk_gate_ops_no_setclr_inv},
    {.id = 24, .name = "apmixed_mipid126m", .parent_name = "f_f26m_ck", .regs = &apmixed_cg_regs, .shift = 17, .ops = &mtk_clk_gate_ops_no_setclr_inv},
};
// Guards the literal 11 in the probe, which would otherwise drop rows or read past the end.
static_assert(sizeof(apmixed_clks) / sizeof(apmixed_clks[0]) == 11);

}  // extern "C"
