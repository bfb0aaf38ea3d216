// MT8183 PLL block ("apmixedsys"): 11 PLLs (rows not in id order) and 11
// gates in a device-tied table of 22 clocks; the driver has no remove.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// Registers PLLs and gates in one table that belongs to the device and publishes it to device tree
// users by id. The PLLs fill slots 0 to 10 and the gates 11 to 21; the library files each clock
// under its id, so row order does not matter. The provider comes last, after both groups are in
// place. Because the table is released with the device, the error path only unregisters clocks and
// never frees memory.
static const mtk_gate_regs apmixed_cg_regs asm("apmixed_cg_regs") = {.sta_ofs = 0x20, .clr_ofs = 0x20, .set_ofs = 0x20};

// All gates share one parent and one register, so only id, name, bit and flags vary. A set bit
// means running: apmixed_ssusb26m at shift 4 runs while mask 0x10 is set in 0x20.
#define GATE(_id, _name, _shift, _flags)                                                                  \
    {.id = _id, .name = _name, .parent_name = "f_f26m_ck", .regs = &apmixed_cg_regs, .hwv_regs = nullptr, \
     .shift = _shift, .ops = &mtk_clk_gate_ops_no_setclr_inv, .flags = _flags}

static const mtk_gate apmixed_clks[] asm("apmixed_clks") = {
    GATE(11, "apmixed_ssusb26m", 4, 0),
    GATE(12, "apmixed_appll26m", 5, 0x800),
    GATE(13, "apmixed_mipic026m", 6, 0),
    GATE(14, "apmixed_mdpll26m", 7, 0),
    GATE(15, "apmixed_mmsys26m", 8, 0),
    GATE(16, "apmixed_ufs26m", 9, 0),
    GATE(17, "apmixed_mipic126m", 11, 0),
    GATE(18, "apmixed_mempll26m", 13, 0),
    GATE(19, "apmixed_lvpll26m", 14, 0),
    GATE(20, "apmixed_mipid026m", 16, 0),
    GATE(21, "apmixed_mipid126m", 17, 0),
};
static_assert(sizeof(apmixed_clks) / sizeof(apmixed_clks[0]) == 11);
#undef GATE

// Each freq is the highest output for its row, and the divider is 2 to the power of div. A request
// for 1 GHz is not above 1.5 GHz but is above 750 MHz, so row 1 applies: divide by 2, with the PLL
// itself at 2 GHz. The last row ends the table by its zero freq; its div of 0 means nothing, as
// the first row uses 0 too.
static const mtk_pll_div_table armpll_div_table[] asm("armpll_div_table") = {
    {.div = 0, .freq = 3800000000},
    {.div = 1, .freq = 1500000000},
    {.div = 2, .freq = 750000000},
    {.div = 3, .freq = 375000000},
    {.div = 4, .freq = 187500000},
    {.div = 0, .freq = 0},
};
static_assert(sizeof(armpll_div_table) / sizeof(armpll_div_table[0]) == 6);

// Differs from the table above in its limits: 1.55 GHz is divided by 1 there but by 2 here, since
// it lies below 1.6 GHz, and the PLL then runs at 3.1 GHz.
static const mtk_pll_div_table mfgpll_div_table[] asm("mfgpll_div_table") = {
    {.div = 0, .freq = 3800000000},
    {.div = 1, .freq = 1600000000},
    {.div = 2, .freq = 800000000},
    {.div = 3, .freq = 400000000},
    {.div = 4, .freq = 200000000},
    {.div = 0, .freq = 0},
};
static_assert(sizeof(mfgpll_div_table) / sizeof(mfgpll_div_table[0]) == 6);

#define PLL(_id, _name, _reg, _pwr, _pd_reg, _tuner, _tuner_en, _tuner_bit, _pd_shift, _flags, _rst_bar, _pcwbits, \
            _pcw_reg, _pcw_chg, _div_table)                                                                      \
    {.id = _id, .name = _name, .reg = _reg, .pwr_reg = _pwr, .en_mask = 0, .fenc_sta_ofs = 0, .pd_reg = _pd_reg,   \
     .tuner_reg = _tuner, .tuner_en_reg = _tuner_en, .tuner_en_bit = _tuner_bit, .pd_shift = _pd_shift,            \
     .flags = _flags, .ops = nullptr, .rst_bar_mask = _rst_bar, .fmin = 1500000000, .fmax = 3800000000,            \
     .pcwbits = _pcwbits, .pcwibits = 8, .pcw_reg = _pcw_reg, .pcw_shift = 0, .pcw_chg_reg = _pcw_chg,             \
     .div_table = _div_table, .parent_name = nullptr, .en_reg = 0, .en_set_reg = 0, .en_clr_reg = 0,               \
     .pll_en_bit = 0, .pcw_chg_bit = 0, .fenc_sta_bit = 0}

