// MT8195 AI-processing-unit PLL block: 4 PLLs in a table of 4.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// The divider and the multiplier share one register, so _pd_reg is used for both: the multiplier
// takes bits 0 to 21 and the divider starts at bit 24. A null parent_name leaves the library's
// default parent.
#define PLL(_id, _name, _reg, _pwr, _pd_reg)                                                                    \
    {.id = _id, .name = _name, .reg = _reg, .pwr_reg = _pwr, .en_mask = 0, .fenc_sta_ofs = 0, .pd_reg = _pd_reg, \
     .tuner_reg = 0, .tuner_en_reg = 0, .tuner_en_bit = 0, .pd_shift = 24, .flags = 0, .ops = nullptr,          \
     .rst_bar_mask = 0, .fmin = 1500000000, .fmax = 3800000000, .pcwbits = 22, .pcwibits = 8,                   \
     .pcw_reg = _pd_reg, .pcw_shift = 0, .pcw_chg_reg = 0, .div_table = nullptr, .parent_name = nullptr,        \
     .en_reg = 0, .en_set_reg = 0, .en_clr_reg = 0, .pll_en_bit = 0, .pcw_chg_bit = 0, .fenc_sta_bit = 0}

// The rows repeat every 0x10 bytes, with the divider register at reg + 4 and the power register at
// reg + 0xc: id 1 has 0x18, 0x1c and 0x24. Ids 0 to 3 index the clock table.
static const mtk_pll_data apusys_plls[] asm("apusys_plls") = {
    PLL(0, "apusys_pll_apupll", 0x8, 0x14, 0xc),
    PLL(1, "apusys_pll_npupll", 0x18, 0x24, 0x1c),
    PLL(2, "apusys_pll_apupll1", 0x28, 0x34, 0x2c),
    PLL(3, "apusys_pll_apupll2", 0x38, 0x44, 0x3c),
};
// Ties the row count to the literal 4 used for the table size and the calls below.
static_assert(sizeof(apusys_plls) / sizeof(apusys_plls[0]) == 4);
#undef PLL

static const of_device_id of_match_mt8195clk_apusys_pll[] asm("of_match_mt8195clk_apusys_pll") = {
    {.name = "", .type = "", .compatible = "mediatek,mt8195-apusys_pll", .data = nullptr},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt8195clk_apusys_pll);

static int mt8195clk_apusys_pll_probe(platform_device* pdev) asm("mt8195clk_apusys_pll_probe");
static int mt8195clk_apusys_pll_probe(platform_device* pdev) {
    device_node* node = pdev->dev.of_node;
    clk_hw_onecell_data* clk_data = mtk_alloc_clk_data(4);
    if (!clk_data) return -ENOMEM;
    // Fills slots 0 to 3. On failure only the table is left to free here.
    int r = mtk_clk_register_plls(&pdev->dev, apusys_plls, 4, clk_data);
    if (r) goto free_data;
    // Comes after the PLLs so that lookups meet filled slots.
    r = of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data);
    if (r) goto unregister_plls;
    // Remove has no other way to get at the table.
    platform_set_drvdata(pdev, clk_data);
    return 0;

// Entered when the provider fails; falls through to free the table, which the unregister call
// still reads.
unregister_plls:
    mtk_clk_unregister_plls(apusys_plls, 4, clk_data);
free_data:
    mtk_free_clk_data(clk_data);
    return r;
}

static void mt8195clk_apusys_pll_remove(platform_device* pdev) asm("mt8195clk_apusys_pll_remove");
static void mt8195clk_apusys_pll_remove(platform_device* pdev) {
    auto* clk_data = static_cast<clk_hw_onecell_data*>(platform_get_drvdata(pdev));
    // Reverse order of probe: no new lookups, then the PLLs, then the table that points to them.
    of_clk_del_provider(pdev->dev.of_node);
    mtk_clk_unregister_plls(apusys_plls, 4, clk_data);
    mtk_free_clk_data(clk_data);
}

static platform_driver mt8195clk_apusys_pll_drv asm("mt8195clk_apusys_pll_drv") = {
    .probe = mt8195clk_apusys_pll_probe,
    .remove = mt8195clk_apusys_pll_remove,
    .driver = {.name = "mt8195clk-apusys_pll", .of_match_table = of_match_mt8195clk_apusys_pll,
               .suppress_bind_attrs = false, .owner = nullptr, .host_private = nullptr},
};

static int mt8195clk_apusys_pll_drv_init(void) asm("mt8195clk_apusys_pll_drv_init");
// Code marked __init is dropped once loading is done, so nothing may call it later.
__init static int mt8195clk_apusys_pll_drv_init(void) {
    return __platform_driver_register(&mt8195clk_apusys_pll_drv, THIS_MODULE);
}
module_init(mt8195clk_apusys_pll_drv_init);

static void mt8195clk_apusys_pll_drv_exit(void) asm("mt8195clk_apusys_pll_drv_exit");
__exit static void mt8195clk_apusys_pll_drv_exit(void) { platform_driver_unregister(&mt8195clk_apusys_pll_drv); }
module_exit(mt8195clk_apusys_pll_drv_exit);

}  // extern "C"
