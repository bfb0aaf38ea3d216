// MT8192 PLL block ("apmixedsys"): 10 PLLs, six of them on frequency-hopping
// channels, and one gate, in a table of 11 clocks.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// Channel numbers of the frequency-hopping block. The FH macro multiplies them into register
// offsets, so a value cannot change without moving the registers used. They are separate from the
// clock ids in plls: the main PLL is channel 10 but clock id 0.
enum fh_pll_id {
    FH_ARMPLL_LL = 0,
    FH_ARMPLL_BL0 = 1,
    FH_ARMPLL_BL1 = 2,
    FH_ARMPLL_BL2 = 3,
    FH_ARMPLL_BL3 = 4,
    FH_CCIPLL = 5,
    FH_MFGPLL = 6,
    FH_MEMPLL = 7,
    FH_MPLL = 8,
    FH_MMPLL = 9,
    FH_MAINPLL = 10,
    FH_MSDCPLL = 11,
    FH_ADSPPLL = 12,
    FH_APUPLL = 13,
    FH_TVDPLL = 14,
    FH_NR_FH = 15,
};

// Status, set and clear share one register, which is why the gate needs ops that rewrite a bit in
// place.
static const mtk_gate_regs apmixed_cg_regs asm("apmixed_cg_regs") = {.sta_ofs = 0x14, .clr_ofs = 0x14, .set_ofs = 0x14};

// The id follows PLL ids 0 to 9 and so takes the last slot of the 11-entry table. With the
// inverted ops a set bit means running: enabling sets bit 16 (0x10000) of register 0x14.
static const mtk_gate apmixed_clks[] asm("apmixed_clks") = {
    {.id = 10, .name = "mipid26m", .parent_name = "clk26m", .regs = &apmixed_cg_regs, .hwv_regs = nullptr, .shift = 16, .ops = &mtk_clk_gate_ops_no_setclr_inv, .flags = 0},
};
static_assert(sizeof(apmixed_clks) / sizeof(apmixed_clks[0]) == 1);

// Holds what the ten rows share. pcwibits makes 8 bits of the multiplier integer and leaves the
// rest as fraction: with 22 bits, 14 are fraction, so a multiplier of 100 is stored as 100 << 14 =
// 0x190000.
#define PLL(_id, _name, _reg, _pwr, _en_mask, _pd_reg, _tuner, _tuner_en, _flags, _rst_bar, _pcwbits, _pcw_reg,   \
            _pcw_chg, _en_reg, _en_bit)                                                                         \
    {.id = _id, .name = _name, .reg = _reg, .pwr_reg = _pwr, .en_mask = _en_mask, .fenc_sta_ofs = 0,              \
     .pd_reg = _pd_reg, .tuner_reg = _tuner, .tuner_en_reg = _tuner_en, .tuner_en_bit = 0, .pd_shift = 24,         \
     .flags = _flags, .ops = nullptr, .rst_bar_mask = _rst_bar, .fmin = 1500000000, .fmax = 3800000000,            \
     .pcwbits = _pcwbits, .pcwibits = 8, .pcw_reg = _pcw_reg, .pcw_shift = 0, .pcw_chg_reg = _pcw_chg,             \
     .div_table = nullptr, .parent_name = nullptr, .en_reg = _en_reg, .en_set_reg = 0, .en_clr_reg = 0,            \
     .pll_en_bit = _en_bit, .pcw_chg_bit = 0, .fenc_sta_bit = 0}

// In the 22-bit rows the multiplier ends at bit 21, below the divider at bit 24, so pd_reg and
// pcw_reg are the same register. The two 32-bit rows fill a whole register with it and need a
// separate pd_reg. Only usbpll names an enable register, bit 2 of its power register 0x3cc; a zero
// there leaves the enable in reg.
static const mtk_pll_data plls[] asm("plls") = {
    PLL(0, "mainpll", 0x340, 0x34c, 0xff000000, 0x344, 0, 0, 1, 0x800000, 22, 0x344, 0, 0, 0),
    PLL(1, "univpll", 0x308, 0x314, 0xff000000, 0x30c, 0, 0, 1, 0x800000, 22, 0x30c, 0, 0, 0),
    PLL(2, "usbpll", 0x3c4, 0x3cc, 0, 0x3c4, 0, 0, 0, 0, 22, 0x3c4, 0x3c4, 0x3cc, 2),
    PLL(3, "msdcpll", 0x350, 0x35c, 0, 0x354, 0, 0, 0, 0, 22, 0x354, 0, 0, 0),
    PLL(4, "mmpll", 0x360, 0x36c, 0xff000000, 0x364, 0, 0, 1, 0x800000, 22, 0x364, 0, 0, 0),
    PLL(5, "adsppll", 0x370, 0x37c, 0xff000000, 0x374, 0, 0, 1, 0x800000, 22, 0x374, 0, 0, 0),
    PLL(6, "mfgpll", 0x268, 0x274, 0, 0x26c, 0, 0, 0, 0, 22, 0x26c, 0, 0, 0),
    PLL(7, "tvdpll", 0x380, 0x38c, 0, 0x384, 0, 0, 0, 0, 22, 0x384, 0, 0, 0),
    PLL(8, "apll1", 0x318, 0x328, 0, 0x31c, 0x40, 0xc, 0, 0, 32, 0x320, 0, 0, 0),
    PLL(9, "apll2", 0x32c, 0x33c, 0, 0x330, 0, 0, 0, 0, 32, 0x334, 0, 0, 0),
};
// Guards the literal 10 in the register and unregister calls; a new row must change both, and the
// table size too.
static_assert(sizeof(plls) / sizeof(plls[0]) == 10);
#undef PLL

