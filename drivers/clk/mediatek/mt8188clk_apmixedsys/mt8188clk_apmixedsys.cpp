// MT8188 PLL block ("apmixedsys"): 15 PLLs and one gate, published as a
// one-cell clock provider of 16 clocks.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// Set, clear and status share the register at 0x8, so the gate is switched by read-modify-write
// and not by a write to a separate set or clear address.
static const mtk_gate_regs apmixed_cg_regs asm("apmixed_cg_regs") = {.sta_ofs = 0x8, .clr_ofs = 0x8, .set_ofs = 0x8};

// Id 15 takes the last of the 16 provider slots, after PLL ids 0 to 14. With the inverted ops a
// set bit means running, so enabling ORs in 1 << 1 = 0x2.
static const mtk_gate apmixed_clks[] asm("apmixed_clks") = {
    {.id = 15, .name = "pll_ssusb26m_en", .parent_name = "clk26m", .regs = &apmixed_cg_regs, .hwv_regs = nullptr, .shift = 1, .ops = &mtk_clk_gate_ops_no_setclr_inv, .flags = 0},
};
static_assert(sizeof(apmixed_clks) / sizeof(apmixed_clks[0]) == 1);

// The rate is the parent (clk26m when parent_name is null) times the PCW, shifted right by pcwbits
// - pcwibits, then post-divided. With 22 bits, 14 are fraction: PCW 100 << 14 gives 2600 MHz,
// inside fmin..fmax, and a post-divider of 2 gives 1300 MHz.
#define PLL(_id, _name, _reg, _pwr, _en_mask, _pd_reg, _tuner, _tuner_bit, _flags, _rst_bar, _pcwbits, _pcw_reg) \
    {.id = _id, .name = _name, .reg = _reg, .pwr_reg = _pwr, .en_mask = _en_mask, .fenc_sta_ofs = 0,              \
     .pd_reg = _pd_reg, .tuner_reg = _tuner, .tuner_en_reg = 0, .tuner_en_bit = _tuner_bit, .pd_shift = 24,        \
     .flags = _flags, .ops = nullptr, .rst_bar_mask = _rst_bar, .fmin = 1500000000, .fmax = 3800000000,            \
     .pcwbits = _pcwbits, .pcwibits = 8, .pcw_reg = _pcw_reg, .pcw_shift = 0, .pcw_chg_reg = 0,                    \
     .div_table = nullptr, .parent_name = nullptr, .en_reg = 0, .en_set_reg = 0, .en_clr_reg = 0,                  \
     .pll_en_bit = 9, .pcw_chg_bit = 0, .fenc_sta_bit = 0}

// A 22-bit PCW fits below the post-divider at bit 24, so those rows use one address for pd_reg and
// pcw_reg. The 32-bit PCW of apll1 to apll5 fills a register, so it sits 4 bytes after pd_reg, as
// in 0x308 and 0x30c.
static const mtk_pll_data plls[] asm("plls") = {
    PLL(0, "ethpll", 0x44c, 0x458, 0, 0x450, 0, 0, 0, 0, 22, 0x450),
    PLL(1, "msdcpll", 0x514, 0x520, 0, 0x518, 0, 0, 0, 0, 22, 0x518),
    PLL(2, "tvdpll1", 0x524, 0x530, 0, 0x528, 0, 0, 0, 0, 22, 0x528),
    PLL(3, "tvdpll2", 0x534, 0x540, 0, 0x538, 0, 0, 0, 0, 22, 0x538),
    PLL(4, "mmpll", 0x544, 0x550, 0xff000000, 0x548, 0, 0, 1, 0x800000, 22, 0x548),
    PLL(5, "mainpll", 0x45c, 0x468, 0xff000000, 0x460, 0, 0, 1, 0x800000, 22, 0x460),
    PLL(6, "imgpll", 0x554, 0x560, 0, 0x558, 0, 0, 0, 0, 22, 0x558),
    PLL(7, "univpll", 0x504, 0x510, 0xff000000, 0x508, 0, 0, 1, 0x800000, 22, 0x508),
    PLL(8, "adsppll", 0x42c, 0x438, 0, 0x430, 0, 0, 0, 0, 22, 0x430),
    PLL(9, "apll1", 0x304, 0x314, 0, 0x308, 0x34, 12, 0, 0, 32, 0x30c),
    PLL(10, "apll2", 0x318, 0x328, 0, 0x31c, 0x38, 13, 0, 0, 32, 0x320),
    PLL(11, "apll3", 0x32c, 0x33c, 0, 0x330, 0x3c, 14, 0, 0, 32, 0x334),
    PLL(12, "apll4", 0x404, 0x414, 0, 0x408, 0x40, 15, 0, 0, 32, 0x40c),
    PLL(13, "apll5", 0x418, 0x428, 0, 0x41c, 0x44, 16, 0, 0, 32, 0x420),
    PLL(14, "mfgpll", 0x340, 0x34c, 0, 0x344, 0, 0, 0, 0, 22, 0x344),
};
static_assert(sizeof(plls) / sizeof(plls[0]) == 15);
#undef PLL

