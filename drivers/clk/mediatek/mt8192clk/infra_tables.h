/*
 * Constant tables tell the MediaTek clock library how to build the gates of two MT8192 blocks;
 * there is no executable code here. Each gate row points to a register triple and names a bit and
 * a parent clock, and a descriptor then gathers the rows, their count and, for the larger block,
 * the reset layout. The library walks the rows at probe, creates a clock from each and files it
 * under the row's id. The tables are static, so each source file that includes this header gets
 * its own copy, and the asm labels fix the emitted symbol names.
 */
#pragma once
// MT8192 infrastructure block (121 gates and a five-bank set/clear reset
// controller) and peripheral block (one inverted gate), both registered by
// the clock library from their descriptions.
#include "include/tavro/clk.h"

extern "C" {

// Offset of each reset bank, indexed by hardware id / 32, with id % 32 giving the bit. In the
// set/clear scheme a write to the bank's offset asserts a reset and a write 4 bytes higher
// releases it, so bank 0 uses 0x120 and 0x124. The first four banks are 0x10 apart but the fifth
// is at 0x730, so the address has to come from this table and cannot be computed from the bank
// number.
static uint16_t infra_ao_rst_ofs[] asm("infra_ao_rst_ofs") = {0x120, 0x130, 0x140, 0x150, 0x730};
// Translates the reset number a consumer passes, which is the position in this array, into a
// hardware id of bank * 32 + bit. Number 1 gives 79 = 2 * 32 + 15, so bit 15 at 0x140. Number 2
// gives 101 = 3 * 32 + 5, bit 5 at 0x150. Numbers 3 and 4 give 129 and 140, bits 1 and 12 of bank
// 4 at 0x730. No entry lands in bank 1, yet its offset must stay in the table above or later banks
// would shift down. Add new entries at the end to keep existing numbers valid.
static uint16_t infra_ao_idx_map[] asm("infra_ao_idx_map") = {0, 79, 101, 129, 140};

// The two counts are independent although both are 5: rst_bank_nr counts registers, rst_idx_map_nr
// counts the resets that consumers can name. Because a map is present, the library takes the
// number of resets from rst_idx_map_nr, so 0 to 4 are accepted and 5 or more is refused when a
// device tree reference is translated. Each count has to change together with its array.
static const mtk_clk_rst_desc clk_rst_desc asm("clk_rst_desc") = {
    .version = MTK_RST_SET_CLR,
    .rst_bank_ofs = infra_ao_rst_ofs,
    .rst_bank_nr = 5,
    .rst_idx_map = infra_ao_idx_map,
    .rst_idx_map_nr = 5,
};

// A set bit stops the clock in this and the other infra banks. Writing 1 << shift to set_ofs gates
// it, writing the same value to clr_ofs lets it run, and the bit reads 0 at sta_ofs while it runs.
// Zero bits in a write have no effect, so gates sharing a bank need no read-modify-write and
// cannot undo each other. For infra_uart0, shift 22, the value is 0x400000: written to 0x84 it
// starts the clock, to 0x80 it stops it. Ids 0 to 26 live here; bits 7, 20, 26, 29 and 30 have no
// row.
static const mtk_gate_regs infra0_cg_regs asm("infra0_cg_regs") = {
    .sta_ofs = 0x90,
    .clr_ofs = 0x84,
    .set_ofs = 0x80,
};
// Ids 27 to 53 live here; bits 0, 3, 7, 21 and 22 have no row. Clear is 4 bytes above set in all
// six infra banks, but status has no fixed distance: it is 0x10 above set in the first bank, 0xc
// here and 8 in the remaining four. Copying a triple and adding a constant therefore gives a wrong
// status address for the first two banks.
static const mtk_gate_regs infra1_cg_regs asm("infra1_cg_regs") = {
    .sta_ofs = 0x94,
    .clr_ofs = 0x8c,
    .set_ofs = 0x88,
};
// Ids 54 to 82 live here, the fullest bank with 29 of 32 bits described; bits 8, 15 and 17 have no
// row. The last one, infra_ssusb_xhci at shift 31, starts with 0x80000000 written to 0xa8.
static const mtk_gate_regs infra2_cg_regs asm("infra2_cg_regs") = {
    .sta_ofs = 0xac,
    .clr_ofs = 0xa8,
    .set_ofs = 0xa4,
};
// Ids 83 to 110 live here; bits 3, 4, 12 and 13 have no row. For infra_i2c6, shift 6, writing 0x40
// to 0xc4 starts the clock and writing it to 0xc0 stops it.
static const mtk_gate_regs infra3_cg_regs asm("infra3_cg_regs") = {
    .sta_ofs = 0xc8,
    .clr_ofs = 0xc4,
    .set_ofs = 0xc0,
};
// Used by a single row, infra_ap_dma at bit 31. Its parent is another gate, infra_ap_dma_pseudo,
// at bit 12 of the first bank. The clock framework enables parents first, so starting it from cold
// writes 0x1000 to 0x84 and then 0x80000000 to 0xd4; stopping runs the other way round.
static const mtk_gate_regs infra4_cg_regs asm("infra4_cg_regs") = {
    .sta_ofs = 0xd8,
    .clr_ofs = 0xd4,
    .set_ofs = 0xd0,
};
// Ids 111 to 119 live here, on bits 0 to 6, 30 and 31. Bits 0 and 1 are infra_133m and infra_66m,
// both marked critical, so a stray write of 0x3 to 0xe0 would stop two clocks that the framework
// is meant to keep running.
static const mtk_gate_regs infra5_cg_regs asm("infra5_cg_regs") = {
    .sta_ofs = 0xe8,
    .clr_ofs = 0xe4,
    .set_ofs = 0xe0,
};

// The id, not the array position, picks a clock's slot in the provider, so a row may move but
// changing its id breaks consumers that refer to it. Rows follow bank and bit order, which is why
// id 120 stands between 110 and 111. Ids cover 0 to 120 once each; the library skips a row whose
// id is already taken. The four CLK_IS_CRITICAL rows (44, 104, 111 and 112) are enabled at
// registration and stay on without a consumer. Members left out of a row, such as .flags or
// .hwv_regs, are zero or null.
static const mtk_gate infra_clks[] asm("infra_clks") = {
    {.id = 0, .name = "infra_pmic_tmr", .parent_name = "pwrap_ulposc_sel", .regs = &infra0_cg_regs, .shift = 0, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 1, .name = "infra_pmic_ap", .parent_name = "pwrap_ulposc_sel", .regs = &infra0_cg_regs, .shift = 1, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 2, .name = "infra_pmic_md", .parent_name = "pwrap_ulposc_sel", .regs = &infra0_cg_regs, .shift = 2, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 3, .name = "infra_pmic_conn", .parent_name = "pwrap_ulposc_sel", .regs = &infra0_cg_regs, .shift = 3, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 4, .name = "infra_scpsys", .parent_name = "scp_sel", .regs = &infra0_cg_regs, .shift = 4, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 5, .name = "infra_sej", .parent_name = "axi_sel", .regs = &infra0_cg_regs, .shift = 5, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 6, .name = "infra_apxgpt", .parent_name = "axi_sel", .regs = &infra0_cg_regs, .shift = 6, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 7, .name = "infra_gce", .parent_name = "axi_sel", .regs = &infra0_cg_regs, .shift = 8, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 8, .name = "infra_gce2", .parent_name = "axi_sel", .regs = &infra0_cg_regs, .shift = 9, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 9, .name = "infra_therm", .parent_name = "axi_sel", .regs = &infra0_cg_regs, .shift = 10, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 10, .name = "infra_i2c0", .parent_name = "i2c_sel", .regs = &infra0_cg_regs, .shift = 11, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 11, .name = "infra_ap_dma_pseudo", .parent_name = "axi_sel", .regs = &infra0_cg_regs, .shift = 12, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 12, .name = "infra_i2c2", .parent_name = "i2c_sel", .regs = &infra0_cg_regs, .shift = 13, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 13, .name = "infra_i2c3", .parent_name = "i2c_sel", .regs = &infra0_cg_regs, .shift = 14, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 14, .name = "infra_pwm_h", .parent_name = "axi_sel", .regs = &infra0_cg_regs, .shift = 15, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 15, .name = "infra_pwm1", .parent_name = "pwm_sel", .regs = &infra0_cg_regs, .shift = 16, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 16, .name = "infra_pwm2", .parent_name = "pwm_sel", .regs = &infra0_cg_regs, .shift = 17, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 17, .name = "infra_pwm3", .parent_name = "pwm_sel", .regs = &infra0_cg_regs, .shift = 18, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 18, .name = "infra_pwm4", .parent_name = "pwm_sel", .regs = &infra0_cg_regs, .shift = 19, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 19, .name = "infra_pwm", .parent_name = "pwm_sel", .regs = &infra0_cg_regs, .shift = 21, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 20, .name = "infra_uart0", .parent_name = "uart_sel", .regs = &infra0_cg_regs, .shift = 22, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 21, .name = "infra_uart1", .parent_name = "uart_sel", .regs = &infra0_cg_regs, .shift = 23, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 22, .name = "infra_uart2", .parent_name = "uart_sel", .regs = &infra0_cg_regs, .shift = 24, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 23, .name = "infra_uart3", .parent_name = "uart_sel", .regs = &infra0_cg_regs, .shift = 25, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 24, .name = "infra_gce_26m", .parent_name = "axi_sel", .regs = &infra0_cg_regs, .shift = 27, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 25, .name = "infra_cq_dma_fpc", .parent_name = "axi_sel", .regs = &infra0_cg_regs, .shift = 28, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 26, .name = "infra_btif", .parent_name = "axi_sel", .regs = &infra0_cg_regs, .shift = 31, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 27, .name = "infra_spi0", .parent_name = "spi_sel", .regs = &infra1_cg_regs, .shift = 1, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 28, .name = "infra_msdc0", .parent_name = "msdc50_0_h_sel", .regs = &infra1_cg_regs, .shift = 2, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 29, .name = "infra_msdc1", .parent_name = "msdc50_0_h_sel", .regs = &infra1_cg_regs, .shift = 4, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 30, .name = "infra_msdc2", .parent_name = "msdc50_0_h_sel", .regs = &infra1_cg_regs, .shift = 5, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 31, .name = "infra_msdc0_src", .parent_name = "msdc50_0_sel", .regs = &infra1_cg_regs, .shift = 6, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 32, .name = "infra_gcpu", .parent_name = "axi_sel", .regs = &infra1_cg_regs, .shift = 8, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 33, .name = "infra_trng", .parent_name = "axi_sel", .regs = &infra1_cg_regs, .shift = 9, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 34, .name = "infra_auxadc", .parent_name = "clk26m", .regs = &infra1_cg_regs, .shift = 10, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 35, .name = "infra_cpum", .parent_name = "axi_sel", .regs = &infra1_cg_regs, .shift = 11, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 36, .name = "infra_ccif1_ap", .parent_name = "axi_sel", .regs = &infra1_cg_regs, .shift = 12, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 37, .name = "infra_ccif1_md", .parent_name = "axi_sel", .regs = &infra1_cg_regs, .shift = 13, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 38, .name = "infra_auxadc_md", .parent_name = "clk26m", .regs = &infra1_cg_regs, .shift = 14, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 39, .name = "infra_pcie_tl_26m", .parent_name = "axi_sel", .regs = &infra1_cg_regs, .shift = 15, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 40, .name = "infra_msdc1_src", .parent_name = "msdc30_1_sel", .regs = &infra1_cg_regs, .shift = 16, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 41, .name = "infra_msdc2_src", .parent_name = "msdc30_2_sel", .regs = &infra1_cg_regs, .shift = 17, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 42, .name = "infra_pcie_tl_96m", .parent_name = "tl_sel", .regs = &infra1_cg_regs, .shift = 18, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 43, .name = "infra_pcie_pl_p_250m", .parent_name = "axi_sel", .regs = &infra1_cg_regs, .shift = 19, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 44, .name = "infra_device_apc", .parent_name = "axi_sel", .regs = &infra1_cg_regs, .shift = 20, .ops = &mtk_clk_gate_ops_setclr, .flags = CLK_IS_CRITICAL},
    {.id = 45, .name = "infra_ccif_ap", .parent_name = "axi_sel", .regs = &infra1_cg_regs, .shift = 23, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 46, .name = "infra_debugsys", .parent_name = "axi_sel", .regs = &infra1_cg_regs, .shift = 24, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 47, .name = "infra_audio", .parent_name = "axi_sel", .regs = &infra1_cg_regs, .shift = 25, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 48, .name = "infra_ccif_md", .parent_name = "axi_sel", .regs = &infra1_cg_regs, .shift = 26, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 49, .name = "infra_dxcc_sec_core", .parent_name = "dxcc_sel", .regs = &infra1_cg_regs, .shift = 27, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 50, .name = "infra_dxcc_ao", .parent_name = "dxcc_sel", .regs = &infra1_cg_regs, .shift = 28, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 51, .name = "infra_dbg_trace", .parent_name = "axi_sel", .regs = &infra1_cg_regs, .shift = 29, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 52, .name = "infra_devmpu_b", .parent_name = "axi_sel", .regs = &infra1_cg_regs, .shift = 30, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 53, .name = "infra_dramc_f26m", .parent_name = "clk26m", .regs = &infra1_cg_regs, .shift = 31, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 54, .name = "infra_irtx", .parent_name = "clk26m", .regs = &infra2_cg_regs, .shift = 0, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 55, .name = "infra_ssusb", .parent_name = "usb_top_sel", .regs = &infra2_cg_regs, .shift = 1, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 56, .name = "infra_disp_pwm", .parent_name = "axi_sel", .regs = &infra2_cg_regs, .shift = 2, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 57, .name = "infra_cldma_b", .parent_name = "axi_sel", .regs = &infra2_cg_regs, .shift = 3, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 58, .name = "infra_audio_26m_b", .parent_name = "clk26m", .regs = &infra2_cg_regs, .shift = 4, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 59, .name = "infra_modem_temp_share", .parent_name = "clk26m", .regs = &infra2_cg_regs, .shift = 5, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 60, .name = "infra_spi1", .parent_name = "spi_sel", .regs = &infra2_cg_regs, .shift = 6, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 61, .name = "infra_i2c4", .parent_name = "i2c_sel", .regs = &infra2_cg_regs, .shift = 7, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 62, .name = "infra_spi2", .parent_name = "spi_sel", .regs = &infra2_cg_regs, .shift = 9, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 63, .name = "infra_spi3", .parent_name = "spi_sel", .regs = &infra2_cg_regs, .shift = 10, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 64, .name = "infra_unipro_sys", .parent_name = "ufs_sel", .regs = &infra2_cg_regs, .shift = 11, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 65, .name = "infra_unipro_tick", .parent_name = "clk26m", .regs = &infra2_cg_regs, .shift = 12, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 66, .name = "infra_ufs_mp_sap_b", .parent_name = "clk26m", .regs = &infra2_cg_regs, .shift = 13, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 67, .name = "infra_md32_b", .parent_name = "axi_sel", .regs = &infra2_cg_regs, .shift = 14, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 68, .name = "infra_unipro_mbist", .parent_name = "axi_sel", .regs = &infra2_cg_regs, .shift = 16, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 69, .name = "infra_i2c5", .parent_name = "i2c_sel", .regs = &infra2_cg_regs, .shift = 18, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 70, .name = "infra_i2c5_arbiter", .parent_name = "i2c_sel", .regs = &infra2_cg_regs, .shift = 19, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 71, .name = "infra_i2c5_imm", .parent_name = "i2c_sel", .regs = &infra2_cg_regs, .shift = 20, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 72, .name = "infra_i2c1_arbiter", .parent_name = "i2c_sel", .regs = &infra2_cg_regs, .shift = 21, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 73, .name = "infra_i2c1_imm", .parent_name = "i2c_sel", .regs = &infra2_cg_regs, .shift = 22, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 74, .name = "infra_i2c2_arbiter", .parent_name = "i2c_sel", .regs = &infra2_cg_regs, .shift = 23, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 75, .name = "infra_i2c2_imm", .parent_name = "i2c_sel", .regs = &infra2_cg_regs, .shift = 24, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 76, .name = "infra_spi4", .parent_name = "spi_sel", .regs = &infra2_cg_regs, .shift = 25, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 77, .name = "infra_spi5", .parent_name = "spi_sel", .regs = &infra2_cg_regs, .shift = 26, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 78, .name = "infra_cq_dma", .parent_name = "axi_sel", .regs = &infra2_cg_regs, .shift = 27, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 79, .name = "infra_ufs", .parent_name = "ufs_sel", .regs = &infra2_cg_regs, .shift = 28, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 80, .name = "infra_aes_ufsfde", .parent_name = "aes_ufsfde_sel", .regs = &infra2_cg_regs, .shift = 29, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 81, .name = "infra_ufs_tick", .parent_name = "ufs_sel", .regs = &infra2_cg_regs, .shift = 30, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 82, .name = "infra_ssusb_xhci", .parent_name = "ssusb_xhci_sel", .regs = &infra2_cg_regs, .shift = 31, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 83, .name = "infra_msdc0_self", .parent_name = "msdc50_0_sel", .regs = &infra3_cg_regs, .shift = 0, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 84, .name = "infra_msdc1_self", .parent_name = "msdc50_0_sel", .regs = &infra3_cg_regs, .shift = 1, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 85, .name = "infra_msdc2_self", .parent_name = "msdc50_0_sel", .regs = &infra3_cg_regs, .shift = 2, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 86, .name = "infra_ufs_axi", .parent_name = "axi_sel", .regs = &infra3_cg_regs, .shift = 5, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 87, .name = "infra_i2c6", .parent_name = "i2c_sel", .regs = &infra3_cg_regs, .shift = 6, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 88, .name = "infra_ap_msdc0", .parent_name = "msdc50_0_sel", .regs = &infra3_cg_regs, .shift = 7, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 89, .name = "infra_md_msdc0", .parent_name = "msdc50_0_sel", .regs = &infra3_cg_regs, .shift = 8, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 90, .name = "infra_ccif5_ap", .parent_name = "axi_sel", .regs = &infra3_cg_regs, .shift = 9, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 91, .name = "infra_ccif5_md", .parent_name = "axi_sel", .regs = &infra3_cg_regs, .shift = 10, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 92, .name = "infra_pcie_top_h_133m", .parent_name = "axi_sel", .regs = &infra3_cg_regs, .shift = 11, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 93, .name = "infra_flashif_top_h_133m", .parent_name = "axi_sel", .regs = &infra3_cg_regs, .shift = 14, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 94, .name = "infra_pcie_peri_26m", .parent_name = "axi_sel", .regs = &infra3_cg_regs, .shift = 15, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 95, .name = "infra_ccif2_ap", .parent_name = "axi_sel", .regs = &infra3_cg_regs, .shift = 16, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 96, .name = "infra_ccif2_md", .parent_name = "axi_sel", .regs = &infra3_cg_regs, .shift = 17, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 97, .name = "infra_ccif3_ap", .parent_name = "axi_sel", .regs = &infra3_cg_regs, .shift = 18, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 98, .name = "infra_ccif3_md", .parent_name = "axi_sel", .regs = &infra3_cg_regs, .shift = 19, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 99, .name = "infra_sej_f13m", .parent_name = "clk26m", .regs = &infra3_cg_regs, .shift = 20, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 100, .name = "infra_aes", .parent_name = "axi_sel", .regs = &infra3_cg_regs, .shift = 21, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 101, .name = "infra_i2c7", .parent_name = "i2c_sel", .regs = &infra3_cg_regs, .shift = 22, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 102, .name = "infra_i2c8", .parent_name = "i2c_sel", .regs = &infra3_cg_regs, .shift = 23, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 103, .name = "infra_fbist2fpc", .parent_name = "msdc50_0_sel", .regs = &infra3_cg_regs, .shift = 24, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 104, .name = "infra_device_apc_sync", .parent_name = "axi_sel", .regs = &infra3_cg_regs, .shift = 25, .ops = &mtk_clk_gate_ops_setclr, .flags = CLK_IS_CRITICAL},
    {.id = 105, .name = "infra_dpmaif_main", .parent_name = "dpmaif_main_sel", .regs = &infra3_cg_regs, .shift = 26, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 106, .name = "infra_pcie_tl_32k", .parent_name = "axi_sel", .regs = &infra3_cg_regs, .shift = 27, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 107, .name = "infra_ccif4_ap", .parent_name = "axi_sel", .regs = &infra3_cg_regs, .shift = 28, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 108, .name = "infra_ccif4_md", .parent_name = "axi_sel", .regs = &infra3_cg_regs, .shift = 29, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 109, .name = "infra_spi6", .parent_name = "spi_sel", .regs = &infra3_cg_regs, .shift = 30, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 110, .name = "infra_spi7", .parent_name = "spi_sel", .regs = &infra3_cg_regs, .shift = 31, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 120, .name = "infra_ap_dma", .parent_name = "infra_ap_dma_pseudo", .regs = &infra4_cg_regs, .shift = 31, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 111, .name = "infra_133m", .parent_name = "axi_sel", .regs = &infra5_cg_regs, .shift = 0, .ops = &mtk_clk_gate_ops_setclr, .flags = CLK_IS_CRITICAL},
    {.id = 112, .name = "infra_66m", .parent_name = "axi_sel", .regs = &infra5_cg_regs, .shift = 1, .ops = &mtk_clk_gate_ops_setclr, .flags = CLK_IS_CRITICAL},
    {.id = 113, .name = "infra_66m_peri_bus", .parent_name = "axi_sel", .regs = &infra5_cg_regs, .shift = 2, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 114, .name = "infra_free_dcm_133m", .parent_name = "axi_sel", .regs = &infra5_cg_regs, .shift = 3, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 115, .name = "infra_free_dcm_66m", .parent_name = "axi_sel", .regs = &infra5_cg_regs, .shift = 4, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 116, .name = "infra_peri_bus_dcm_133m", .parent_name = "axi_sel", .regs = &infra5_cg_regs, .shift = 5, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 117, .name = "infra_peri_bus_dcm_66m", .parent_name = "axi_sel", .regs = &infra5_cg_regs, .shift = 6, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 118, .name = "infra_flashif_peri_26m", .parent_name = "axi_sel", .regs = &infra5_cg_regs, .shift = 30, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 119, .name = "infra_flashif_fsflash", .parent_name = "axi_sel", .regs = &infra5_cg_regs, .shift = 31, .ops = &mtk_clk_gate_ops_setclr},
};
// Ties the table to the literal 121 in infra_desc, so adding or removing a row stops the build
// until the numbers are looked at again. The six banks contribute 27 + 27 + 29 + 28 + 1 + 9 = 121
// rows. Only the count is checked: a repeated id or a wrong shift still compiles.
static_assert(sizeof(infra_clks) / sizeof(infra_clks[0]) == 121);

// num_clks serves twice: it is the number of rows the library walks and, as no other kind of clock
// is listed, the size of the provider's slot array. The highest id that fits is therefore num_clks
// - 1 = 120, which infra_ap_dma uses. A smaller count would leave out rows at the end of the table
// and also leave id 120 without a slot. The non-null rst_desc makes the library register a reset
// controller for the same device.
static const mtk_clk_desc infra_desc asm("infra_desc") = {
    .clks = infra_clks,
    .num_clks = 121,
    .rst_desc = &clk_rst_desc,
};

// One register for set, clear and status; the bit sense is inverted.
static const mtk_gate_regs peri_cg_regs asm("peri_cg_regs") = {
    .sta_ofs = 0x20c,
    .clr_ofs = 0x20c,
    .set_ofs = 0x20c,
};

// With these ops a set bit means running, the reverse of the infra gates. Starting reads 0x20c,
// ORs in 1 << 31 = 0x80000000 and writes it back; stopping clears that bit, and the other 31 bits
// keep their values. The setclr ops would be wrong here, since they write the bare mask and would
// overwrite the rest of the register. The id starts again at 0 because this block has its own
// provider, so id 0 here and id 0 in infra_clks are different clocks.
static const mtk_gate peri_clks[] asm("peri_clks") = {
    {.id = 0, .name = "peri_periaxi", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 31, .ops = &mtk_clk_gate_ops_no_setclr_inv},
};
// Guards the literal 1 in peri_desc. A second row would need id 1, and both this number and
// num_clks raised to 2.
static_assert(sizeof(peri_clks) / sizeof(peri_clks[0]) == 1);

// Leaving out rst_desc makes it null, so the library registers no reset controller for this block.
// The provider gets a single slot, which makes 0 the only id a consumer can ask for.
static const mtk_clk_desc peri_desc asm("peri_desc") = {
    .clks = peri_clks,
    .num_clks = 1,
};

}  // extern "C"
