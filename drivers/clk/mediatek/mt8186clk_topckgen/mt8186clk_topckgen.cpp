// MT8186 top clock generator module: the clock library registers the whole
// block from `topck_desc`; the graphics mux top_mfg gets a rate-change
// notifier through `mt8186clk_reg_mfg_mux_notifier`.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

#include "drivers/clk/mediatek/mt8186clk_topckgen/top_tables.h"

extern "C" {

// Called by the library's probe with the clock at `mfg_clk_idx`: attaches a
// notifier record whose bypass parent is the mux's input 0 (clk26m).
static int mt8186clk_reg_mfg_mux_notifier(device* dev, clk* clk) asm("mt8186clk_reg_mfg_mux_notifier");
static int mt8186clk_reg_mfg_mux_notifier(device* dev, clk* clk) {
    auto* mux_nb = static_cast<mtk_mux_nb*>(devm_kzalloc(dev, sizeof(mtk_mux_nb), GFP_KERNEL));
    if (!mux_nb) return -ENOMEM;
    for (int i = 0; i < 63; ++i) {
        if (top_mtk_muxes[i].id != 2) continue;
        mux_nb->ops = top_mtk_muxes[i].ops;
        mux_nb->bypass_index = 0;
        return devm_mtk_clk_mux_notifier_register(dev, clk, mux_nb);
    }
    return -EINVAL;
}

static const mtk_clk_desc topck_desc asm("topck_desc") = {
    .composite_clks = top_muxes,
    .num_composite_clks = 10,
    .fixed_clks = top_fixed_clks,
    .num_fixed_clks = 3,
    .factor_clks = top_divs,
    .num_factor_clks = 60,
    .mux_clks = top_mtk_muxes,
    .num_mux_clks = 63,
    .clk_lock = &mt8186_clk_lock,
    .clk_notifier_func = mt8186clk_reg_mfg_mux_notifier,
    .mfg_clk_idx = 2,
};

static const of_device_id of_match_mt8186clk_topck[] asm("of_match_mt8186clk_topck") = {
    {.compatible = "mediatek,mt8186-topckgen", .data = &topck_desc},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt8186clk_topck);

static platform_driver mt8186clk_topck_drv asm("mt8186clk_topck_drv") = {
    .probe = mtk_clk_simple_probe,
    .remove = mtk_clk_simple_remove,
    .driver = {
        .name = "mt8186clk-topck",
        .of_match_table = of_match_mt8186clk_topck,
    },
};

static int __init mt8186clk_topck_drv_init(void) asm("mt8186clk_topck_drv_init");
static int __init mt8186clk_topck_drv_init(void) {
    return __platform_driver_register(&mt8186clk_topck_drv, THIS_MODULE);
}

static void __exit mt8186clk_topck_drv_exit(void) asm("mt8186clk_topck_drv_exit");
static void __exit mt8186clk_topck_drv_exit(void) { platform_driver_unregister(&mt8186clk_topck_drv); }

}  // extern "C"

module_init(mt8186clk_topck_drv_init);
module_exit(mt8186clk_topck_drv_exit);
