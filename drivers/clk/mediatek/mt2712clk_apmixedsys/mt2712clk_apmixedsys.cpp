// MT2712 PLL block ("apmixedsys"): 15 PLLs, nothing else, in a table of 15.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// Rows run from the highest frequency down as div rises. The row with freq 0 ends the table; it is
// needed because a PLL entry holds only a pointer to the table and no length.
static const mtk_pll_div_table mmpll_div_table[] asm("mmpll_div_table") = {
    {.div = 0, .freq = 3000000000},
    {.div = 1, .freq = 1001000000},
    {.div = 2, .freq = 601250000},
    {.div = 3, .freq = 250250000},
    {.div = 4, .freq = 125125000},
    {.div = 0, .freq = 0},
};
// Five usable rows and the end row.
static_assert(sizeof(mmpll_div_table) / sizeof(mmpll_div_table[0]) == 6);

// The first row's 3000000000 equals the fmax that the PLL macro sets, and should change together
// with it. The value is above 2147483647, so it does not fit a signed 32-bit integer.
static const mtk_pll_div_table armca35pll_div_table[] asm("armca35pll_div_table") = {
    {.div = 0, .freq = 3000000000},
    {.div = 1, .freq = 1202500000},
    {.div = 2, .freq = 500500000},
    {.div = 3, .freq = 315250000},
    {.div = 4, .freq = 157625000},
    {.div = 0, .freq = 0},
};
static_assert(sizeof(armca35pll_div_table) / sizeof(armca35pll_div_table[0]) == 6);

static const mtk_pll_div_table armca72pll_div_table[] asm("armca72pll_div_table") = {
    {.div = 0, .freq = 3000000000},
    {.div = 1, .freq = 994500000},
    {.div = 2, .freq = 520000000},
    {.div = 3, .freq = 315250000},
    {.div = 4, .freq = 157625000},
    {.div = 0, .freq = 0},
};
static_assert(sizeof(armca72pll_div_table) / sizeof(armca72pll_div_table[0]) == 6);

// Takes what differs between the PLLs and fixes the rest. _reg is used twice, as control register
// and as pd_reg with a shift of 4: for "mainpll" both are 0x230. C++ requires designated
// initialisers in the order of the struct's fields, so keep that order when adding one.
#define PLL(_id, _name, _reg, _pwr, _en_mask, _tuner, _tuner_en, _tuner_bit, _flags, _pcw_reg, _div_table)        \
    {.id = _id, .name = _name, .reg = _reg, .pwr_reg = _pwr, .en_mask = _en_mask, .fenc_sta_ofs = 0, .pd_reg = _reg, \
     .tuner_reg = _tuner, .tuner_en_reg = _tuner_en, .tuner_en_bit = _tuner_bit, .pd_shift = 4, .flags = _flags,   \
     .ops = nullptr, .rst_bar_mask = 0x1000000, .fmin = 0, .fmax = 3000000000, .pcwbits = 31, .pcwibits = 0,       \
     .pcw_reg = _pcw_reg, .pcw_shift = 0, .pcw_chg_reg = 0, .div_table = _div_table, .parent_name = nullptr,       \
     .en_reg = 0, .en_set_reg = 0, .en_clr_reg = 0, .pll_en_bit = 0, .pcw_chg_bit = 0, .fenc_sta_bit = 0}

