// MT8186 PLL block ("apmixedsys"): 14 PLLs, eleven of them on
// frequency-hopping channels, in a table of 14 clocks.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// Registers the PLLs of a clock block, most of them tied to a frequency-hopping channel, and
// publishes them by id. The enum numbers the channels, and each number also fixes where the
// channel's registers lie, so the reserved entries keep later ones in place. The probe first reads
// the hopping settings from the device tree into pllfhs, then registers plls and pllfhs together,
// and adds the provider last. The remove must pass the same two tables, as they pair each PLL with
// its channel again.
enum fh_pll_id {
    FH_ARMPLL_LL = 0,
    FH_ARMPLL_BL = 1,
    FH_CCIPLL = 2,
    FH_MAINPLL = 3,
    FH_MMPLL = 4,
    FH_TVDPLL = 5,
    FH_RESERVE6 = 6,
    FH_ADSPPLL = 7,
    FH_MFGPLL = 8,
    FH_NNAPLL = 9,
    FH_NNA2PLL = 10,
    FH_MSDCPLL = 11,
    FH_RESERVE12 = 12,
    FH_NR_FH = 13,
};

#define PLL(_id, _name, _reg, _pwr, _en_mask, _pd_reg, _tuner, _tuner_en, _tuner_bit, _flags, _rst_bar, _pcwbits, \
            _pcw_reg)                                                                                           \
    {.id = _id, .name = _name, .reg = _reg, .pwr_reg = _pwr, .en_mask = _en_mask, .fenc_sta_ofs = 0,              \
     .pd_reg = _pd_reg, .tuner_reg = _tuner, .tuner_en_reg = _tuner_en, .tuner_en_bit = _tuner_bit,                \
     .pd_shift = 24, .flags = _flags, .ops = nullptr, .rst_bar_mask = _rst_bar, .fmin = 1500000000,                \
     .fmax = 3800000000, .pcwbits = _pcwbits, .pcwibits = 8, .pcw_reg = _pcw_reg, .pcw_shift = 0,                  \
     .pcw_chg_reg = 0, .div_table = nullptr, .parent_name = nullptr, .en_reg = 0, .en_set_reg = 0,                 \
     .en_clr_reg = 0, .pll_en_bit = 0, .pcw_chg_bit = 0, .fenc_sta_bit = 0}

// The two rows with a nonzero en_mask, mainpll and univ2pll, are also the two with a reset-bar
// mask and flags 1. The 22-bit rows keep pcw in bits 0 to 21 and pd from bit 24 of one register.
// For apll1 and apll2 pcw takes all 32 bits, so pd has the register just before it.
static const mtk_pll_data plls[] asm("plls") = {
    PLL(0, "armpll_ll", 0x204, 0x210, 0, 0x208, 0, 0, 0, 2, 0, 22, 0x208),
    PLL(1, "armpll_bl", 0x214, 0x220, 0, 0x218, 0, 0, 0, 2, 0, 22, 0x218),
    PLL(2, "ccipll", 0x224, 0x230, 0, 0x228, 0, 0, 0, 2, 0, 22, 0x228),
    PLL(3, "mainpll", 0x244, 0x250, 0xff000000, 0x248, 0, 0, 0, 1, 0x800000, 22, 0x248),
    PLL(4, "univ2pll", 0x324, 0x330, 0xff000000, 0x328, 0, 0, 0, 1, 0x800000, 22, 0x328),
    PLL(5, "msdcpll", 0x38c, 0x398, 0, 0x390, 0, 0, 0, 0, 0, 22, 0x390),
    PLL(6, "mmpll", 0x254, 0x260, 0, 0x258, 0, 0, 0, 0, 0, 22, 0x258),
    PLL(7, "nnapll", 0x35c, 0x368, 0, 0x360, 0, 0, 0, 0, 0, 22, 0x360),
    PLL(8, "nna2pll", 0x36c, 0x378, 0, 0x370, 0, 0, 0, 0, 0, 22, 0x370),
    PLL(9, "adsppll", 0x304, 0x310, 0, 0x308, 0, 0, 0, 0, 0, 22, 0x308),
    PLL(10, "mfgpll", 0x314, 0x320, 0, 0x318, 0, 0, 0, 0, 0, 22, 0x318),
    PLL(11, "tvdpll", 0x264, 0x270, 0, 0x268, 0, 0, 0, 0, 0, 22, 0x268),
    PLL(12, "apll1", 0x334, 0x344, 0, 0x338, 0x40, 0xc, 0, 0, 0, 32, 0x33c),
    PLL(13, "apll2", 0x348, 0x358, 0, 0x34c, 0x44, 0xc, 5, 0, 0, 32, 0x350),
};
static_assert(sizeof(plls) / sizeof(plls[0]) == 14);
#undef PLL

