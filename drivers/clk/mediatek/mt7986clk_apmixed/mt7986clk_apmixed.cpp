// MT7986 PLL block ("apmixedsys"): 8 PLLs in a table of 8; the driver has no
// remove.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// Registers eight PLLs and publishes them to device tree users by id. The probe allocates the
// table, lets the library fill it from the rows below and then hands it to the provider. From then
// on the provider uses the table for lookups, so only the failure paths free it.
#define PLL(_id, _name, _reg, _pwr, _flags, _pcw_reg)                                                          \
    {.id = _id, .name = _name, .reg = _reg, .pwr_reg = _pwr, .en_mask = 0, .fenc_sta_ofs = 0, .pd_reg = _reg,  \
     .tuner_reg = 0, .tuner_en_reg = 0, .tuner_en_bit = 0, .pd_shift = 4, .flags = _flags, .ops = nullptr,      \
     .rst_bar_mask = 0x8000000, .fmin = 0, .fmax = 2500000000, .pcwbits = 32, .pcwibits = 0,                    \
     .pcw_reg = _pcw_reg, .pcw_shift = 0, .pcw_chg_reg = 0, .div_table = nullptr, .parent_name = "clkxtal",     \
     .en_reg = 0, .en_set_reg = 0, .en_clr_reg = 0, .pll_en_bit = 0, .pcw_chg_bit = 0, .fenc_sta_bit = 0}

// The pcw field is 32 bits wide and fills its register at _reg + 4, so pd lives in _reg itself, at
// bit 4. The power register has no such fixed distance: it is _reg + 0xc for ids 0 to 5 but _reg +
// 0x10 for mpll and apll2, hence its own argument.
static const mtk_pll_data plls[] asm("plls") = {
    PLL(0, "armpll", 0x200, 0x20c, 2, 0x204),
    PLL(1, "net2pll", 0x210, 0x21c, 0, 0x214),
    PLL(2, "mmpll", 0x220, 0x22c, 0, 0x224),
    PLL(3, "sgmpll", 0x230, 0x23c, 0, 0x234),
    PLL(4, "wedmcupll", 0x240, 0x24c, 0, 0x244),
    PLL(5, "net1pll", 0x250, 0x25c, 0, 0x254),
    PLL(6, "mpll", 0x260, 0x270, 0, 0x264),
    PLL(7, "apll2", 0x278, 0x288, 0, 0x27c),
};
static_assert(sizeof(plls) / sizeof(plls[0]) == 8);
#undef PLL

static const of_device_id of_match_mt7986clk_apmixed[] asm("of_match_mt7986clk_apmixed") = {
    {.name = "", .type = "", .compatible = "mediatek,mt7986-apmixedsys", .data = nullptr},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt7986clk_apmixed);

static int mt7986clk_apmixed_probe(platform_device* pdev) asm("mt7986clk_apmixed_probe");
static int mt7986clk_apmixed_probe(platform_device* pdev) {
    device_node* node = pdev->dev.of_node;
    clk_hw_onecell_data* clk_data = mtk_alloc_clk_data(8);
    if (!clk_data) return -ENOMEM;
    int r = mtk_clk_register_plls(&pdev->dev, plls, 8, clk_data);
    if (r) goto free_data;
    r = of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data);
    if (r) {
        _printk(KERN_ERR "%s(): could not register clock provider: %d\n", "mt7986clk_apmixed_probe", r);
        // Falls through to free_data afterwards; the PLLs must be unregistered while the table
        // that points to them still exists.
        goto unregister_plls;
    }
    return 0;

unregister_plls:
    mtk_clk_unregister_plls(plls, 8, clk_data);
free_data:
    mtk_free_clk_data(clk_data);
    return r;
}

static platform_driver mt7986clk_apmixed_drv asm("mt7986clk_apmixed_drv") = {
    .probe = mt7986clk_apmixed_probe,
    .remove = nullptr,
    .driver = {.name = "mt7986clk-apmixed", .of_match_table = of_match_mt7986clk_apmixed,
               .suppress_bind_attrs = false, .owner = nullptr, .host_private = nullptr},
};

static int mt7986clk_apmixed_drv_init(void) asm("mt7986clk_apmixed_drv_init");
__init static int mt7986clk_apmixed_drv_init(void) {
    return __platform_driver_register(&mt7986clk_apmixed_drv, THIS_MODULE);
}
// There is no matching module_exit, so once loaded as a module the driver can't be unloaded in the
// normal way.
module_init(mt7986clk_apmixed_drv_init);

}  // extern "C"