// Ids equal the row index, 0 to 14. In each row pcw_reg is reg + 4, while pwr_reg is reg + 0xc or,
// for the two APLLs, mmpll and both ARM PLLs, reg + 0x10. Only the APLLs have a tuner; they share
// the enable register 0x14 with bits 0 and 1.
static const mtk_pll_data plls[] asm("plls") = {
    PLL(0, "mainpll", 0x230, 0x23c, 0xf0000100, 0, 0, 0, 1, 0x234, nullptr),
    PLL(1, "univpll", 0x240, 0x24c, 0xfe000100, 0, 0, 0, 1, 0x244, nullptr),
    PLL(2, "vcodecpll", 0x320, 0x32c, 0xc0000100, 0, 0, 0, 0, 0x324, nullptr),
    PLL(3, "vencpll", 0x280, 0x28c, 0x100, 0, 0, 0, 0, 0x284, nullptr),
    PLL(4, "apll1", 0x330, 0x340, 0x100, 0x338, 0x14, 0, 0, 0x334, nullptr),
    PLL(5, "apll2", 0x350, 0x360, 0x100, 0x358, 0x14, 1, 0, 0x354, nullptr),
    PLL(6, "lvdspll", 0x370, 0x37c, 0x100, 0, 0, 0, 0, 0x374, nullptr),
    PLL(7, "lvdspll2", 0x390, 0x39c, 0x100, 0, 0, 0, 0, 0x394, nullptr),
    PLL(8, "msdcpll", 0x270, 0x27c, 0x100, 0, 0, 0, 0, 0x274, nullptr),
    PLL(9, "msdcpll2", 0x410, 0x41c, 0x100, 0, 0, 0, 0, 0x414, nullptr),
    PLL(10, "tvdpll", 0x290, 0x29c, 0xc0000100, 0, 0, 0, 0, 0x294, nullptr),
    PLL(11, "mmpll", 0x250, 0x260, 0x100, 0, 0, 0, 0, 0x254, mmpll_div_table),
    PLL(12, "armca35pll", 0x100, 0x110, 0xf0000100, 0, 0, 0, 1, 0x104, armca35pll_div_table),
    PLL(13, "armca72pll", 0x210, 0x220, 0x100, 0, 0, 0, 0, 0x214, armca72pll_div_table),
    PLL(14, "etherpll", 0x300, 0x30c, 0xc0000100, 0, 0, 0, 0, 0x304, nullptr),
};
// Probe and remove pass a literal 15, so a new row means changing those calls as well.
static_assert(sizeof(plls) / sizeof(plls[0]) == 15);
#undef PLL

// The empty last entry ends the match list.
static const of_device_id of_match_mt2712clk_apmixed[] asm("of_match_mt2712clk_apmixed") = {
    {.name = "", .type = "", .compatible = "mediatek,mt2712-apmixedsys", .data = nullptr},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt2712clk_apmixed);

static int mt2712clk_apmixed_probe(platform_device* pdev) asm("mt2712clk_apmixed_probe");
// Allocates the clock array, registers the PLLs into it and then offers it to other drivers. Each
// failure undoes only the steps already done, through the labels at the end.
static int mt2712clk_apmixed_probe(platform_device* pdev) {
    device_node* node = pdev->dev.of_node;
    clk_hw_onecell_data* clk_data = mtk_alloc_clk_data(15);
    if (!clk_data) return -ENOMEM;
    int r = mtk_clk_register_plls(&pdev->dev, plls, 15, clk_data);
    if (r) goto free_data;
    // Comes after the PLL registration because consumers may look up clocks as soon as the
    // provider exists.
    r = of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data);
    if (r) {
        _dev_err(&pdev->dev, "Cannot register clock provider: %d\n", r);
        goto unregister_plls;
    }
    // Kept for the remove function, which needs the same array.
    platform_set_drvdata(pdev, clk_data);
    return 0;

// Falls through to free_data: the PLLs have to be unregistered while the array that refers to them
// still exists.
unregister_plls:
    mtk_clk_unregister_plls(plls, 15, clk_data);
free_data:
    mtk_free_clk_data(clk_data);
    return r;
}

static void mt2712clk_apmixed_remove(platform_device* pdev) asm("mt2712clk_apmixed_remove");
// Reverse order of probe: the provider is withdrawn first so that no new lookup can reach the
// array, then the PLLs go, and the memory last.
static void mt2712clk_apmixed_remove(platform_device* pdev) {
    auto* clk_data = static_cast<clk_hw_onecell_data*>(platform_get_drvdata(pdev));
    of_clk_del_provider(pdev->dev.of_node);
    mtk_clk_unregister_plls(plls, 15, clk_data);
    mtk_free_clk_data(clk_data);
}

static platform_driver mt2712clk_apmixed_drv asm("mt2712clk_apmixed_drv") = {
    .probe = mt2712clk_apmixed_probe,
    .remove = mt2712clk_apmixed_remove,
    .driver = {.name = "mt2712clk-apmixed", .of_match_table = of_match_mt2712clk_apmixed,
               .suppress_bind_attrs = false, .owner = nullptr, .host_private = nullptr},
};

static int mt2712clk_apmixed_drv_init(void) asm("mt2712clk_apmixed_drv_init");
__init static int mt2712clk_apmixed_drv_init(void) {
    return __platform_driver_register(&mt2712clk_apmixed_drv, THIS_MODULE);
}
module_init(mt2712clk_apmixed_drv_init);

static void mt2712clk_apmixed_drv_exit(void) asm("mt2712clk_apmixed_drv_exit");
__exit static void mt2712clk_apmixed_drv_exit(void) { platform_driver_unregister(&mt2712clk_apmixed_drv); }
module_exit(mt2712clk_apmixed_drv_exit);

}  // extern "C"
