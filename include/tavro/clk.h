/*
 * Fixes the binary interface between clock modules and the host's clock code. Modules fill
 * description tables, the registration calls turn the entries into framework clocks, and the
 * resulting handles land in one `clk_hw_onecell_data`, indexed by the entries' `id`. A provider
 * call then publishes that table to device-tree consumers, so teardown runs the other way:
 * provider first, then the clocks, then the table. A module can make these calls itself or hand an
 * `mtk_clk_desc` to the simple probe. The static asserts pin layouts because host code built
 * separately reads the same bytes.
 */
#pragma once
// The host's MediaTek clock library and common clock framework as the clock
// modules see them: clock description records (filled field by field by the
// modules), the block's clock table, the library's operation sets, and the
// registration, reset, provider and platform calls.
#include <stddef.h>
#include <stdint.h>

#include "include/tavro/host.h"
#include "include/tavro/netdevice.h"  // spinlock_t

#ifndef __iomem
#define __iomem
#endif

struct clk;       // a consumer's clock handle (host-owned)
struct clk_core;  // the framework's clock (host-owned)
struct clk_init_data;
struct clk_hw;

// Framework per-clock flags that occur in the description tables.
inline constexpr unsigned long CLK_SET_RATE_PARENT = 0x4;
// The framework enables such a clock at registration and does not gate it, even when no consumer
// holds it.
inline constexpr unsigned long CLK_IS_CRITICAL = 0x800;

// Divider flag: the field holds a power-of-two exponent.
inline constexpr uint8_t CLK_DIVIDER_POWER_OF_TWO = 0x2;

// A clock's operation set; what each member does is the library's.
struct clk_ops {
    // `prepare` and `unprepare` may sleep; `enable` and `disable` run under the framework's
    // spinlock with interrupts off and must not.
    int (*prepare)(clk_hw* hw);
    void (*unprepare)(clk_hw* hw);
    int (*enable)(clk_hw* hw);
    void (*disable)(clk_hw* hw);
    int (*is_enabled)(clk_hw* hw);
    unsigned long (*recalc_rate)(clk_hw* hw, unsigned long parent_rate);
    // `parent_rate` is in and out: with CLK_SET_RATE_PARENT an implementation may write back the
    // rate it wants from the parent.
    long (*round_rate)(clk_hw* hw, unsigned long rate, unsigned long* parent_rate);
    int (*set_rate)(clk_hw* hw, unsigned long rate, unsigned long parent_rate);
    // `index` counts the clock's parents in the order they were registered, which need not be the
    // value in the register field.
    int (*set_parent)(clk_hw* hw, uint8_t index);
    uint8_t (*get_parent)(clk_hw* hw);
};

// A clock's hardware handle, as stored in a clock table.
struct clk_hw {
    // Set by the framework at registration. The member below shares its type's name, hence the
    // `::` there.
    clk_core* core;
    ::clk* clk;
    // Read only while the clock is being registered; it need not outlive that call.
    const clk_init_data* init;
};

// The block's clock table: `num` handles indexed by clock id.
struct clk_hw_onecell_data {
    // Bounds every lookup by id, so it must be greater than the largest `id` in the tables
    // registered into it.
    uint32_t num;
    clk_hw* hws[];
};
// The 4-byte count is padded to 8 so that the pointers are aligned; a table for 3 clocks takes 8 +
// 3 * 8 = 32 bytes.
static_assert(offsetof(clk_hw_onecell_data, hws) == 8);

// Ways to name one parent: a direct handle, a name or index in the device's own node, or a global
// clock name as fallback.
struct clk_parent_data {
    const clk_hw* hw;
    const char* fw_name;
    const char* name;
    int index;
};

// A consumer's clock specifier.
struct of_phandle_args {
    device_node* np;
    // Only the first `args_count` cells hold data; for a one-cell provider `args[0]` is the clock
    // id.
    int args_count;
    uint32_t args[16];
};

// Linked into the notifier chain through `next`, so it must stay in place while registered; higher
// `priority` runs earlier.
struct notifier_block {
    int (*notifier_call)(notifier_block* nb, unsigned long action, void* data);
    notifier_block* next;
    int priority;
};

