// MT8365 PLL block ("apmixedsys"): two plain gates in register 0x204, then
// 11 PLLs, in a device-tied table of 13; the driver has no remove.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// Each entry gives the top rate for a divider setting, where div is an exponent: 4 divides by 16.
// For 500 MHz the choice is div 2, since 500 is within 750 but above 375, and the PLL itself then
// runs at 500 x 4 = 2000 MHz. The entry with freq 0 ends the list, and rates have to fall from row
// to row for the search to work.
static const mtk_pll_div_table armpll_div_table[] asm("armpll_div_table") = {
    {.div = 0, .freq = 3800000000},
    {.div = 1, .freq = 1500000000},
    {.div = 2, .freq = 750000000},
    {.div = 3, .freq = 375000000},
    {.div = 4, .freq = 182500000},
    {.div = 0, .freq = 0},
};
static_assert(sizeof(armpll_div_table) / sizeof(armpll_div_table[0]) == 6);

// Same form with its own limits: 1550 MHz gets div 1 here, but div 0 from the armpll table.
static const mtk_pll_div_table mfgpll_div_table[] asm("mfgpll_div_table") = {
    {.div = 0, .freq = 3800000000},
    {.div = 1, .freq = 1600000000},
    {.div = 2, .freq = 800000000},
    {.div = 3, .freq = 400000000},
    {.div = 4, .freq = 200000000},
    {.div = 0, .freq = 0},
};
static_assert(sizeof(mfgpll_div_table) / sizeof(mfgpll_div_table[0]) == 6);

// Differs from the mfgpll table only at div 2, so 700 MHz gets div 1 here and div 2 there.
static const mtk_pll_div_table dsppll_div_table[] asm("dsppll_div_table") = {
    {.div = 0, .freq = 3800000000},
    {.div = 1, .freq = 1600000000},
    {.div = 2, .freq = 600000000},
    {.div = 3, .freq = 400000000},
    {.div = 4, .freq = 200000000},
    {.div = 0, .freq = 0},
};
static_assert(sizeof(dsppll_div_table) / sizeof(dsppll_div_table[0]) == 6);

#define PLL(_id, _name, _reg, _pwr, _en_mask, _pd_reg, _tuner, _tuner_en, _tuner_bit, _flags, _rst_bar, _pcwbits,  \
            _pcw_reg, _pcw_chg, _div_table)                                                                      \
    {.id = _id, .name = _name, .reg = _reg, .pwr_reg = _pwr, .en_mask = _en_mask, .fenc_sta_ofs = 0,              \
     .pd_reg = _pd_reg, .tuner_reg = _tuner, .tuner_en_reg = _tuner_en, .tuner_en_bit = _tuner_bit,                \
     .pd_shift = 24, .flags = _flags, .ops = nullptr, .rst_bar_mask = _rst_bar, .fmin = 1500000000,                \
     .fmax = 3800000000, .pcwbits = _pcwbits, .pcwibits = 8, .pcw_reg = _pcw_reg, .pcw_shift = 0,                  \
     .pcw_chg_reg = _pcw_chg, .div_table = _div_table, .parent_name = nullptr, .en_reg = 0, .en_set_reg = 0,       \
     .en_clr_reg = 0, .pll_en_bit = 0, .pcw_chg_bit = 0, .fenc_sta_bit = 0}

