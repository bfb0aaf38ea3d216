// MT6795 infrastructure configuration block: 14 clock gates, the two CPU
// cluster muxes and a two-bank set/clear reset controller. The gates use the
// operations without set and clear registers although their bank names them.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// A reset number n belongs to bank n / 32, bit n % 32, and the bank number indexes this array, so
// the order of the two offsets matters.
static uint16_t infra_ao_rst_ofs[] asm("infra_ao_rst_ofs") = {0x30, 0x34};
// The position is the index a consumer passes and the value is the reset number behind it: index 2
// gives 36, which is bank 1, bit 4, at offset 0x34. Reordering entries would silently point
// existing consumers at other reset lines.
static uint16_t infra_ao_idx_map[] asm("infra_ao_idx_map") = {5, 7, 36, 39, 47};

// rst_idx_map_nr bounds the consumer's index, so it has to grow together with infra_ao_idx_map.
// The reset controller keeps using this descriptor after probe returns, hence static storage.
static const mtk_clk_rst_desc clk_rst_desc asm("clk_rst_desc") = {
    .version = MTK_RST_SET_CLR,
    .rst_bank_ofs = infra_ao_rst_ofs,
    .rst_bank_nr = 2,
    .rst_idx_map = infra_ao_idx_map,
    .rst_idx_map_nr = 5,
};

// The no_setclr operations switch a gate by read-modify-write of the status register at 0x48,
// where a set bit means the clock is off.
static const mtk_gate_regs infra_cg_regs asm("infra_cg_regs") = {
    .sta_ofs = 0x48,
    .clr_ofs = 0x44,
    .set_ofs = 0x40,
};

// The id is the slot in clk_data and the shift is the hardware bit; the two drift apart after id
// 1. Bits 2 to 4 have no entry, so from id 2 on the shift is id + 3, as in infra_kp: id 13, bit
// 16.
static const mtk_gate infra_gates[] asm("infra_gates") = {
    {.id = 0, .name = "infra_dbgclk", .parent_name = "axi_sel", .regs = &infra_cg_regs, .shift = 0, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 1, .name = "infra_smi", .parent_name = "mm_sel", .regs = &infra_cg_regs, .shift = 1, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 2, .name = "infra_audio", .parent_name = "aud_intbus_sel", .regs = &infra_cg_regs, .shift = 5, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 3, .name = "infra_gce", .parent_name = "axi_sel", .regs = &infra_cg_regs, .shift = 6, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 4, .name = "infra_l2c_sram", .parent_name = "axi_sel", .regs = &infra_cg_regs, .shift = 7, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 5, .name = "infra_m4u", .parent_name = "mem_sel", .regs = &infra_cg_regs, .shift = 8, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 6, .name = "infra_md1mcu", .parent_name = "clk26m", .regs = &infra_cg_regs, .shift = 9, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 7, .name = "infra_md1bus", .parent_name = "axi_sel", .regs = &infra_cg_regs, .shift = 10, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 8, .name = "infra_dbb", .parent_name = "axi_sel", .regs = &infra_cg_regs, .shift = 11, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 9, .name = "infra_devapc", .parent_name = "clk26m", .regs = &infra_cg_regs, .shift = 12, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 10, .name = "infra_trng", .parent_name = "axi_sel", .regs = &infra_cg_regs, .shift = 13, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 11, .name = "infra_md1lte", .parent_name = "axi_sel", .regs = &infra_cg_regs, .shift = 14, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 12, .name = "infra_cpum", .parent_name = "cpum_ck", .regs = &infra_cg_regs, .shift = 15, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 13, .name = "infra_kp", .parent_name = "axi_sel", .regs = &infra_cg_regs, .shift = 16, .ops = &mtk_clk_gate_ops_no_setclr},
};
// Probe and remove pass the gate count as a literal 14, so a table of another size must stop the
// build.
static_assert(sizeof(infra_gates) / sizeof(infra_gates[0]) == 14);

// The order is the hardware encoding: the mux field holds the index of the chosen parent, so 2
// selects mainpll.
static const char* const ca53_c0_parents[] asm("ca53_c0_parents") = {
    "clk26m",
    "armca53pll",
    "mainpll",
    "univpll",
};
// This cluster's field sits in bits 2-3 of the register both muxes share, so mainpll is 2 << 2 =
// 0x8 here.
static const char* const ca53_c1_parents[] asm("ca53_c1_parents") = {
    "clk26m",
    "armca53pll",
    "mainpll",
    "univpll",
};