// Maps a register field value to its divisor; an entry with `div` 0 ends the table.
struct clk_div_table {
    uint32_t val;
    uint32_t div;
};

// Highest usable frequency per post-divider step; the library walks the table until an entry with
// `freq` 0, so that terminator is required.
struct mtk_pll_div_table {
    uint32_t div;
    unsigned long freq;
};
static_assert(sizeof(mtk_pll_div_table) == 16);

struct mtk_pll_data {
    int id;
    const char* name;
    uint32_t reg;
    uint32_t pwr_reg;
    uint32_t en_mask;
    uint32_t fenc_sta_ofs;
    uint32_t pd_reg;
    uint32_t tuner_reg;
    uint32_t tuner_en_reg;
    uint8_t tuner_en_bit;
    int pd_shift;
    unsigned int flags;
    const clk_ops* ops;
    uint32_t rst_bar_mask;
    unsigned long fmin;
    unsigned long fmax;
    // Total and integer bits of the multiplier: 22 and 8 leave 14 fraction bits, so a field value
    // of 0x100000 means 64, and a 26 MHz parent gives 1664 MHz before the post divider.
    int pcwbits;
    int pcwibits;
    uint32_t pcw_reg;
    int pcw_shift;
    uint32_t pcw_chg_reg;
    const mtk_pll_div_table* div_table;
    const char* parent_name;
    uint32_t en_reg;
    uint32_t en_set_reg;
    uint32_t en_clr_reg;
    uint8_t pll_en_bit;
    uint8_t pcw_chg_bit;
    uint8_t fenc_sta_bit;
};
static_assert(offsetof(mtk_pll_data, name) == 8);
static_assert(offsetof(mtk_pll_data, tuner_en_bit) == 44);
static_assert(offsetof(mtk_pll_data, ops) == 56);
static_assert(offsetof(mtk_pll_data, fmin) == 72);
static_assert(offsetof(mtk_pll_data, div_table) == 112);
static_assert(offsetof(mtk_pll_data, pll_en_bit) == 140);
static_assert(sizeof(mtk_pll_data) == 144);

// PLL flag bits of the library.
inline constexpr unsigned int HAVE_RST_BAR = 1u << 0;
inline constexpr unsigned int PLL_AO = 1u << 1;

// Left with `fh_enable` 0, the channel is unused and its PLL is registered as an ordinary one.
struct fh_pll_state {
    void __iomem* base;
    uint32_t fh_enable;
    uint32_t ssc_rate;
};

struct fh_pll_data {
    int pll_id;
    int fh_id;
    int fh_ver;
    uint32_t fhx_offset;
    uint32_t dds_mask;
    uint32_t slope0_value;
    uint32_t slope1_value;
    uint32_t sfstrx_en;
    uint32_t frddsx_en;
    uint32_t fhctlx_en;
    uint32_t tgl_org;
    uint32_t dvfs_tri;
    uint32_t pcwchg;
    uint32_t dt_val;
    uint32_t df_val;
    uint32_t updnlmt_shft;
    uint32_t msk_frddsx_dys;
    uint32_t msk_frddsx_dts;
};
// Eighteen 4-byte fields without padding; inserting one shifts everything the host reads after it.
static_assert(sizeof(fh_pll_data) == 72);

// One hopping channel: the state half is written by `fhctl_parse_dt`.
struct mtk_pllfh_data {
    fh_pll_state state;
    fh_pll_data data;
};
static_assert(offsetof(mtk_pllfh_data, data) == 16);
static_assert(sizeof(mtk_pllfh_data) == 88);

struct mtk_gate_regs {
    uint32_t sta_ofs;
    uint32_t clr_ofs;
    uint32_t set_ofs;
};

// One on/off bit. `ops` decides how it is driven: with the setclr set and `shift` 5, enabling
// writes 0x20 to `clr_ofs` and disabling writes 0x20 to `set_ofs`.
struct mtk_gate {
    int id;
    const char* name;
    const char* parent_name;
    const mtk_gate_regs* regs;
    const mtk_gate_regs* hwv_regs;
    int shift;
    const clk_ops* ops;
    unsigned long flags;
};
static_assert(sizeof(mtk_gate) == 64);

