// MT7622 PLL block ("apmixedsys"): 9 PLLs and one gate in a device-tied
// table of 10 clocks.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// Registers the PLLs and the one gate of a clock block and serves them to device tree users by id.
// A match in the of_device_id table leads to the probe, which fills one clk_data table: the PLLs
// take slots 0 to 8, the gate slot 9. The provider is added after both, so a lookup through it
// does not meet a half-filled table. The remove takes things down in reverse order and finds the
// table through the platform device's driver data.
static const mtk_gate_regs apmixed_cg_regs asm("apmixed_cg_regs") = {.sta_ofs = 0x8, .clr_ofs = 0x8, .set_ofs = 0x8};

// The no_setclr ops change a bit by read-modify-write of one register, which is why all three
// offsets above are 0x8. In the _inv variant a set bit means the clock runs; shift 5 gives the
// mask 0x20.
static const mtk_gate apmixed_clks[] asm("apmixed_clks") = {
    {.id = 9, .name = "main_core_en", .parent_name = "mainpll", .regs = &apmixed_cg_regs, .hwv_regs = nullptr, .shift = 5, .ops = &mtk_clk_gate_ops_no_setclr_inv, .flags = 0x800},
};
static_assert(sizeof(apmixed_clks) / sizeof(apmixed_clks[0]) == 1);

#define PLL(_id, _name, _reg, _pwr, _pd_reg, _pd_shift, _flags, _pcwbits, _pcw_reg, _pcw_shift)                 \
    {.id = _id, .name = _name, .reg = _reg, .pwr_reg = _pwr, .en_mask = 0, .fenc_sta_ofs = 0, .pd_reg = _pd_reg, \
     .tuner_reg = 0, .tuner_en_reg = 0, .tuner_en_bit = 0, .pd_shift = _pd_shift, .flags = _flags,             \
     .ops = nullptr, .rst_bar_mask = 0x8000000, .fmin = 0, .fmax = 2500000000, .pcwbits = _pcwbits,              \
     .pcwibits = 0, .pcw_reg = _pcw_reg, .pcw_shift = _pcw_shift, .pcw_chg_reg = 0, .div_table = nullptr,        \
     .parent_name = "clkxtal", .en_reg = 0, .en_set_reg = 0, .en_clr_reg = 0, .pll_en_bit = 0,                  \
     .pcw_chg_bit = 0, .fenc_sta_bit = 0}

// The first three rows keep both fields in one register: armpll has pcw in bits 0 to 20 of 0x204
// and pd from bit 24 up. The 7-bit pcw of univ2pll starts at bit 14 and so also ends at bit 20.
// From eth1pll on, pcw has its own register and pd sits at bit 1 of _reg.
static const mtk_pll_data plls[] asm("plls") = {
    PLL(0, "armpll", 0x200, 0x20c, 0x204, 24, 2, 21, 0x204, 0),
    PLL(1, "mainpll", 0x210, 0x21c, 0x214, 24, 1, 21, 0x214, 0),
    PLL(2, "univ2pll", 0x220, 0x22c, 0x224, 24, 1, 7, 0x224, 14),
    PLL(3, "eth1pll", 0x300, 0x310, 0x300, 1, 0, 21, 0x304, 0),
    PLL(4, "eth2pll", 0x314, 0x320, 0x314, 1, 0, 21, 0x318, 0),
    PLL(5, "aud1pll", 0x324, 0x330, 0x324, 1, 0, 31, 0x328, 0),
    PLL(6, "aud2pll", 0x334, 0x340, 0x334, 1, 0, 31, 0x338, 0),
    PLL(7, "trgpll", 0x344, 0x354, 0x344, 1, 0, 21, 0x348, 0),
    PLL(8, "sgmipll", 0x358, 0x368, 0x358, 1, 0, 21, 0x35c, 0),
};
static_assert(sizeof(plls) / sizeof(plls[0]) == 9);
#undef PLL

static const of_device_id of_match_mt7622clk_apmixed[] asm("of_match_mt7622clk_apmixed") = {
    {.name = "", .type = "", .compatible = "mediatek,mt7622-apmixedsys", .data = nullptr},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt7622clk_apmixed);

// Declared apart from the definition because GCC accepts an asm label on a declaration only.
static int mt7622clk_apmixed_probe(platform_device* pdev) asm("mt7622clk_apmixed_probe");
static int mt7622clk_apmixed_probe(platform_device* pdev) {
    device_node* node = pdev->dev.of_node;
    void* base = devm_platform_ioremap_resource(pdev, 0);
    // The mapping is used for nothing but this check, which ends the probe before anything is
    // allocated or registered.
    if (IS_ERR(base)) return static_cast<int>(PTR_ERR(base));
    clk_hw_onecell_data* clk_data = mtk_devm_alloc_clk_data(&pdev->dev, 10);
    if (!clk_data) return -ENOMEM;
    int r = mtk_clk_register_plls(&pdev->dev, plls, 9, clk_data);
    // A plain return is enough here: the table is released with the device and no clock is
    // registered yet.
    if (r) return r;
    r = mtk_clk_register_gates(&pdev->dev, node, apmixed_clks, 1, clk_data);
    if (r) goto unregister_plls;
    r = of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data);
    if (r) goto unregister_gates;
    platform_set_drvdata(pdev, clk_data);
    return 0;

// The labels fall through, so a later failure undoes more steps, newest first.
unregister_gates:
    mtk_clk_unregister_gates(apmixed_clks, 1, clk_data);
unregister_plls:
    mtk_clk_unregister_plls(plls, 9, clk_data);
    return r;
}

static void mt7622clk_apmixed_remove(platform_device* pdev) asm("mt7622clk_apmixed_remove");
static void mt7622clk_apmixed_remove(platform_device* pdev) {
    auto* clk_data = static_cast<clk_hw_onecell_data*>(platform_get_drvdata(pdev));
    // The provider goes first so that no new lookup can return a clock that is about to be
    // unregistered.
    of_clk_del_provider(pdev->dev.of_node);
    mtk_clk_unregister_gates(apmixed_clks, 1, clk_data);
    mtk_clk_unregister_plls(plls, 9, clk_data);
}

static platform_driver mt7622clk_apmixed_drv asm("mt7622clk_apmixed_drv") = {
    .probe = mt7622clk_apmixed_probe,
    .remove = mt7622clk_apmixed_remove,
    .driver = {.name = "mt7622clk-apmixed", .of_match_table = of_match_mt7622clk_apmixed,
               .suppress_bind_attrs = false, .owner = nullptr, .host_private = nullptr},
};

static int mt7622clk_apmixed_drv_init(void) asm("mt7622clk_apmixed_drv_init");
__init static int mt7622clk_apmixed_drv_init(void) {
    return __platform_driver_register(&mt7622clk_apmixed_drv, THIS_MODULE);
}
module_init(mt7622clk_apmixed_drv_init);

static void mt7622clk_apmixed_drv_exit(void) asm("mt7622clk_apmixed_drv_exit");
__exit static void mt7622clk_apmixed_drv_exit(void) { platform_driver_unregister(&mt7622clk_apmixed_drv); }
module_exit(mt7622clk_apmixed_drv_exit);

}  // extern "C"
