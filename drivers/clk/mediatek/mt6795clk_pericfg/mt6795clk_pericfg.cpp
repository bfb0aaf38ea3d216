// MT6795 peripheral configuration block: 30 clock gates, the four UART
// clock-source selectors and a one-bank reset controller. Registers reset,
// gates, selectors and then the provider; remove undoes them in reverse.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// The four UART selectors share the register at 0x40c.
static spinlock_t mt6795_peri_clk_lock asm("mt6795_peri_clk_lock");

// With one bank, every reset number in the map has to stay below 32.
static uint16_t peri_rst_ofs[] asm("peri_rst_ofs") = {0x0};
// Consumers pass a position in this list, not a bit number: index 1 becomes reset 16, mask 0x10000
// in the register at offset 0. New entries belong at the end, so that existing indices keep their
// meaning.
static uint16_t peri_idx_map[] asm("peri_idx_map") = {14, 16, 20};

// Static linkage keeps this apart from the descriptor of the same name in the infracfg driver.
// rst_idx_map_nr must equal the length of peri_idx_map: too large a value would let a consumer's
// index read past the array, too small a value would reject valid ones.
static const mtk_clk_rst_desc clk_rst_desc asm("clk_rst_desc") = {
    .version = MTK_RST_SIMPLE,
    .rst_bank_ofs = peri_rst_ofs,
    .rst_bank_nr = 1,
    .rst_idx_map = peri_idx_map,
    .rst_idx_map_nr = 3,
};

// Gating writes the clock's bit to 0x8, ungating writes it to 0x10, and the state is read back at
// 0x18, where a set bit means off. As the hardware changes just the bits written as 1, switching
// one gate needs no read-modify-write of its neighbours.
static const mtk_gate_regs peri_cg_regs asm("peri_cg_regs") = {
    .sta_ofs = 0x18,
    .clr_ofs = 0x10,
    .set_ofs = 0x8,
};

// Here id and shift are equal in every row, so peri_uart2 with id 21 is bit 21, and turning it off
// writes 0x200000 to offset 0x8. The id is also the slot in clk_data that consumers ask for, so
// rows must not be renumbered. The UART gates hang off axi_sel, not off the uartN_ck_sel muxes, so
// changing a selector does not reparent a gate.
static const mtk_gate peri_gates[] asm("peri_gates") = {
    {.id = 0, .name = "peri_nfi", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 0, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 1, .name = "peri_therm", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 1, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 2, .name = "peri_pwm1", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 2, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 3, .name = "peri_pwm2", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 3, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 4, .name = "peri_pwm3", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 4, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 5, .name = "peri_pwm4", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 5, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 6, .name = "peri_pwm5", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 6, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 7, .name = "peri_pwm6", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 7, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 8, .name = "peri_pwm7", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 8, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 9, .name = "peri_pwm", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 9, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 10, .name = "peri_usb0", .parent_name = "usb30_sel", .regs = &peri_cg_regs, .shift = 10, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 11, .name = "peri_usb1", .parent_name = "usb20_sel", .regs = &peri_cg_regs, .shift = 11, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 12, .name = "peri_ap_dma", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 12, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 13, .name = "peri_msdc30_0", .parent_name = "msdc50_0_sel", .regs = &peri_cg_regs, .shift = 13, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 14, .name = "peri_msdc30_1", .parent_name = "msdc30_1_sel", .regs = &peri_cg_regs, .shift = 14, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 15, .name = "peri_msdc30_2", .parent_name = "msdc30_2_sel", .regs = &peri_cg_regs, .shift = 15, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 16, .name = "peri_msdc30_3", .parent_name = "msdc30_3_sel", .regs = &peri_cg_regs, .shift = 16, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 17, .name = "peri_nli_arb", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 17, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 18, .name = "peri_irda", .parent_name = "irda_sel", .regs = &peri_cg_regs, .shift = 18, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 19, .name = "peri_uart0", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 19, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 20, .name = "peri_uart1", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 20, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 21, .name = "peri_uart2", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 21, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 22, .name = "peri_uart3", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 22, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 23, .name = "peri_i2c0", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 23, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 24, .name = "peri_i2c1", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 24, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 25, .name = "peri_i2c2", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 25, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 26, .name = "peri_i2c3", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 26, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 27, .name = "peri_i2c4", .parent_name = "axi_sel", .regs = &peri_cg_regs, .shift = 27, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 28, .name = "peri_auxadc", .parent_name = "clk26m", .regs = &peri_cg_regs, .shift = 28, .ops = &mtk_clk_gate_ops_setclr},
    {.id = 29, .name = "peri_spi0", .parent_name = "spi_sel", .regs = &peri_cg_regs, .shift = 29, .ops = &mtk_clk_gate_ops_setclr},
};
// The literal 30 in probe, its error path and remove depends on this size; a shorter table would
// be read past its end.
static_assert(sizeof(peri_gates) / sizeof(peri_gates[0]) == 30);

// A selector bit of 0 picks clk26m and 1 picks uart_sel, so swapping these strings would make the
// clock framework report and program the wrong source. The four selectors share this one list.
static const char* const uart_ck_sel_parents[] asm("uart_ck_sel_parents") = {
    "clk26m",
    "uart_sel",
};
// Every selector states num_parents = 2 by hand and has a field one bit wide, so a third parent
// could not be encoded without widening the fields, which lie side by side in bits 0-3.
static_assert(sizeof(uart_ck_sel_parents) / sizeof(uart_ck_sel_parents[0]) == 2);