// Channel register sets start at 0x3c and are 0x14 bytes apart: FH_TVDPLL, channel 5, gets 0x3c +
// 0x64 = 0xa0. The dds_mask 0x3fffff covers 22 bits, the pcw width of the PLLs listed below. State
// starts out zeroed, which means hopping is off.
#define FH(_pll_id, _fh_id)                                                                                     \
    {.state = {.base = nullptr, .fh_enable = 0, .ssc_rate = 0},                                                 \
     .data = {.pll_id = _pll_id, .fh_id = _fh_id, .fh_ver = 1, .fhx_offset = 0x3c + 0x14 * (_fh_id),            \
              .dds_mask = 0x3fffff, .slope0_value = 0x6003c97, .slope1_value = 0x6003c97, .sfstrx_en = 0x4,     \
              .frddsx_en = 0x2, .fhctlx_en = 0x1, .tgl_org = 0x80000000, .dvfs_tri = 0x80000000,                \
              .pcwchg = 0x80000000, .dt_val = 0, .df_val = 9, .updnlmt_shft = 16, .msk_frddsx_dys = 0xf00000,   \
              .msk_frddsx_dts = 0xf0000}}

// Written by the library (the state halves) from the probe on.
static mtk_pllfh_data pllfhs[] asm("pllfhs") = {
    FH(0, FH_ARMPLL_LL),
    FH(1, FH_ARMPLL_BL),
    FH(2, FH_CCIPLL),
    FH(3, FH_MAINPLL),
    FH(6, FH_MMPLL),
    FH(11, FH_TVDPLL),
    FH(9, FH_ADSPPLL),
    FH(10, FH_MFGPLL),
    FH(7, FH_NNAPLL),
    FH(8, FH_NNA2PLL),
    FH(5, FH_MSDCPLL),
};
// The PLLs without a row are ids 4, 12 and 13. The first argument of a row is the clock id and not
// the channel: msdcpll is clock 5 on channel 11, while tvdpll is clock 11 on channel 5.
static_assert(sizeof(pllfhs) / sizeof(pllfhs[0]) == 11);
#undef FH

static const of_device_id of_match_mt8186clk_apmixed[] asm("of_match_mt8186clk_apmixed") = {
    {.name = "", .type = "", .compatible = "mediatek,mt8186-apmixedsys", .data = nullptr},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt8186clk_apmixed);

static int mt8186clk_apmixed_probe(platform_device* pdev) asm("mt8186clk_apmixed_probe");
static int mt8186clk_apmixed_probe(platform_device* pdev) {
    device_node* node = pdev->dev.of_node;
    clk_hw_onecell_data* clk_data = mtk_alloc_clk_data(14);
    if (!clk_data) return -ENOMEM;
    // Has to run before the registration, which reads fh_enable to choose between hopping and
    // plain PLL operations. If the device tree has no such node, the state stays zero and the PLLs
    // are registered as plain ones.
    fhctl_parse_dt("mediatek,mt8186-fhctl", pllfhs, 11);
    int r = mtk_clk_register_pllfhs(&pdev->dev, plls, 14, pllfhs, 11, clk_data);
    // Only the table exists at this point, so the jump skips the unregister step.
    if (r) goto free_data;
    r = of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data);
    if (r) goto unregister_plls;
    // Stored for the remove, which has no other way to reach the table.
    platform_set_drvdata(pdev, clk_data);
    return 0;

unregister_plls:
    mtk_clk_unregister_pllfhs(plls, 14, pllfhs, 11, clk_data);
free_data:
    mtk_free_clk_data(clk_data);
    return r;
}

static void mt8186clk_apmixed_remove(platform_device* pdev) asm("mt8186clk_apmixed_remove");
static void mt8186clk_apmixed_remove(platform_device* pdev) {
    auto* clk_data = static_cast<clk_hw_onecell_data*>(platform_get_drvdata(pdev));
    // Lookups are stopped first, then the clocks go, then the table, which the unregister call
    // still reads.
    of_clk_del_provider(pdev->dev.of_node);
    mtk_clk_unregister_pllfhs(plls, 14, pllfhs, 11, clk_data);
    mtk_free_clk_data(clk_data);
}

static platform_driver mt8186clk_apmixed_drv asm("mt8186clk_apmixed_drv") = {
    .probe = mt8186clk_apmixed_probe,
    .remove = mt8186clk_apmixed_remove,
    .driver = {.name = "mt8186clk-apmixed", .of_match_table = of_match_mt8186clk_apmixed,
               .suppress_bind_attrs = false, .owner = nullptr, .host_private = nullptr},
};

static int mt8186clk_apmixed_drv_init(void) asm("mt8186clk_apmixed_drv_init");
__init static int mt8186clk_apmixed_drv_init(void) {
    return __platform_driver_register(&mt8186clk_apmixed_drv, THIS_MODULE);
}
module_init(mt8186clk_apmixed_drv_init);

static void mt8186clk_apmixed_drv_exit(void) asm("mt8186clk_apmixed_drv_exit");
// Devices still bound are removed from within this call, so their clocks are gone before the
// module's tables are unloaded.
__exit static void mt8186clk_apmixed_drv_exit(void) { platform_driver_unregister(&mt8186clk_apmixed_drv); }
module_exit(mt8186clk_apmixed_drv_exit);

}  // extern "C"
