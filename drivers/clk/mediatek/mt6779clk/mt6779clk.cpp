// MT6779 main clock module: a dispatcher driver for the PLL block and the top
// clock generator, whose match data is the node's probe function, and a
// driver for the always-on infrastructure block that the clock library
// probes from `infra_desc`. Registration is best effort: the PLL and top
// probes do not examine registration results and undo nothing, and there is
// neither remove nor exit.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

#include "drivers/clk/mediatek/mt6779clk/apmixed_tables.h"
#include "drivers/clk/mediatek/mt6779clk/infra_tables.h"
#include "drivers/clk/mediatek/mt6779clk/top_tables.h"

extern "C" {

// Shared by the gate-muxes and audio composites; taken by the library.
static spinlock_t mt6779_clk_lock asm("mt6779_clk_lock");

using mt6779clk_probe_fn = int (*)(platform_device* pdev);

static int mt6779clk_apmixed_probe(platform_device* pdev) asm("mt6779clk_apmixed_probe");
static int mt6779clk_apmixed_probe(platform_device* pdev) {
    device_node* node = pdev->dev.of_node;
    clk_hw_onecell_data* clk_data = mtk_alloc_clk_data(25);
    if (!clk_data) return -ENOMEM;
    (void)mtk_clk_register_plls(&pdev->dev, plls, 12, clk_data);
    (void)mtk_clk_register_gates(&pdev->dev, node, apmixed_clks, 11, clk_data);
    return of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data);
}

static int mt6779clk_top_probe(platform_device* pdev) asm("mt6779clk_top_probe");
static int mt6779clk_top_probe(platform_device* pdev) {
    device* dev = &pdev->dev;
    device_node* node = dev->of_node;
    void* base = devm_platform_ioremap_resource(pdev, 0);
    if (IS_ERR(base)) return static_cast<int>(PTR_ERR(base));
    clk_hw_onecell_data* clk_data = mtk_alloc_clk_data(153);
    if (!clk_data) return -ENOMEM;
    (void)mtk_clk_register_fixed_clks(top_fixed_clks, 1, clk_data);
    (void)mtk_clk_register_factors(top_divs, 82, clk_data);
    // The gate-muxes find their registers through the node, not base.
    (void)mtk_clk_register_muxes(dev, top_muxes, 54, node, &mt6779_clk_lock, clk_data);
    (void)mtk_clk_register_composites(dev, top_aud_muxes, 6, base, &mt6779_clk_lock, clk_data);
    (void)mtk_clk_register_composites(dev, top_aud_divs, 7, base, &mt6779_clk_lock, clk_data);
    return of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data);
}

static const of_device_id of_match_mt6779clk[] asm("of_match_mt6779clk") = {
    {.compatible = "mediatek,mt6779-apmixed", .data = reinterpret_cast<const void*>(&mt6779clk_apmixed_probe)},
    {.compatible = "mediatek,mt6779-topckgen", .data = reinterpret_cast<const void*>(&mt6779clk_top_probe)},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt6779clk);

// Not published: the module is loaded for the two compatibles above.
static const of_device_id of_match_mt6779clk_infra[] asm("of_match_mt6779clk_infra") = {
    {.compatible = "mediatek,mt6779-infracfg_ao", .data = &infra_desc},
    {},
};

static int mt6779clk_probe(platform_device* pdev) asm("mt6779clk_probe");
static int mt6779clk_probe(platform_device* pdev) {
    auto probe = reinterpret_cast<mt6779clk_probe_fn>(of_device_get_match_data(&pdev->dev));
    if (!probe) return -EINVAL;
    int r = probe(pdev);
    if (r) _dev_err(&pdev->dev, "could not register clock provider: %s: %d\n", pdev->name, r);
    return r;
}

static platform_driver mt6779clk_drv asm("mt6779clk_drv") = {
    .probe = mt6779clk_probe,
    .driver = {
        .name = "mt6779clk",
        .of_match_table = of_match_mt6779clk,
    },
};

static platform_driver mt6779clk_infra_drv asm("mt6779clk_infra_drv") = {
    .probe = mtk_clk_simple_probe,
    .remove = mtk_clk_simple_remove,
    .driver = {
        .name = "mt6779clk-infra",
        .of_match_table = of_match_mt6779clk_infra,
    },
};

// No exit: once loaded, both drivers stay registered.
static int __init mt6779clk_init(void) asm("mt6779clk_init");
static int __init mt6779clk_init(void) {
    int r = __platform_driver_register(&mt6779clk_drv, THIS_MODULE);
    if (r) return r;
    r = __platform_driver_register(&mt6779clk_infra_drv, THIS_MODULE);
    if (r) {
        platform_driver_unregister(&mt6779clk_drv);
        return r;
    }
    return 0;
}

}  // extern "C"

module_init(mt6779clk_init);