// The empty entry ends the table; matching walks until it.
static const of_device_id of_match_mt8188clk_apmixed[] asm("of_match_mt8188clk_apmixed") = {
    {.name = "", .type = "", .compatible = "mediatek,mt8188-apmixedsys", .data = nullptr},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt8188clk_apmixed);

// The asm label needs a separate declaration because GCC does not accept one on a function
// definition.
static int mt8188clk_apmixed_probe(platform_device* pdev) asm("mt8188clk_apmixed_probe");
static int mt8188clk_apmixed_probe(platform_device* pdev) {
    device_node* node = pdev->dev.of_node;
    // Ids index this array, so a new clock with id 16 needs a count of 17.
    clk_hw_onecell_data* clk_data = mtk_alloc_clk_data(16);
    if (!clk_data) return -ENOMEM;
    int r = mtk_clk_register_plls(&pdev->dev, plls, 15, clk_data);
    if (r) goto free_data;
    r = mtk_clk_register_gates(&pdev->dev, node, apmixed_clks, 1, clk_data);
    if (r) goto unregister_plls;
    // Publishing comes last so that a consumer cannot look up a slot before its clock is
    // registered.
    r = of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data);
    if (r) goto unregister_gates;
    platform_set_drvdata(pdev, clk_data);
    return 0;

// The labels fall through: a provider failure undoes gates, PLLs and the array, while a gate
// failure enters one label lower.
unregister_gates:
    mtk_clk_unregister_gates(apmixed_clks, 1, clk_data);
unregister_plls:
    mtk_clk_unregister_plls(plls, 15, clk_data);
free_data:
    mtk_free_clk_data(clk_data);
    return r;
}

static void mt8188clk_apmixed_remove(platform_device* pdev) asm("mt8188clk_apmixed_remove");
static void mt8188clk_apmixed_remove(platform_device* pdev) {
    auto* clk_data = static_cast<clk_hw_onecell_data*>(platform_get_drvdata(pdev));
    // The provider goes first so that no new lookup can reach clocks being unregistered.
    of_clk_del_provider(pdev->dev.of_node);
    mtk_clk_unregister_gates(apmixed_clks, 1, clk_data);
    mtk_clk_unregister_plls(plls, 15, clk_data);
    mtk_free_clk_data(clk_data);
}

static platform_driver mt8188clk_apmixed_drv asm("mt8188clk_apmixed_drv") = {
    .probe = mt8188clk_apmixed_probe,
    .remove = mt8188clk_apmixed_remove,
    .driver = {.name = "mt8188clk-apmixed", .of_match_table = of_match_mt8188clk_apmixed,
               .suppress_bind_attrs = false, .owner = nullptr, .host_private = nullptr},
};

static int mt8188clk_apmixed_drv_init(void) asm("mt8188clk_apmixed_drv_init");
__init static int mt8188clk_apmixed_drv_init(void) {
    // This call sets the driver's owner to THIS_MODULE, replacing the nullptr in the struct.
    return __platform_driver_register(&mt8188clk_apmixed_drv, THIS_MODULE);
}
module_init(mt8188clk_apmixed_drv_init);

static void mt8188clk_apmixed_drv_exit(void) asm("mt8188clk_apmixed_drv_exit");
__exit static void mt8188clk_apmixed_drv_exit(void) { platform_driver_unregister(&mt8188clk_apmixed_drv); }
module_exit(mt8188clk_apmixed_drv_exit);

}  // extern "C"
