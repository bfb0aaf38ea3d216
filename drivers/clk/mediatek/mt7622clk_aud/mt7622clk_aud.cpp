// MT7622 audio block: 48 gates registered by the clock library from one
// description, then the platform devices of the node's children.
#include "include/tavro/clk.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// Each bank has one register for status, set and clear alike.
static const mtk_gate_regs audio0_cg_regs asm("audio0_cg_regs") = {
    .sta_ofs = 0x0,
    .clr_ofs = 0x0,
    .set_ofs = 0x0,
};
// Serves 17 rows of audio_clks, ids 4 to 18 together with 46 and 47, at bits between 0 and 25.
static const mtk_gate_regs audio1_cg_regs asm("audio1_cg_regs") = {
    .sta_ofs = 0x10,
    .clr_ofs = 0x10,
    .set_ofs = 0x10,
};
// Serves the 18 rows with ids 19 to 36, which use bits 0 to 17 without a hole.
static const mtk_gate_regs audio2_cg_regs asm("audio2_cg_regs") = {
    .sta_ofs = 0x14,
    .clr_ofs = 0x14,
    .set_ofs = 0x14,
};
// Serves the nine rows with ids 37 to 45. Their bits have holes (2, 3, 6, 7, then 10 to 14), so a
// shift here can't be worked out from the id.
static const mtk_gate_regs audio3_cg_regs asm("audio3_cg_regs") = {
    .sta_ofs = 0x634,
    .clr_ofs = 0x634,
    .set_ofs = 0x634,
};

// Rows are grouped by bank and, within a bank, sorted by bit, not by id: 46 and 47 stand between
// 18 and 19 because their bits 23 and 25 belong to the second bank. The ids cover 0 to 47 once
// each, and a new row must keep them unique because the id is the clock's slot in the provider's
// table and the number device tree users ask for. With these ops a set bit stops the clock, so
// audio_hdmi at shift 20 runs while mask 0x100000 is clear in the register at offset 0x0.
static const mtk_gate audio_clks[] asm("audio_clks") = {
    {.id = 0, .name = "audio_afe", .parent_name = "rtc", .regs = &audio0_cg_regs, .shift = 2, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 1, .name = "audio_hdmi", .parent_name = "apll1_ck_sel", .regs = &audio0_cg_regs, .shift = 20, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 2, .name = "audio_spdf", .parent_name = "apll1_ck_sel", .regs = &audio0_cg_regs, .shift = 21, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 3, .name = "audio_apll", .parent_name = "apll1_ck_sel", .regs = &audio0_cg_regs, .shift = 23, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 4, .name = "audio_i2sin1", .parent_name = "a1sys_hp_sel", .regs = &audio1_cg_regs, .shift = 0, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 5, .name = "audio_i2sin2", .parent_name = "a1sys_hp_sel", .regs = &audio1_cg_regs, .shift = 1, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 6, .name = "audio_i2sin3", .parent_name = "a1sys_hp_sel", .regs = &audio1_cg_regs, .shift = 2, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 7, .name = "audio_i2sin4", .parent_name = "a1sys_hp_sel", .regs = &audio1_cg_regs, .shift = 3, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 8, .name = "audio_i2so1", .parent_name = "a1sys_hp_sel", .regs = &audio1_cg_regs, .shift = 6, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 9, .name = "audio_i2so2", .parent_name = "a1sys_hp_sel", .regs = &audio1_cg_regs, .shift = 7, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 10, .name = "audio_i2so3", .parent_name = "a1sys_hp_sel", .regs = &audio1_cg_regs, .shift = 8, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 11, .name = "audio_i2so4", .parent_name = "a1sys_hp_sel", .regs = &audio1_cg_regs, .shift = 9, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 12, .name = "audio_asrci1", .parent_name = "asm_h_sel", .regs = &audio1_cg_regs, .shift = 12, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 13, .name = "audio_asrci2", .parent_name = "asm_h_sel", .regs = &audio1_cg_regs, .shift = 13, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 14, .name = "audio_asrco1", .parent_name = "asm_h_sel", .regs = &audio1_cg_regs, .shift = 14, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 15, .name = "audio_asrco2", .parent_name = "asm_h_sel", .regs = &audio1_cg_regs, .shift = 15, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 16, .name = "audio_intdir", .parent_name = "intdir_sel", .regs = &audio1_cg_regs, .shift = 20, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 17, .name = "audio_a1sys", .parent_name = "a1sys_hp_sel", .regs = &audio1_cg_regs, .shift = 21, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 18, .name = "audio_a2sys", .parent_name = "a2sys_hp_sel", .regs = &audio1_cg_regs, .shift = 22, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 46, .name = "audio_afe_conn", .parent_name = "a1sys_hp_sel", .regs = &audio1_cg_regs, .shift = 23, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 47, .name = "audio_afe_mrgif", .parent_name = "aud_mux1_sel", .regs = &audio1_cg_regs, .shift = 25, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 19, .name = "audio_ul1", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 0, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 20, .name = "audio_ul2", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 1, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 21, .name = "audio_ul3", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 2, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 22, .name = "audio_ul4", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 3, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 23, .name = "audio_ul5", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 4, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 24, .name = "audio_ul6", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 5, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 25, .name = "audio_dl1", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 6, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 26, .name = "audio_dl2", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 7, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 27, .name = "audio_dl3", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 8, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 28, .name = "audio_dl4", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 9, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 29, .name = "audio_dl5", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 10, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 30, .name = "audio_dl6", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 11, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 31, .name = "audio_dlmch", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 12, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 32, .name = "audio_arb1", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 13, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 33, .name = "audio_awb", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 14, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 34, .name = "audio_awb2", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 15, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 35, .name = "audio_dai", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 16, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 36, .name = "audio_mod", .parent_name = "a1sys_hp_sel", .regs = &audio2_cg_regs, .shift = 17, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 37, .name = "audio_asrci3", .parent_name = "asm_h_sel", .regs = &audio3_cg_regs, .shift = 2, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 38, .name = "audio_asrci4", .parent_name = "asm_h_sel", .regs = &audio3_cg_regs, .shift = 3, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 39, .name = "audio_asrco3", .parent_name = "asm_h_sel", .regs = &audio3_cg_regs, .shift = 6, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 40, .name = "audio_asrco4", .parent_name = "asm_h_sel", .regs = &audio3_cg_regs, .shift = 7, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 41, .name = "audio_mem_asrc1", .parent_name = "asm_h_sel", .regs = &audio3_cg_regs, .shift = 10, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 42, .name = "audio_mem_asrc2", .parent_name = "asm_h_sel", .regs = &audio3_cg_regs, .shift = 11, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 43, .name = "audio_mem_asrc3", .parent_name = "asm_h_sel", .regs = &audio3_cg_regs, .shift = 12, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 44, .name = "audio_mem_asrc4", .parent_name = "asm_h_sel", .regs = &audio3_cg_regs, .shift = 13, .ops = &mtk_clk_gate_ops_no_setclr},
    {.id = 45, .name = "audio_mem_asrc5", .parent_name = "asm_h_sel", .regs = &audio3_cg_regs, .shift = 14, .ops = &mtk_clk_gate_ops_no_setclr},
};
// Ties the row count to the literal 48 in audio_desc: adding or dropping a row stops the build
// here until both numbers are changed.
static_assert(sizeof(audio_clks) / sizeof(audio_clks[0]) == 48);

