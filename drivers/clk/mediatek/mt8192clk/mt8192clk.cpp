// MT8192 main clock module: one driver for the infrastructure, peripheral
// and top clock generator nodes, each registered by the clock library from
// its own description; the top generator's graphics mux gets a rate-change
// notifier through `mt8192clk_reg_mfg_mux_notifier`.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

#include "drivers/clk/mediatek/mt8192clk/infra_tables.h"
#include "drivers/clk/mediatek/mt8192clk/top_tables.h"

extern "C" {

// Called by the library's probe with the clock at `mfg_clk_idx`: attaches a
// notifier record whose bypass parent is the mux's input 0 (mfg_ref_sel).
static int mt8192clk_reg_mfg_mux_notifier(device* dev, clk* clk) asm("mt8192clk_reg_mfg_mux_notifier");
static int mt8192clk_reg_mfg_mux_notifier(device* dev, clk* clk) {
    auto* mux_nb = static_cast<mtk_mux_nb*>(devm_kzalloc(dev, sizeof(mtk_mux_nb), GFP_KERNEL));
    if (!mux_nb) return -ENOMEM;
    for (int i = 0; i < 59; ++i) {
        if (top_mtk_muxes[i].id != 14) continue;
        mux_nb->ops = top_mtk_muxes[i].ops;
        mux_nb->bypass_index = 0;
        return devm_mtk_clk_mux_notifier_register(dev, clk, mux_nb);
    }
    return -EINVAL;
}

static const mtk_clk_desc topck_desc asm("topck_desc") = {
    .clks = top_clks,
    .num_clks = 2,
    .composite_clks = top_muxes,
    .num_composite_clks = 21,
    .fixed_clks = top_fixed_clks,
    .num_fixed_clks = 1,
    .factor_clks = top_divs,
    .num_factor_clks = 72,
    .mux_clks = top_mtk_muxes,
    .num_mux_clks = 59,
    .clk_lock = &mt8192_clk_lock,
    .clk_notifier_func = mt8192clk_reg_mfg_mux_notifier,
    .mfg_clk_idx = 14,
};

static const of_device_id of_match_mt8192clk[] asm("of_match_mt8192clk") = {
    {.compatible = "mediatek,mt8192-infracfg", .data = &infra_desc},
    {.compatible = "mediatek,mt8192-pericfg", .data = &peri_desc},
    {.compatible = "mediatek,mt8192-topckgen", .data = &topck_desc},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt8192clk);

static platform_driver mt8192clk_drv asm("mt8192clk_drv") = {
    .probe = mtk_clk_simple_probe,
    .remove = mtk_clk_simple_remove,
    .driver = {
        .name = "mt8192clk",
        .of_match_table = of_match_mt8192clk,
    },
};

static int __init mt8192clk_drv_init(void) asm("mt8192clk_drv_init");
static int __init mt8192clk_drv_init(void) { return __platform_driver_register(&mt8192clk_drv, THIS_MODULE); }

static void __exit mt8192clk_drv_exit(void) asm("mt8192clk_drv_exit");
static void __exit mt8192clk_drv_exit(void) { platform_driver_unregister(&mt8192clk_drv); }

}  // extern "C"

module_init(mt8192clk_drv_init);
module_exit(mt8192clk_drv_exit);