// Mux, divider and gate combined into one clock. With more than one parent `parent_names` is used,
// otherwise the single `parent`.
struct mtk_composite {
    int id;
    const char* name;
    const char* const* parent_names;
    const char* parent;
    unsigned int flags;
    uint32_t mux_reg;
    uint32_t divider_reg;
    uint32_t gate_reg;
    // The shifts are signed because a negative `gate_shift` or `divider_shift` means the clock has
    // no such part; leaving one at 0 selects bit 0 instead.
    int8_t mux_shift;
    int8_t mux_width;
    int8_t gate_shift;
    int8_t divider_shift;
    int8_t divider_width;
    uint8_t mux_flags;
    int8_t num_parents;
};
static_assert(offsetof(mtk_composite, mux_shift) == 48);
static_assert(sizeof(mtk_composite) == 56);

struct mtk_mux {
    int id;
    const char* name;
    const char* const* parent_names;
    // Optional map from parent position to register value; when null, the position itself is
    // written.
    const uint8_t* parent_index;
    unsigned int flags;
    uint32_t mux_ofs;
    uint32_t set_ofs;
    uint32_t clr_ofs;
    uint32_t upd_ofs;
    uint32_t hwv_set_ofs;
    uint32_t hwv_clr_ofs;
    uint32_t hwv_sta_ofs;
    uint32_t fenc_sta_mon_ofs;
    uint8_t mux_shift;
    uint8_t mux_width;
    uint8_t gate_shift;
    // A negative value means no update bit has to be written after the selection changes.
    int8_t upd_shift;
    uint8_t fenc_shift;
    const clk_ops* ops;
    int8_t num_parents;
};
static_assert(offsetof(mtk_mux, mux_shift) == 68);
static_assert(offsetof(mtk_mux, ops) == 80);
static_assert(sizeof(mtk_mux) == 96);

struct mtk_fixed_clk {
    int id;
    const char* name;
    const char* parent;
    unsigned long rate;
};

// Rate is parent * mult / div: a 26 MHz parent with 1 and 4 gives 6.5 MHz.
struct mtk_fixed_factor {
    int id;
    const char* name;
    const char* parent_name;
    int mult;
    int div;
    unsigned long flags;
};

struct mtk_clk_divider {
    int id;
    const char* name;
    const char* parent_name;
    unsigned long flags;
    uint32_t div_reg;
    uint8_t div_shift;
    uint8_t div_width;
    // With CLK_DIVIDER_POWER_OF_TWO a field value of 3 divides by 8, and the table below is not
    // consulted. With neither flags nor table, 3 divides by 4.
    uint8_t clk_divider_flags;
    const ::clk_div_table* clk_div_table;
};
static_assert(sizeof(mtk_clk_divider) == 48);

// Simple banks change bits in one register; set/clear banks have separate registers for asserting
// and releasing. MTK_RST_MAX is only a bound, not a usable version.
enum mtk_reset_version : uint32_t {
    MTK_RST_SIMPLE = 0,
    MTK_RST_SET_CLR = 1,
    MTK_RST_MAX = 2,
};

// Without an index map each bank offers 32 lines, so id 37 is bank 1, bit 5. With a map, consumer
// ids index the map, whose entries hold such line numbers.
struct mtk_clk_rst_desc {
    mtk_reset_version version;
    const uint16_t* rst_bank_ofs;
    uint32_t rst_bank_nr;
    const uint16_t* rst_idx_map;
    uint32_t rst_idx_map_nr;
};
static_assert(sizeof(mtk_clk_rst_desc) == 40);

