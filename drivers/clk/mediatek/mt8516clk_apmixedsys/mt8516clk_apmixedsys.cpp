// MT8516 PLL block ("apmixedsys"): 6 PLLs in a device-tied table of 6; the
// driver has no remove.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// Registers the chip's PLLs with the clock framework when a matching device-tree node is probed.
// Each row of the PLL table names register offsets and field widths; the probe allocates a lookup
// table, fills it from the rows and only then publishes it, so a lookup through the provider can't
// come before the PLLs are registered. The PLL code gets the divider table as a bare pointer
// without a length, so its last row, with a zero frequency, marks the end.
static const mtk_pll_div_table mmpll_div_table[] asm("mmpll_div_table") = {
    {.div = 0, .freq = 1502000000},
    {.div = 1, .freq = 1000000000},
    {.div = 2, .freq = 604500000},
    {.div = 3, .freq = 253500000},
    {.div = 4, .freq = 126750000},
    {.div = 0, .freq = 0},
};
static_assert(sizeof(mmpll_div_table) / sizeof(mmpll_div_table[0]) == 6);

#define PLL(_id, _name, _reg, _pwr, _en_mask, _pd_reg, _tuner, _pd_shift, _flags, _pcwbits, _pcw_reg, _div_table) \
    {.id = _id, .name = _name, .reg = _reg, .pwr_reg = _pwr, .en_mask = _en_mask, .fenc_sta_ofs = 0,              \
     .pd_reg = _pd_reg, .tuner_reg = _tuner, .tuner_en_reg = 0, .tuner_en_bit = 0, .pd_shift = _pd_shift,          \
     .flags = _flags, .ops = nullptr, .rst_bar_mask = 0x8000000, .fmin = 0, .fmax = 1502000000,                    \
     .pcwbits = _pcwbits, .pcwibits = 0, .pcw_reg = _pcw_reg, .pcw_shift = 0, .pcw_chg_reg = 0,                    \
     .div_table = _div_table, .parent_name = nullptr, .en_reg = 0, .en_set_reg = 0, .en_clr_reg = 0,               \
     .pll_en_bit = 0, .pcw_chg_bit = 0, .fenc_sta_bit = 0}

// Where the pd and pcw fields share a register they don't overlap: for mainpll the 21 pcw bits
// fill bits 0 to 20 of 0x124 and the pd field starts at bit 24. The two apll rows put the pd field
// at bit 1 of the control register instead, which leaves 0x184 and 0x1a4 to their 31 pcw bits.
static const mtk_pll_data plls[] asm("plls") = {
    PLL(0, "armpll", 0x100, 0x110, 0, 0x104, 0, 24, 0, 21, 0x104, nullptr),
    PLL(1, "mainpll", 0x120, 0x130, 0, 0x124, 0, 24, 1, 21, 0x124, nullptr),
    PLL(2, "univpll", 0x140, 0x150, 0x30000000, 0x144, 0, 24, 1, 7, 0x144, nullptr),
    PLL(3, "mmpll", 0x160, 0x170, 0, 0x164, 0, 24, 0, 21, 0x164, mmpll_div_table),
    PLL(4, "apll1", 0x180, 0x190, 0, 0x180, 0x194, 1, 0, 31, 0x184, nullptr),
    PLL(5, "apll2", 0x1a0, 0x1b0, 0, 0x1a0, 0x1b4, 1, 0, 31, 0x1a4, nullptr),
};
// The probe repeats the literal 6 for allocating, registering and unregistering, so a new row has
// to change all of them.
static_assert(sizeof(plls) / sizeof(plls[0]) == 6);
#undef PLL

static const of_device_id of_match_mt8516clk_apmixed[] asm("of_match_mt8516clk_apmixed") = {
    {.name = "", .type = "", .compatible = "mediatek,mt8516-apmixedsys", .data = nullptr},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt8516clk_apmixed);

static int mt8516clk_apmixed_probe(platform_device* pdev) asm("mt8516clk_apmixed_probe");
static int mt8516clk_apmixed_probe(platform_device* pdev) {
    device_node* node = pdev->dev.of_node;
    void* base = devm_platform_ioremap_resource(pdev, 0);
    if (IS_ERR(base)) return static_cast<int>(PTR_ERR(base));
    clk_hw_onecell_data* clk_data = mtk_devm_alloc_clk_data(&pdev->dev, 6);
    if (!clk_data) return -ENOMEM;
    int r = mtk_clk_register_plls(&pdev->dev, plls, 6, clk_data);
    if (r) return r;
    r = of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data);
    if (r) {
        // The driver core releases the devm allocations after a failed probe, but the PLLs are
        // unregistered by hand while clk_data still exists to find them.
        mtk_clk_unregister_plls(plls, 6, clk_data);
        return r;
    }
    return 0;
}

static platform_driver mt8516clk_apmixed_drv asm("mt8516clk_apmixed_drv") = {
    .probe = mt8516clk_apmixed_probe,
    .remove = nullptr,
    .driver = {.name = "mt8516clk-apmixed", .of_match_table = of_match_mt8516clk_apmixed,
               .suppress_bind_attrs = false, .owner = nullptr, .host_private = nullptr},
};

static int mt8516clk_apmixed_drv_init(void) asm("mt8516clk_apmixed_drv_init");
__init static int mt8516clk_apmixed_drv_init(void) {
    return __platform_driver_register(&mt8516clk_apmixed_drv, THIS_MODULE);
}
module_init(mt8516clk_apmixed_drv_init);

}  // extern "C"