// In this table a nonzero rst_bar_mask goes with bit 0 of flags, so the two must be changed
// together. The 22-bit pcw leaves 14 fraction bits after the 8 integer bits and shares its
// register with pd at bit 24. The two apll rows have a 32-bit pcw filling a whole register, so
// their pd moves to _reg; both enable their tuners through register 0x14, at bits 0 and 1.
static const mtk_pll_data plls[] asm("plls") = {
    PLL(0, "armpll_ll", 0x200, 0x20c, 0x204, 0, 0, 0, 24, 3, 0x1000000, 22, 0x204, 0, armpll_div_table),
    PLL(1, "armpll_l", 0x210, 0x21c, 0x214, 0, 0, 0, 24, 3, 0x1000000, 22, 0x214, 0, armpll_div_table),
    PLL(2, "ccipll", 0x290, 0x29c, 0x294, 0, 0, 0, 24, 3, 0x1000000, 22, 0x294, 0, nullptr),
    PLL(3, "mainpll", 0x220, 0x22c, 0x224, 0, 0, 0, 24, 1, 0x1000000, 22, 0x224, 0, nullptr),
    PLL(4, "univ2pll", 0x230, 0x23c, 0x234, 0, 0, 0, 24, 1, 0x1000000, 22, 0x234, 0, nullptr),
    PLL(7, "mfgpll", 0x240, 0x24c, 0x244, 0, 0, 0, 24, 0, 0, 22, 0x244, 0, mfgpll_div_table),
    PLL(5, "msdcpll", 0x250, 0x25c, 0x254, 0, 0, 0, 24, 0, 0, 22, 0x254, 0, nullptr),
    PLL(8, "tvdpll", 0x260, 0x26c, 0x264, 0, 0, 0, 24, 0, 0, 22, 0x264, 0, nullptr),
    PLL(6, "mmpll", 0x270, 0x27c, 0x274, 0, 0, 0, 24, 1, 0x800000, 22, 0x274, 0, nullptr),
    PLL(9, "apll1", 0x2a0, 0x2b0, 0x2a0, 0x2a8, 0x14, 0, 1, 0, 0, 32, 0x2a4, 0x2a0, nullptr),
    PLL(10, "apll2", 0x2b4, 0x2c4, 0x2b4, 0x2bc, 0x14, 1, 1, 0, 0, 32, 0x2b8, 0x2b4, nullptr),
};
static_assert(sizeof(plls) / sizeof(plls[0]) == 11);
#undef PLL

static const of_device_id of_match_mt8183clk_apmixed[] asm("of_match_mt8183clk_apmixed") = {
    {.name = "", .type = "", .compatible = "mediatek,mt8183-apmixedsys", .data = nullptr},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt8183clk_apmixed);

static int mt8183clk_apmixed_probe(platform_device* pdev) asm("mt8183clk_apmixed_probe");
static int mt8183clk_apmixed_probe(platform_device* pdev) {
    device_node* node = pdev->dev.of_node;
    void* base = devm_platform_ioremap_resource(pdev, 0);
    // Nothing reads base afterwards; the call serves as an early test of the memory resource.
    if (IS_ERR(base)) return static_cast<int>(PTR_ERR(base));
    clk_hw_onecell_data* clk_data = mtk_devm_alloc_clk_data(&pdev->dev, 22);
    if (!clk_data) return -ENOMEM;
    int r = mtk_clk_register_plls(&pdev->dev, plls, 11, clk_data);
    if (r) return r;
    r = mtk_clk_register_gates(&pdev->dev, node, apmixed_clks, 11, clk_data);
    // Gates that fail to register are cleaned up by the library call itself, so only the PLLs are
    // left to undo.
    if (r) goto unregister_plls;
    r = of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data);
    if (r) goto unregister_gates;
    return 0;

unregister_gates:
    mtk_clk_unregister_gates(apmixed_clks, 11, clk_data);
unregister_plls:
    mtk_clk_unregister_plls(plls, 11, clk_data);
    return r;
}

static platform_driver mt8183clk_apmixed_drv asm("mt8183clk_apmixed_drv") = {
    .probe = mt8183clk_apmixed_probe,
    .remove = nullptr,
    .driver = {.name = "mt8183clk-apmixed", .of_match_table = of_match_mt8183clk_apmixed,
               .suppress_bind_attrs = false, .owner = nullptr, .host_private = nullptr},
};

static int mt8183clk_apmixed_drv_init(void) asm("mt8183clk_apmixed_drv_init");
__init static int mt8183clk_apmixed_drv_init(void) {
    // Registration sets .owner from THIS_MODULE, so the nullptr in the driver struct is just its
    // starting value.
    return __platform_driver_register(&mt8183clk_apmixed_drv, THIS_MODULE);
}
module_init(mt8183clk_apmixed_drv_init);

}  // extern "C"
