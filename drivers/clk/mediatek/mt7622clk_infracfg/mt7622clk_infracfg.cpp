// MT7622 infrastructure configuration block: six clock gates (listed out of
// id order), the CPU mux at id 0 and a one-bank reset controller without
// index map.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// Sets up a block that offers both resets and clocks from one device node. The probe registers the
// reset controller, then the gates, then the CPU mux, and publishes the clocks last. Gates and mux
// share one heap table of infra_clk_num slots, which the probe allocates and either its error path
// or the remove frees. The remove reads that table from the driver data, so it depends on the
// probe having run to its end.
static uint16_t infrasys_rst_ofs[] asm("infrasys_rst_ofs") = {0x30};

// One bank, no index map: reset numbers are the hardware lines.
static const mtk_clk_rst_desc clk_rst_desc asm("clk_rst_desc") = {
    .version = MTK_RST_SIMPLE,
    .rst_bank_ofs = infrasys_rst_ofs,
    .rst_bank_nr = 1,
    .rst_idx_map = nullptr,
    .rst_idx_map_nr = 0,
};

// Separate set and clear registers let one write change one gate without a read first. For trng_ck
// at shift 2, writing 0x4 to 0x40 stops the clock, writing 0x4 to 0x44 starts it, and bit 2 of
// 0x48 shows the state.
static const mtk_gate_regs infra_cg_regs asm("infra_cg_regs") = {
    .sta_ofs = 0x48,
    .clr_ofs = 0x44,
    .set_ofs = 0x40,
};

static const mtk_gate infra_clks[] asm("infra_clks") = {
    {.id = 1, .name = "infra_dbgclk_pd", .parent_name = "axi_sel", .regs = &infra_cg_regs, .shift = 0, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 6, .name = "trng_ck", .parent_name = "axi_sel", .regs = &infra_cg_regs, .shift = 2, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 2, .name = "infra_audio_pd", .parent_name = "aud_intbus_sel", .regs = &infra_cg_regs, .shift = 5, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 3, .name = "infra_irrx_pd", .parent_name = "irrx_sel", .regs = &infra_cg_regs, .shift = 16, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 4, .name = "infra_apxgpt_pd", .parent_name = "f10m_ref_sel", .regs = &infra_cg_regs, .shift = 18, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 5, .name = "infra_pmic_pd", .parent_name = "pmicspi_sel", .regs = &infra_cg_regs, .shift = 22, .ops = &mtk_clk_gate_ops_setclr},
};
static_assert(sizeof(infra_clks) / sizeof(infra_clks[0]) == 6);

// "armpll" is selected by field values 1 and 3.
static const char* const infra_mux1_parents[] asm("infra_mux1_parents") = {
    "clkxtal",
    "armpll",
    "main_core_en",
    "armpll",
};

// The field is two bits wide at shift 2, mask 0xc, so its values 0 to 3 index the four parents
// directly: "main_core_en" is value 2, written as 0x8. The -1 shifts mean that there is no gate
// and no divider.
static const mtk_composite cpu_muxes[] asm("cpu_muxes") = {
    {.id = 0, .name = "infra_mux1_sel", .parent_names = infra_mux1_parents, .flags = 0x4, .mux_reg = 0, .mux_shift = 2, .mux_width = 2, .gate_shift = -1, .divider_shift = -1, .num_parents = 4},
};
static_assert(sizeof(cpu_muxes) / sizeof(cpu_muxes[0]) == 1);

// Slots 0 to 6: the mux at 0 and the gates at 1 to 6. A new clock with a higher id needs a larger
// number here, or it lands outside the table.
static constexpr unsigned int infra_clk_num = 7;

static int mt7622clk_infracfg_probe(platform_device* pdev) asm("mt7622clk_infracfg_probe");
static int mt7622clk_infracfg_probe(platform_device* pdev) {
    device* dev = &pdev->dev;
    device_node* node = dev->of_node;
    // Mapped only so that a missing or busy memory resource fails the probe early.
    void* base = devm_platform_ioremap_resource(pdev, 0);
    if (IS_ERR(base)) return static_cast<int>(PTR_ERR(base));

    clk_hw_onecell_data* clk_data = mtk_alloc_clk_data(infra_clk_num);
    if (!clk_data) return -ENOMEM;

    // Tied to the device by the library, which is why neither the labels below nor the remove undo
    // it. One bank gives 32 lines; reset 5 is bit 5 at offset 0x30.
    int ret = mtk_register_reset_controller_with_dev(dev, &clk_rst_desc);
    if (ret) goto free_clk_data;
    ret = mtk_clk_register_gates(dev, node, infra_clks, 6, clk_data);
    if (ret) goto free_clk_data;
    ret = mtk_clk_register_cpumuxes(dev, node, cpu_muxes, 1, clk_data);
    if (ret) goto unregister_gates;
    ret = of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data);
    if (ret) goto unregister_cpumuxes;

    platform_set_drvdata(pdev, clk_data);
    return 0;

// Entered at the label for the last step that succeeded; each falls through to the next, and the
// table is freed last because the unregister calls read it.
unregister_cpumuxes:
    mtk_clk_unregister_cpumuxes(cpu_muxes, 1, clk_data);
unregister_gates:
    mtk_clk_unregister_gates(infra_clks, 6, clk_data);
free_clk_data:
    mtk_free_clk_data(clk_data);
    return ret;
}

static void mt7622clk_infracfg_remove(platform_device* pdev) asm("mt7622clk_infracfg_remove");
static void mt7622clk_infracfg_remove(platform_device* pdev) {
    auto* clk_data = static_cast<clk_hw_onecell_data*>(platform_get_drvdata(pdev));
    of_clk_del_provider(pdev->dev.of_node);
    mtk_clk_unregister_cpumuxes(cpu_muxes, 1, clk_data);
    mtk_clk_unregister_gates(infra_clks, 6, clk_data);
    // Must stay last: both calls above look up their clocks in this table.
    mtk_free_clk_data(clk_data);
}

static const of_device_id of_match_mt7622clk_infracfg[] asm("of_match_mt7622clk_infracfg") = {
    {.compatible = "mediatek,mt7622-infracfg"},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt7622clk_infracfg);

static platform_driver mt7622clk_infracfg_drv asm("mt7622clk_infracfg_drv") = {
    .probe = mt7622clk_infracfg_probe,
    .remove = mt7622clk_infracfg_remove,
    .driver = {
        .name = "mt7622clk-infracfg",
        .of_match_table = of_match_mt7622clk_infracfg,
    },
};

static int __init mt7622clk_infracfg_drv_init(void) asm("mt7622clk_infracfg_drv_init");
static int __init mt7622clk_infracfg_drv_init(void) {
    return __platform_driver_register(&mt7622clk_infracfg_drv, THIS_MODULE);
}

static void __exit mt7622clk_infracfg_drv_exit(void) asm("mt7622clk_infracfg_drv_exit");
static void __exit mt7622clk_infracfg_drv_exit(void) { platform_driver_unregister(&mt7622clk_infracfg_drv); }

}  // extern "C"

module_init(mt7622clk_infracfg_drv_init);
module_exit(mt7622clk_infracfg_drv_exit);