// CPU muxes: mux part only.
static const mtk_composite cpu_muxes[] asm("cpu_muxes") = {
    {.id = 14, .name = "infra_ca53_c0_sel", .parent_names = ca53_c0_parents, .flags = 0x4, .mux_reg = 0, .mux_shift = 0, .mux_width = 2, .gate_shift = -1, .divider_shift = -1, .num_parents = 4},
    {.id = 15, .name = "infra_ca53_c1_sel", .parent_names = ca53_c1_parents, .flags = 0x4, .mux_reg = 0, .mux_shift = 2, .mux_width = 2, .gate_shift = -1, .divider_shift = -1, .num_parents = 4},
};
static_assert(sizeof(cpu_muxes) / sizeof(cpu_muxes[0]) == 2);

// 14 gates take ids 0-13 and the muxes 14-15. A new clock needs a larger count, or its id would
// index past the end of clk_data.
static constexpr unsigned int infra_clk_num = 16;

// The assembler name is given on a separate declaration because GCC does not accept an asm label
// on a function definition.
static int mt6795clk_infracfg_probe(platform_device* pdev) asm("mt6795clk_infracfg_probe");
static int mt6795clk_infracfg_probe(platform_device* pdev) {
    device* dev = &pdev->dev;
    device_node* node = dev->of_node;
    // Mapped only so that a missing or busy memory resource fails the probe early.
    void* base = devm_platform_ioremap_resource(pdev, 0);
    if (IS_ERR(base)) return static_cast<int>(PTR_ERR(base));

    // This allocation is not device-managed, so each later failure has to pass through
    // free_clk_data.
    clk_hw_onecell_data* clk_data = mtk_alloc_clk_data(infra_clk_num);
    if (!clk_data) return -ENOMEM;

    // Registration is tied to dev, which is why neither the error path nor remove undoes it. ret
    // is declared ahead of the first goto because C++ forbids jumping past an initialised variable
    // into its scope.
    int ret = mtk_register_reset_controller_with_dev(dev, &clk_rst_desc);
    if (ret) goto free_clk_data;
    ret = mtk_clk_register_gates(dev, node, infra_gates, 14, clk_data);
    // A failed gate registration drops its own partial work, so the jump skips unregister_gates.
    if (ret) goto free_clk_data;
    ret = mtk_clk_register_cpumuxes(dev, node, cpu_muxes, 2, clk_data);
    if (ret) goto unregister_gates;
    // Published last, so that consumers cannot look up a clock whose slot is still unfilled.
    ret = of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data);
    if (ret) goto unregister_cpumuxes;

    platform_set_drvdata(pdev, clk_data);
    return 0;

// The labels fall through in reverse order of setup; a provider failure runs all three steps and
// returns its own error code.
unregister_cpumuxes:
    mtk_clk_unregister_cpumuxes(cpu_muxes, 2, clk_data);
unregister_gates:
    mtk_clk_unregister_gates(infra_gates, 14, clk_data);
free_clk_data:
    mtk_free_clk_data(clk_data);
    return ret;
}

static void mt6795clk_infracfg_remove(platform_device* pdev) asm("mt6795clk_infracfg_remove");
static void mt6795clk_infracfg_remove(platform_device* pdev) {
    auto* clk_data = static_cast<clk_hw_onecell_data*>(platform_get_drvdata(pdev));
    // Lookups must stop before the clocks behind them go away; clk_data is freed last because the
    // unregister calls still read their clocks from it.
    of_clk_del_provider(pdev->dev.of_node);
    mtk_clk_unregister_cpumuxes(cpu_muxes, 2, clk_data);
    mtk_clk_unregister_gates(infra_gates, 14, clk_data);
    mtk_free_clk_data(clk_data);
}

// The empty entry ends the table; matching walks entries until it finds one.
static const of_device_id of_match_mt6795clk_infracfg[] asm("of_match_mt6795clk_infracfg") = {
    {.compatible = "mediatek,mt6795-infracfg"},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt6795clk_infracfg);

static platform_driver mt6795clk_infracfg_drv asm("mt6795clk_infracfg_drv") = {
    .probe = mt6795clk_infracfg_probe,
    .remove = mt6795clk_infracfg_remove,
    .driver = {
        .name = "mt6795clk-infracfg",
        .of_match_table = of_match_mt6795clk_infracfg,
    },
};

static int __init mt6795clk_infracfg_drv_init(void) asm("mt6795clk_infracfg_drv_init");
static int __init mt6795clk_infracfg_drv_init(void) {
    return __platform_driver_register(&mt6795clk_infracfg_drv, THIS_MODULE);
}

static void __exit mt6795clk_infracfg_drv_exit(void) asm("mt6795clk_infracfg_drv_exit");
// Unregistering also unbinds bound devices, which runs remove for them.
static void __exit mt6795clk_infracfg_drv_exit(void) { platform_driver_unregister(&mt6795clk_infracfg_drv); }

}  // extern "C"

module_init(mt6795clk_infracfg_drv_init);
module_exit(mt6795clk_infracfg_drv_exit);