// Each table pointer goes with the count after it; a kind of clock the block lacks stays null and
// 0.
struct mtk_clk_desc {
    const mtk_gate* clks;
    size_t num_clks;
    const mtk_composite* composite_clks;
    size_t num_composite_clks;
    const mtk_clk_divider* divider_clks;
    size_t num_divider_clks;
    const mtk_fixed_clk* fixed_clks;
    size_t num_fixed_clks;
    const mtk_fixed_factor* factor_clks;
    size_t num_factor_clks;
    const mtk_mux* mux_clks;
    size_t num_mux_clks;
    const mtk_clk_rst_desc* rst_desc;
    spinlock_t* clk_lock;
    // Set when another driver maps the same registers, so that the probe maps them without
    // claiming the region exclusively.
    bool shared_io;
    int (*clk_notifier_func)(device* dev, clk* clk);
    // Clock id whose handle is passed to `clk_notifier_func`; it has no effect when that callback
    // is null.
    unsigned int mfg_clk_idx;
    bool need_runtime_pm;
};
static_assert(offsetof(mtk_clk_desc, rst_desc) == 96);
static_assert(offsetof(mtk_clk_desc, clk_notifier_func) == 120);
static_assert(sizeof(mtk_clk_desc) == 136);

// Parks a mux on `bypass_index` while its source changes rate, then restores the parent saved in
// `original_index`. The notifier holds a pointer to it, so it must be writable and live as long as
// the device binding.
struct mtk_mux_nb {
    notifier_block nb;
    const clk_ops* ops;
    uint8_t bypass_index;
    uint8_t original_index;
};
static_assert(sizeof(mtk_mux_nb) == 40);

using of_clk_hw_get_fn = clk_hw* (*)(of_phandle_args* clkspec, void* data);