// Channels lie 0x14 apart from 0x3c: channel 6 gives 0x3c + 0x78 = 0xb4. dds_mask spans 22 bits,
// matching pcwbits of the six PLLs listed below.
#define FH(_pll_id, _fh_id)                                                                                     \
    {.state = {.base = nullptr, .fh_enable = 0, .ssc_rate = 0},                                                 \
     .data = {.pll_id = _pll_id, .fh_id = _fh_id, .fh_ver = 1, .fhx_offset = 0x3c + 0x14 * (_fh_id),            \
              .dds_mask = 0x3fffff, .slope0_value = 0x6003c97, .slope1_value = 0x6003c97, .sfstrx_en = 0x4,     \
              .frddsx_en = 0x2, .fhctlx_en = 0x1, .tgl_org = 0x80000000, .dvfs_tri = 0x80000000,                \
              .pcwchg = 0x80000000, .dt_val = 0, .df_val = 9, .updnlmt_shft = 16, .msk_frddsx_dys = 0xf00000,   \
              .msk_frddsx_dts = 0xf0000}}

// Written by the library (the state halves) from the probe on.
static mtk_pllfh_data pllfhs[] asm("pllfhs") = {
    FH(6, FH_MFGPLL),
    FH(4, FH_MMPLL),
    FH(0, FH_MAINPLL),
    FH(3, FH_MSDCPLL),
    FH(5, FH_ADSPPLL),
    FH(7, FH_TVDPLL),
};
static_assert(sizeof(pllfhs) / sizeof(pllfhs[0]) == 6);
#undef FH

static const of_device_id of_match_mt8192clk_apmixed[] asm("of_match_mt8192clk_apmixed") = {
    {.name = "", .type = "", .compatible = "mediatek,mt8192-apmixedsys", .data = nullptr},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt8192clk_apmixed);

static int mt8192clk_apmixed_probe(platform_device* pdev) asm("mt8192clk_apmixed_probe");
static int mt8192clk_apmixed_probe(platform_device* pdev) {
    device_node* node = pdev->dev.of_node;
    clk_hw_onecell_data* clk_data = mtk_alloc_clk_data(11);
    if (!clk_data) return -ENOMEM;
    // Has to run before the registration, which reads the hopping state filled in here to decide
    // how a PLL is driven.
    fhctl_parse_dt("mediatek,mt8192-fhctl", pllfhs, 6);
    int r = mtk_clk_register_pllfhs(&pdev->dev, plls, 10, pllfhs, 6, clk_data);
    if (r) goto free_data;
    r = mtk_clk_register_gates(&pdev->dev, node, apmixed_clks, 1, clk_data);
    if (r) goto unregister_plls;
    // Published last, so that a consumer cannot find the table before its slots are filled.
    r = of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data);
    if (r) goto unregister_gates;
    platform_set_drvdata(pdev, clk_data);
    return 0;

// The labels fall through and undo the steps in reverse; a failed step jumps past its own undo.
unregister_gates:
    mtk_clk_unregister_gates(apmixed_clks, 1, clk_data);
unregister_plls:
    mtk_clk_unregister_pllfhs(plls, 10, pllfhs, 6, clk_data);
free_data:
    mtk_free_clk_data(clk_data);
    return r;
}

static void mt8192clk_apmixed_remove(platform_device* pdev) asm("mt8192clk_apmixed_remove");
// Relies on the pointer that probe stores on success.
static void mt8192clk_apmixed_remove(platform_device* pdev) {
    auto* clk_data = static_cast<clk_hw_onecell_data*>(platform_get_drvdata(pdev));
    // Lookups stop before the clocks behind them go away.
    of_clk_del_provider(pdev->dev.of_node);
    mtk_clk_unregister_gates(apmixed_clks, 1, clk_data);
    mtk_clk_unregister_pllfhs(plls, 10, pllfhs, 6, clk_data);
    mtk_free_clk_data(clk_data);
}

static platform_driver mt8192clk_apmixed_drv asm("mt8192clk_apmixed_drv") = {
    .probe = mt8192clk_apmixed_probe,
    .remove = mt8192clk_apmixed_remove,
    .driver = {.name = "mt8192clk-apmixed", .of_match_table = of_match_mt8192clk_apmixed,
               .suppress_bind_attrs = false, .owner = nullptr, .host_private = nullptr},
};

static int mt8192clk_apmixed_drv_init(void) asm("mt8192clk_apmixed_drv_init");
__init static int mt8192clk_apmixed_drv_init(void) {
    // Registration fills in the owner from THIS_MODULE, so the null in the driver structure is no
    // loss.
    return __platform_driver_register(&mt8192clk_apmixed_drv, THIS_MODULE);
}
module_init(mt8192clk_apmixed_drv_init);

static void mt8192clk_apmixed_drv_exit(void) asm("mt8192clk_apmixed_drv_exit");
__exit static void mt8192clk_apmixed_drv_exit(void) { platform_driver_unregister(&mt8192clk_apmixed_drv); }
module_exit(mt8192clk_apmixed_drv_exit);

}  // extern "C"