// Rows with a null table get their divider from fmin: 400 MHz needs 4, as 400 x 4 = 1600 is the
// first power-of-two multiple to reach 1500. The two 32-bit rows keep the multiplier in a register
// of its own and signal a change through the divider register. Their tuners share enable register
// 0xc, at bits 0 and 5.
static const mtk_pll_data plls[] asm("plls") = {
    PLL(0, "armpll", 0x30c, 0x318, 0x1, 0x310, 0, 0, 0, 2, 0, 22, 0x310, 0, armpll_div_table),
    PLL(1, "mainpll", 0x228, 0x234, 0xff000001, 0x22c, 0, 0, 0, 1, 0x800000, 22, 0x22c, 0, nullptr),
    PLL(2, "univpll2", 0x208, 0x214, 0xff000001, 0x20c, 0, 0, 0, 1, 0x800000, 22, 0x20c, 0, nullptr),
    PLL(3, "mfgpll", 0x218, 0x224, 0x1, 0x21c, 0, 0, 0, 0, 0, 22, 0x21c, 0, mfgpll_div_table),
    PLL(4, "msdcpll", 0x350, 0x35c, 0x1, 0x354, 0, 0, 0, 0, 0, 22, 0x354, 0, nullptr),
    PLL(5, "mmpll", 0x330, 0x33c, 0x1, 0x334, 0, 0, 0, 0, 0, 22, 0x334, 0, nullptr),
    PLL(6, "apll1", 0x31c, 0x32c, 0x1, 0x320, 0x40, 0xc, 0, 0, 0, 32, 0x324, 0x320, nullptr),
    PLL(7, "apll2", 0x360, 0x370, 0x1, 0x364, 0x4c, 0xc, 5, 0, 0, 32, 0x368, 0x364, nullptr),
    PLL(8, "lvdspll", 0x374, 0x380, 0x1, 0x378, 0, 0, 0, 0, 0, 22, 0x378, 0, nullptr),
    PLL(9, "dsppll", 0x390, 0x39c, 0x1, 0x394, 0, 0, 0, 0, 0, 22, 0x394, 0, dsppll_div_table),
    PLL(10, "apupll", 0x3a0, 0x3ac, 0x1, 0x3a4, 0, 0, 0, 0, 0, 22, 0x3a4, 0, nullptr),
};
static_assert(sizeof(plls) / sizeof(plls[0]) == 11);
#undef PLL

static const of_device_id of_match_mt8365clk_apmixed[] asm("of_match_mt8365clk_apmixed") = {
    {.name = "", .type = "", .compatible = "mediatek,mt8365-apmixedsys", .data = nullptr},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt8365clk_apmixed);

static int mt8365clk_apmixed_probe(platform_device* pdev) asm("mt8365clk_apmixed_probe");
static int mt8365clk_apmixed_probe(platform_device* pdev) {
    device* dev = &pdev->dev;
    device_node* node = dev->of_node;
    // A byte pointer, so that base + 0x204 is a byte offset. Failure comes back as an encoded
    // pointer, not as null.
    auto* base = static_cast<uint8_t*>(devm_platform_ioremap_resource(pdev, 0));
    if (IS_ERR(base)) return static_cast<int>(PTR_ERR(base));
    // Freed with the device, so the error returns below need no cleanup of it. Slots 0 to 10 are
    // for the PLLs, 11 and 12 for the gates.
    clk_hw_onecell_data* clk_data = mtk_devm_alloc_clk_data(dev, 13);
    if (!clk_data) return -ENOMEM;
    // Device-tied gates: what exists after a later failure goes with the device.
    clk_hw* hw = __devm_clk_hw_register_gate(dev, nullptr, "univ_en", "univpll2", nullptr, nullptr, 0, base + 0x204,
                                             0, 0, nullptr);
    if (IS_ERR(hw)) return static_cast<int>(PTR_ERR(hw));
    clk_data->hws[11] = hw;
    // Child of univ_en, so enabling this clock first enables that one: bit 0, then bit 1. The
    // parent univpll2 further up is registered only below; the clock framework holds such clocks
    // as orphans and links them when the parent appears.
    hw = __devm_clk_hw_register_gate(dev, nullptr, "usb20_en", "univ_en", nullptr, nullptr, 0, base + 0x204, 1, 0,
                                     nullptr);
    if (IS_ERR(hw)) return static_cast<int>(PTR_ERR(hw));
    clk_data->hws[12] = hw;
    int r = mtk_clk_register_plls(dev, plls, 11, clk_data);
    if (r) return r;
    r = of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data);
    if (r) {
        // The PLLs are not tied to the device and must be unregistered by hand, while the table is
        // still there.
        mtk_clk_unregister_plls(plls, 11, clk_data);
        return r;
    }
    return 0;
}

static platform_driver mt8365clk_apmixed_drv asm("mt8365clk_apmixed_drv") = {
    .probe = mt8365clk_apmixed_probe,
    .remove = nullptr,
    .driver = {.name = "mt8365clk-apmixed", .of_match_table = of_match_mt8365clk_apmixed,
               .suppress_bind_attrs = false, .owner = nullptr, .host_private = nullptr},
};

static int mt8365clk_apmixed_drv_init(void) asm("mt8365clk_apmixed_drv_init");
__init static int mt8365clk_apmixed_drv_init(void) {
    return __platform_driver_register(&mt8365clk_apmixed_drv, THIS_MODULE);
}
// There is no matching module_exit, so once loaded as a module the driver cannot be unloaded in
// the normal way.
module_init(mt8365clk_apmixed_drv_init);

}  // extern "C"