// Mux only: no gate, no divider.
static const mtk_composite peri_clks[] asm("peri_clks") = {
    {.id = 30, .name = "uart0_ck_sel", .parent_names = uart_ck_sel_parents, .flags = 0x4, .mux_reg = 0x40c, .mux_shift = 0, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .num_parents = 2},
    {.id = 31, .name = "uart1_ck_sel", .parent_names = uart_ck_sel_parents, .flags = 0x4, .mux_reg = 0x40c, .mux_shift = 1, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .num_parents = 2},
    {.id = 32, .name = "uart2_ck_sel", .parent_names = uart_ck_sel_parents, .flags = 0x4, .mux_reg = 0x40c, .mux_shift = 2, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .num_parents = 2},
    {.id = 33, .name = "uart3_ck_sel", .parent_names = uart_ck_sel_parents, .flags = 0x4, .mux_reg = 0x40c, .mux_shift = 3, .mux_width = 1, .gate_shift = -1, .divider_shift = -1, .num_parents = 2},
};
// Ids 30-33 continue straight after the gates. Probe and remove pass this size as a literal 4.
static_assert(sizeof(peri_clks) / sizeof(peri_clks[0]) == 4);

// 30 gates plus 4 selectors, so the highest valid id is 33. The value sizes the clk_data array and
// must rise with any added clock.
static constexpr unsigned int peri_clk_num = 34;

static int mt6795clk_pericfg_probe(platform_device* pdev) asm("mt6795clk_pericfg_probe");
// Builds the clock table in stages, each of which fills its own ids in clk_data, and returns 0 or
// the negative error of the first stage that fails. Nothing stays registered by hand after a
// failure, so a later probe can start afresh.
static int mt6795clk_pericfg_probe(platform_device* pdev) {
    device* dev = &pdev->dev;
    device_node* node = dev->of_node;
    // Unlike the gates, which are reached through the device node, the selectors are accessed
    // directly through this mapping. It is device-managed, so no exit path unmaps it.
    void* base = devm_platform_ioremap_resource(pdev, 0);
    // Failure comes back as an error encoded in the pointer, not as null, so a null check would
    // miss it.
    if (IS_ERR(base)) return static_cast<int>(PTR_ERR(base));

    clk_hw_onecell_data* clk_data = mtk_alloc_clk_data(peri_clk_num);
    if (!clk_data) return -ENOMEM;

    int ret = mtk_register_reset_controller_with_dev(dev, &clk_rst_desc);
    if (ret) goto free_clk_data;
    ret = mtk_clk_register_gates(dev, node, peri_gates, 30, clk_data);
    // No gate is left registered when this call fails, so only the table itself has to be freed.
    if (ret) goto free_clk_data;
    // Each selector's register is base + 0x40c. Changing one means reading the word, altering one
    // bit and writing it back, so without the common lock two concurrent changes, say to uart0 and
    // uart3, could lose one of them.
    ret = mtk_clk_register_composites(dev, peri_clks, 4, base, &mt6795_peri_clk_lock, clk_data);
    if (ret) goto unregister_gates;
    ret = of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data);
    if (ret) goto unregister_composites;

    // Stored for remove, which has no other way to find the table; remove runs only for a device
    // whose probe returned 0.
    platform_set_drvdata(pdev, clk_data);
    return 0;

// Entry point for a provider failure: selectors, then gates, then the table. A new stage needs its
// label placed so that this reverse order holds.
unregister_composites:
    mtk_clk_unregister_composites(peri_clks, 4, clk_data);
unregister_gates:
    mtk_clk_unregister_gates(peri_gates, 30, clk_data);
free_clk_data:
    mtk_free_clk_data(clk_data);
    return ret;
}

static void mt6795clk_pericfg_remove(platform_device* pdev) asm("mt6795clk_pericfg_remove");
static void mt6795clk_pericfg_remove(platform_device* pdev) {
    auto* clk_data = static_cast<clk_hw_onecell_data*>(platform_get_drvdata(pdev));
    // The provider goes first so that no new consumer can obtain a clock that is being torn down.
    of_clk_del_provider(pdev->dev.of_node);
    mtk_clk_unregister_composites(peri_clks, 4, clk_data);
    mtk_clk_unregister_gates(peri_gates, 30, clk_data);
    // Has to stay last, since both unregister calls take their clock pointers from this table.
    mtk_free_clk_data(clk_data);
}

static const of_device_id of_match_mt6795clk_pericfg[] asm("of_match_mt6795clk_pericfg") = {
    {.compatible = "mediatek,mt6795-pericfg"},
    {},
};
MODULE_DEVICE_TABLE_OF(of_match_mt6795clk_pericfg);

// of_match_table decides which device tree nodes bind to the driver, and probe then runs once per
// matching device.
static platform_driver mt6795clk_pericfg_drv asm("mt6795clk_pericfg_drv") = {
    .probe = mt6795clk_pericfg_probe,
    .remove = mt6795clk_pericfg_remove,
    .driver = {
        .name = "mt6795clk-pericfg",
        .of_match_table = of_match_mt6795clk_pericfg,
    },
};

static int __init mt6795clk_pericfg_drv_init(void) asm("mt6795clk_pericfg_drv_init");
static int __init mt6795clk_pericfg_drv_init(void) {
    // The result is passed on, so a failed registration makes the module load fail too.
    return __platform_driver_register(&mt6795clk_pericfg_drv, THIS_MODULE);
}

static void __exit mt6795clk_pericfg_drv_exit(void) asm("mt6795clk_pericfg_drv_exit");
// Devices still bound are detached here, and each one goes through remove before the module's code
// is unloaded.
static void __exit mt6795clk_pericfg_drv_exit(void) { platform_driver_unregister(&mt6795clk_pericfg_drv); }

}  // extern "C"

module_init(mt6795clk_pericfg_drv_init);
module_exit(mt6795clk_pericfg_drv_exit);
