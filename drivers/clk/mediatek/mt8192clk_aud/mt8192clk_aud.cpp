// MT8192 audio block: 32 gates registered by the clock library from one
// description, then the platform devices of the node's children.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// Each bank has one register for status, set and clear alike.
static const mtk_gate_regs aud0_cg_regs asm("aud0_cg_regs") = {
    .sta_ofs = 0x0,
    .clr_ofs = 0x0,
    .set_ofs = 0x0,
};
// Bank at offset 0x4, used by ids 11 to 26.
static const mtk_gate_regs aud1_cg_regs asm("aud1_cg_regs") = {
    .sta_ofs = 0x4,
    .clr_ofs = 0x4,
    .set_ofs = 0x4,
};
// Bank at offset 0x8, used by ids 27 to 31.
static const mtk_gate_regs aud2_cg_regs asm("aud2_cg_regs") = {
    .sta_ofs = 0x8,
    .clr_ofs = 0x8,
    .set_ofs = 0x8,
};

// The id is the slot in the clock table that consumers ask for; bank and shift alone choose the
// hardware bit. Id 11, for example, is bit 4 of the register at 0x4, so its mask is 0x10. These
// ops are not inverted: a gate runs while its bit is clear, and enabling clears it by
// read-modify-write. Parents are found by name and none of them is in this table, so a misspelt
// name leaves a clock without its parent. Note the tuners: id 3 hangs on aud_engen2_sel and id 4
// on aud_engen1_sel, the reverse of ids 1 and 2.
static const mtk_gate aud_clks[] asm("aud_clks") = {
    {.id = 0, .name = "aud_afe", .parent_name = "audio_sel", .regs = &aud0_cg_regs, .shift = 2, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 1, .name = "aud_22m", .parent_name = "aud_engen1_sel", .regs = &aud0_cg_regs, .shift = 8, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 2, .name = "aud_24m", .parent_name = "aud_engen2_sel", .regs = &aud0_cg_regs, .shift = 9, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 3, .name = "aud_apll2_tuner", .parent_name = "aud_engen2_sel", .regs = &aud0_cg_regs, .shift = 18, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 4, .name = "aud_apll_tuner", .parent_name = "aud_engen1_sel", .regs = &aud0_cg_regs, .shift = 19, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 5, .name = "aud_tdm", .parent_name = "aud_1_sel", .regs = &aud0_cg_regs, .shift = 20, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 6, .name = "aud_adc", .parent_name = "audio_sel", .regs = &aud0_cg_regs, .shift = 24, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 7, .name = "aud_dac", .parent_name = "audio_sel", .regs = &aud0_cg_regs, .shift = 25, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 8, .name = "aud_dac_predis", .parent_name = "audio_sel", .regs = &aud0_cg_regs, .shift = 26, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 9, .name = "aud_tml", .parent_name = "audio_sel", .regs = &aud0_cg_regs, .shift = 27, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 10, .name = "aud_nle", .parent_name = "audio_sel", .regs = &aud0_cg_regs, .shift = 28, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 11, .name = "aud_i2s1_b", .parent_name = "audio_sel", .regs = &aud1_cg_regs, .shift = 4, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 12, .name = "aud_i2s2_b", .parent_name = "audio_sel", .regs = &aud1_cg_regs, .shift = 5, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 13, .name = "aud_i2s3_b", .parent_name = "audio_sel", .regs = &aud1_cg_regs, .shift = 6, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 14, .name = "aud_i2s4_b", .parent_name = "audio_sel", .regs = &aud1_cg_regs, .shift = 7, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 15, .name = "aud_connsys_i2s_asrc", .parent_name = "audio_sel", .regs = &aud1_cg_regs, .shift = 12, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 16, .name = "aud_general1_asrc", .parent_name = "audio_sel", .regs = &aud1_cg_regs, .shift = 13, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 17, .name = "aud_general2_asrc", .parent_name = "audio_sel", .regs = &aud1_cg_regs, .shift = 14, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 18, .name = "aud_dac_hires", .parent_name = "audio_h_sel", .regs = &aud1_cg_regs, .shift = 15, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 19, .name = "aud_adc_hires", .parent_name = "audio_h_sel", .regs = &aud1_cg_regs, .shift = 16, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 20, .name = "aud_adc_hires_tml", .parent_name = "audio_h_sel", .regs = &aud1_cg_regs, .shift = 17, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 21, .name = "aud_adda6_adc", .parent_name = "audio_sel", .regs = &aud1_cg_regs, .shift = 20, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 22, .name = "aud_adda6_adc_hires", .parent_name = "audio_h_sel", .regs = &aud1_cg_regs, .shift = 21, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 23, .name = "aud_3rd_dac", .parent_name = "audio_sel", .regs = &aud1_cg_regs, .shift = 28, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 24, .name = "aud_3rd_dac_predis", .parent_name = "audio_sel", .regs = &aud1_cg_regs, .shift = 29, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 25, .name = "aud_3rd_dac_tml", .parent_name = "audio_sel", .regs = &aud1_cg_regs, .shift = 30, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 26, .name = "aud_3rd_dac_hires", .parent_name = "audio_h_sel", .regs = &aud1_cg_regs, .shift = 31, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 27, .name = "aud_i2s5_b", .parent_name = "audio_sel", .regs = &aud2_cg_regs, .shift = 0, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 28, .name = "aud_i2s6_b", .parent_name = "audio_sel", .regs = &aud2_cg_regs, .shift = 1, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 29, .name = "aud_i2s7_b", .parent_name = "audio_sel", .regs = &aud2_cg_regs, .shift = 2, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 30, .name = "aud_i2s8_b", .parent_name = "audio_sel", .regs = &aud2_cg_regs, .shift = 3, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 31, .name = "aud_i2s9_b", .parent_name = "audio_sel", .regs = &aud2_cg_regs, .shift = 4, .ops = &mtk_clk_gate_ops_no_setclr},
};
// Keeps num_clks below honest: a row added without raising the 32 there stops the build.
static_assert(sizeof(aud_clks) / sizeof(aud_clks[0]) == 32);