extern "C" {
// Operation sets and the placeholder bank, exported as data.
extern const clk_ops mtk_clk_gate_ops_setclr;
extern const clk_ops mtk_clk_gate_ops_no_setclr;
// Both no_setclr sets modify the status register directly: the plain one clears the bit to enable
// the clock, this one sets it.
extern const clk_ops mtk_clk_gate_ops_no_setclr_inv;
extern const clk_ops mtk_clk_dummy_ops;
extern const mtk_gate_regs cg_regs_dummy;
extern const clk_ops mtk_mux_gate_clr_set_upd_ops;
extern const clk_ops mtk_mux_clr_set_upd_ops;

// Clock table.
clk_hw_onecell_data* mtk_alloc_clk_data(unsigned int clk_num);
// Freed with the device, so a table from here must not go to `mtk_free_clk_data`, which pairs with
// the plain allocation above.
clk_hw_onecell_data* mtk_devm_alloc_clk_data(device* dev, unsigned int clk_num);
void mtk_free_clk_data(clk_hw_onecell_data* clk_data);

// Registration of described clocks: 0 or a negative error number; a failed
// call leaves none of its own clocks registered.
[[nodiscard]] int mtk_clk_register_plls(device* dev, const mtk_pll_data* plls, int num_plls,
                                        clk_hw_onecell_data* clk_data);
// Unregister calls find their clocks through the ids, so they need the same table, count and clock
// data as the registration.
void mtk_clk_unregister_plls(const mtk_pll_data* plls, int num_plls, clk_hw_onecell_data* clk_data);
// Run `fhctl_parse_dt` on the same `pllfhs` first, since registration reads the state half to
// decide which PLLs hop.
[[nodiscard]] int mtk_clk_register_pllfhs(device* dev, const mtk_pll_data* plls, int num_plls,
                                          mtk_pllfh_data* pllfhs, int num_fhs,
                                          clk_hw_onecell_data* clk_data);
void mtk_clk_unregister_pllfhs(const mtk_pll_data* plls, int num_plls, mtk_pllfh_data* pllfhs,
                               int num_fhs, clk_hw_onecell_data* clk_data);
[[nodiscard]] int mtk_clk_register_gates(device* dev, device_node* node, const mtk_gate* clks, int num,
                                         clk_hw_onecell_data* clk_data);
void mtk_clk_unregister_gates(const mtk_gate* clks, int num, clk_hw_onecell_data* clk_data);
[[nodiscard]] int mtk_clk_register_composites(device* dev, const mtk_composite* mcs, int num,
                                              void __iomem* base, spinlock_t* lock,
                                              clk_hw_onecell_data* clk_data);
void mtk_clk_unregister_composites(const mtk_composite* mcs, int num, clk_hw_onecell_data* clk_data);
[[nodiscard]] int mtk_clk_register_cpumuxes(device* dev, device_node* node, const mtk_composite* clks,
                                            int num, clk_hw_onecell_data* clk_data);
void mtk_clk_unregister_cpumuxes(const mtk_composite* clks, int num, clk_hw_onecell_data* clk_data);
[[nodiscard]] int mtk_clk_register_dividers(device* dev, const mtk_clk_divider* mcds, int num,
                                            void __iomem* base, spinlock_t* lock,
                                            clk_hw_onecell_data* clk_data);
void mtk_clk_unregister_dividers(const mtk_clk_divider* mcds, int num, clk_hw_onecell_data* clk_data);
[[nodiscard]] int mtk_clk_register_fixed_clks(const mtk_fixed_clk* clks, int num,
                                              clk_hw_onecell_data* clk_data);
void mtk_clk_unregister_fixed_clks(const mtk_fixed_clk* clks, int num, clk_hw_onecell_data* clk_data);
[[nodiscard]] int mtk_clk_register_factors(const mtk_fixed_factor* clks, int num,
                                           clk_hw_onecell_data* clk_data);
void mtk_clk_unregister_factors(const mtk_fixed_factor* clks, int num, clk_hw_onecell_data* clk_data);
// `node` leads to the register map and `lock` serialises writes to registers that several muxes
// share.
[[nodiscard]] int mtk_clk_register_muxes(device* dev, const mtk_mux* muxes, int num, device_node* node,
                                         spinlock_t* lock, clk_hw_onecell_data* clk_data);
void mtk_clk_unregister_muxes(const mtk_mux* muxes, int num, clk_hw_onecell_data* clk_data);

// Frequency hopping: fills the state half of the table from the controller's node.
void fhctl_parse_dt(const char* compatible_node, mtk_pllfh_data* pllfhs, int num_fhs);

// Reset controller, tied to the device.
[[nodiscard]] int mtk_register_reset_controller_with_dev(device* dev, const mtk_clk_rst_desc* desc);

// Description-driven probe and remove (match data: the block's mtk_clk_desc).
[[nodiscard]] int mtk_clk_simple_probe(platform_device* pdev);
void mtk_clk_simple_remove(platform_device* pdev);
[[nodiscard]] int devm_mtk_clk_mux_notifier_register(device* dev, const clk* clk, mtk_mux_nb* mux_nb);

// Clock framework.
[[nodiscard]] int of_clk_add_hw_provider(device_node* np, of_clk_hw_get_fn get, void* data);
void of_clk_del_provider(device_node* np);
// Lookup callback for `of_clk_add_hw_provider`, with the clock table as `data`; an id at or above
// `num` yields an error pointer.
clk_hw* of_clk_hw_onecell_get(of_phandle_args* clkspec, void* data);
clk_hw* __devm_clk_hw_register_gate(device* dev, device_node* np, const char* name,
                                    const char* parent_name, const clk_hw* parent_hw,
                                    const clk_parent_data* parent_data, unsigned long flags,
                                    void __iomem* reg, uint8_t bit_idx, uint8_t clk_gate_flags,
                                    spinlock_t* lock);

// Platform and device-tree services.
void __iomem* devm_platform_ioremap_resource(platform_device* pdev, unsigned int index);
const void* of_device_get_match_data(const device* dev);
[[nodiscard]] int devm_of_platform_populate(device* dev);
void of_platform_depopulate(device* dev);
}

// A device-tied plain gate with a string parent (the framework's helper shape).
inline clk_hw* devm_clk_hw_register_gate(device* dev, const char* name, const char* parent_name,
                                         unsigned long flags, void __iomem* reg, uint8_t bit_idx,
                                         uint8_t clk_gate_flags, spinlock_t* lock) {
    // The null node, parent handle and parent data leave `parent_name` as the only link to the
    // parent. The result may be an error pointer.
    return __devm_clk_hw_register_gate(dev, nullptr, name, parent_name, nullptr, nullptr, flags, reg,
                                       bit_idx, clk_gate_flags, lock);
}