// Only gates are described; the kinds of clock not named here stay at their empty defaults. The
// library takes the row count from num_clks, as a bare pointer carries no length.
static const mtk_clk_desc audio_desc asm("audio_desc") = {
    .clks = audio_clks,
    .num_clks = 48,
};

// The data pointer is the only link between this driver and its gates: the probe hands the library
// just the platform device, and the library gets audio_desc back from the matched entry. The empty
// entry ends the table and has to stay last.
static const of_device_id of_match_mt7622clk_aud[] asm("of_match_mt7622clk_aud") = {
    {.compatible = "mediatek,mt7622-audsys", .data = &audio_desc},
    {},
};
// Puts the compatible strings into the module's alias information, so that user space can load the
// module when the device tree has such a node.
MODULE_DEVICE_TABLE_OF(of_match_mt7622clk_aud);

// Clocks first, then the devices of the node's children that use them.
static int mt7622clk_aud_probe(platform_device* pdev) asm("mt7622clk_aud_probe");
// Both steps must succeed for the device to bind. The children are created last because their own
// probes may run at once and ask for clocks from this node.
static int mt7622clk_aud_probe(platform_device* pdev) {
    int r = mtk_clk_simple_probe(pdev);
    // A failed library probe has already undone its own registrations, so this path only reports
    // the error and passes it on.
    if (r) {
        _dev_err(&pdev->dev, "could not register clock provider: %s: %d\n", pdev->name, r);
        return r;
    }
    // This is the managed variant: its cleanup is attached to the device and runs only after the
    // remove has returned, or after a failed probe.
    r = devm_of_platform_populate(&pdev->dev);
    if (r) {
        // The clocks are not managed by the device core, so they have to be taken back by hand
        // before the error is returned; otherwise the provider would outlive the failed probe.
        mtk_clk_simple_remove(pdev);
        return r;
    }
    return 0;
}

// Children go first, while the clocks they use still exist.
static void mt7622clk_aud_remove(platform_device* pdev) asm("mt7622clk_aud_remove");
// Runs only for a device whose probe returned 0, so both the clocks and the populated children are
// there to be undone.
static void mt7622clk_aud_remove(platform_device* pdev) {
    // Called explicitly although populating was managed: the managed cleanup would come only after
    // this function, when the clocks are already gone. It later finds the node no longer marked as
    // populated and has nothing left to do.
    of_platform_depopulate(&pdev->dev);
    // Needs no table argument, since the library's probe stored its clock data with the platform
    // device and this call fetches it from there.
    mtk_clk_simple_remove(pdev);
}

// The platform bus compares device nodes with of_match_table and calls the probe for each match.
// Designators must follow the order in which the struct declares its members, or C++ rejects them.
static platform_driver mt7622clk_aud_drv asm("mt7622clk_aud_drv") = {
    .probe = mt7622clk_aud_probe,
    .remove = mt7622clk_aud_remove,
    .driver = {
        .name = "mt7622clk-aud",
        .of_match_table = of_match_mt7622clk_aud,
    },
};

static int __init mt7622clk_aud_drv_init(void) asm("mt7622clk_aud_drv_init");
// The return value becomes the result of loading the module, so a failed registration makes the
// load fail. Devices already present may be probed before this call returns.
static int __init mt7622clk_aud_drv_init(void) {
    return __platform_driver_register(&mt7622clk_aud_drv, THIS_MODULE);
}

static void __exit mt7622clk_aud_drv_exit(void) asm("mt7622clk_aud_drv_exit");
// Unregistering the driver runs its remove for each device still bound, so nothing else has to be
// cleaned up here.
static void __exit mt7622clk_aud_drv_exit(void) { platform_driver_unregister(&mt7622clk_aud_drv); }

}  // extern "C"

module_init(mt7622clk_aud_drv_init);
module_exit(mt7622clk_aud_drv_exit);