// All that the library's simple probe needs to know about this block. It is reached through the
// match table and not passed by the probe, so it has to stay valid as long as the driver is
// loaded.
static const mtk_clk_desc aud_desc asm("aud_desc") = {
    .clks = aud_clks,
    .num_clks = 32,
};

// The data pointer is how the description gets to mtk_clk_simple_probe. The empty entry ends the
// list; without it matching would run past the array.
static const of_device_id of_match_mt8192clk_aud[] asm("of_match_mt8192clk_aud") = {
    {.compatible = "mediatek,mt8192-audsys", .data = &aud_desc},
    {},
};
// Exports the match table so that the module can be loaded automatically when the device tree has
// such a node.
MODULE_DEVICE_TABLE_OF(of_match_mt8192clk_aud);

// Clocks first, then the devices of the node's children that use them.
static int mt8192clk_aud_probe(platform_device* pdev) asm("mt8192clk_aud_probe");
static int mt8192clk_aud_probe(platform_device* pdev) {
    // Finds aud_desc through the matched compatible string, then registers the gates and the
    // provider for the node.
    int r = mtk_clk_simple_probe(pdev);
    if (r) {
        return r;
    }
    // Creating the children can start their probes at once, and those may ask for clocks of this
    // node, so the provider must already be there.
    r = devm_of_platform_populate(&pdev->dev);
    if (r) {
        // The library's registration is undone by hand, since a failed probe gets no call to the
        // remove function.
        mtk_clk_simple_remove(pdev);
        return r;
    }
    return 0;
}

// Children go first, while the clocks they use still exist.
static void mt8192clk_aud_remove(platform_device* pdev) asm("mt8192clk_aud_remove");
static void mt8192clk_aud_remove(platform_device* pdev) {
    // The managed populate in probe would also remove the children, but only after this function
    // has returned, when the clocks would already be gone. The explicit call brings that forward.
    of_platform_depopulate(&pdev->dev);
    mtk_clk_simple_remove(pdev);
}

// Fields not named here are zero or null; registration sets the owner.
static platform_driver mt8192clk_aud_drv asm("mt8192clk_aud_drv") = {
    .probe = mt8192clk_aud_probe,
    .remove = mt8192clk_aud_remove,
    .driver = {
        .name = "mt8192clk-aud",
        .of_match_table = of_match_mt8192clk_aud,
    },
};

// The symbol name is given on a separate declaration because GCC does not accept an asm label on a
// function definition.
static int __init mt8192clk_aud_drv_init(void) asm("mt8192clk_aud_drv_init");
static int __init mt8192clk_aud_drv_init(void) {
    // A matching device that already exists may be probed before this returns. The result becomes
    // the result of loading the module.
    return __platform_driver_register(&mt8192clk_aud_drv, THIS_MODULE);
}

static void __exit mt8192clk_aud_drv_exit(void) asm("mt8192clk_aud_drv_exit");
// Unregistering unbinds the bound devices, so the remove function runs for them before the
// module's code goes.
static void __exit mt8192clk_aud_drv_exit(void) { platform_driver_unregister(&mt8192clk_aud_drv); }

}  // extern "C"

module_init(mt8192clk_aud_drv_init);
module_exit(mt8192clk_aud_drv_exit);
