// The clock framework and the MediaTek clock library of the host stand-in:
// clocks are records keyed by global name, described clocks land in the
// block's table at their ids, providers map a device-tree node to a lookup,
// and memory resources map to zeroed simulated register blocks.
#include "host/clk/clk.h"

#include <libfdt.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "host/clk/register_block.h"
#include "host/faults.h"
#include "host/log.h"
#include "host/of/device_match.h"
#include "host/platform.h"
#include "host/registry.h"

namespace tavro::host::clk {

namespace {

// hw and handle point at each other once create_clock has linked them, and callers keep their
// addresses, so the object lives behind a unique_ptr and never moves. The handle's type is written
// with a leading :: because the enclosing namespace is also called clk.
struct host_clock {
    clk_hw hw{};
    ::clk handle{};
    clock_info info;
};

// The lookup function and its argument as given to of_clk_add_hw_provider. For table-backed
// providers data is the table itself, which is how table_published recognises them.
struct provider {
    of_clk_hw_get_fn get;
    void* data;
};

struct state {
    std::map<std::string, std::unique_ptr<host_clock>> clocks;
    std::set<const clk_hw_onecell_data*> tables;
    std::map<const device_node*, provider> providers;
    std::map<const device*, const mtk_clk_rst_desc*> resets;
    std::map<uint64_t, register_block> blocks;  // mapped register blocks by address
    std::vector<std::string> violations;
    std::vector<std::string> fhctl;
    std::set<uint64_t> claimed;  // block addresses mapped by a device
};

// Built on first use, so it is ready no matter which file's code calls in first.
state& st() {
    static state s;
    return s;
}

// Compares addresses only and does not read the table. A provider whose data is something other
// than the table itself does not count as publishing it.
bool table_published(const clk_hw_onecell_data* t) {
    for (auto& [node, p] : st().providers)
        if (p.data == t) return true;
    return false;
}

// Creates one clock named `name`; the failure injection point of every clock.
int create_clock(clock_info info, clk_hw** out) {
    // Asked before the arguments are checked, so an injected error wins over -EINVAL and -EEXIST.
    if (int e = fault_check("clk_hw_register")) return e;
    if (!info.name.size()) return -EINVAL;
    // Names are global across all tables and devices, so the same name in two blocks is refused
    // even when the ids differ.
    if (st().clocks.count(info.name)) return -EEXIST;
    auto c = std::make_unique<host_clock>();
    c->info = std::move(info);
    c->handle.hw = &c->hw;
    c->hw.clk = &c->handle;
    *out = &c->hw;
    // The key is read from inside the clock while the pointer to it is being moved. That works
    // because the move passes on ownership only and the clock stays at its heap address.
    st().clocks.emplace(c->info.name, std::move(c));
    return 0;
}

// Searches by address without following hw, so a stale pointer ends up as a violation. Table slots
// that hold the pointer are not touched; clearing them is the caller's job.
void destroy_clock(clk_hw* hw) {
    for (auto it = st().clocks.begin(); it != st().clocks.end(); ++it)
        if (&it->second->hw == hw) {
            st().clocks.erase(it);
            return;
        }
    st().violations.push_back("unregister of a clock that does not exist");
}

// Stores a new clock at its id; ids outside the table are refused.
int add_described(device* dev, clk_hw_onecell_data* t, int id, clock_info info) {
    // The sign is tested before the cast, as a negative id would turn into a huge unsigned one.
    // With num 10, ids 0 to 9 pass and 10 is refused.
    if (!t || id < 0 || static_cast<uint32_t>(id) >= t->num) return -EINVAL;
    // An occupied slot is refused before a clock is made, so nothing has to be undone.
    if (t->hws[id]) return -EEXIST;
    // Owner, table and id are filled in here, not by the callers' record lambdas. The table link
    // is what later marks the clock as belonging to this table when the device is released.
    info.owner = dev;
    info.table = t;
    info.id = id;
    clk_hw* hw = nullptr;
    if (int e = create_clock(std::move(info), &hw)) return e;
    t->hws[id] = hw;
    return 0;
}

// A null table, an id out of range and an empty slot are skipped silently, so unregistering
// records that were never registered does nothing. Removing a clock while its provider can still
// hand it out is recorded, but the removal goes ahead.
void remove_described(clk_hw_onecell_data* t, int id, const char* what) {
    if (!t || id < 0 || static_cast<uint32_t>(id) >= t->num || !t->hws[id]) return;
    if (table_published(t))
        st().violations.push_back(std::string(what) + ": clock " + std::to_string(id) +
                                  " unregistered while its provider is published");
    destroy_clock(t->hws[id]);
    t->hws[id] = nullptr;
}

// A null entry becomes an empty name instead of being dropped, so each parent keeps its position
// in the list. A null list gives no parents.
std::vector<std::string> names(const char* const* list, int n) {
    std::vector<std::string> out;
    for (int i = 0; list && i < n; ++i) out.emplace_back(list[i] ? list[i] : "");
    return out;
}
// A null parent gives an empty list, not a list with one empty name.
std::vector<std::string> one(const char* p) { return p ? std::vector<std::string>{p} : std::vector<std::string>{}; }

// Registers `num` records through `make`; on a failure removes what this
// call registered and returns the error.
template <typename R, typename F>
int register_all(device* dev, const R* recs, int num, clk_hw_onecell_data* t, const char* call, F make) {
    // A null call name means the caller has already asked fault_check under its own name.
    if (call)
        if (int e = fault_check(call)) return e;
    // A null array is accepted only together with a count of 0, which then registers nothing and
    // succeeds.
    if (num < 0 || (num && !recs)) return -EINVAL;
    for (int i = 0; i < num; ++i) {
        if (int e = add_described(dev, t, recs[i].id, make(recs[i]))) {
            // A failure at record 3 removes records 2, 1 and 0. Slot 3 is left alone: after
            // -EEXIST it holds a clock that this call did not make. destroy_clock is used
            // directly, so undoing records no violation even when the table is already published.
            for (int j = i - 1; j >= 0; --j) {
                destroy_clock(t->hws[recs[j].id]);
                t->hws[recs[j].id] = nullptr;
            }
            return e;
        }
    }
    return 0;
}

// Walks backwards, undoing registration in reverse order; a null array makes it a no-op.
template <typename R>
void unregister_all(const R* recs, int num, clk_hw_onecell_data* t, const char* what) {
    for (int i = num - 1; recs && i >= 0; --i) remove_described(t, recs[i].id, what);
}

host_device* hd_of(const device* dev) { return tavro::host::host_device_of(dev); }

// The first "reg" entry of a node: address and size, read with the parent's cell counts.
bool node_reg(const device_node* np, uint64_t* addr, uint64_t* size) {
    // The cell counts come from the parent, with 2 and 1 as fallback when the node has none.
    // libfdt reports errors as negative numbers, and the range checks below catch those too.
    if (!np || !np->fdt) return false;
    int parent = fdt_parent_offset(np->fdt, np->offset);
    int ac = parent >= 0 ? fdt_address_cells(np->fdt, parent) : 2;
    int sc = parent >= 0 ? fdt_size_cells(np->fdt, parent) : 1;
    int len = 0;
    auto* p = static_cast<const fdt32_t*>(fdt_getprop(np->fdt, np->offset, "reg", &len));
    // Each cell is 4 bytes, so two address and two size cells need at least 16. More than two
    // cells would not fit in 64 bits.
    if (!p || ac < 1 || ac > 2 || sc < 0 || sc > 2 || len < 4 * (ac + sc)) return false;
    uint64_t a = 0, s = 0;
    // Cells are big-endian with the high one first: 0x1 followed by 0x10000000 gives 0x110000000.
    for (int i = 0; i < ac; ++i) a = (a << 32) | fdt32_to_cpu(p[i]);
    for (int i = 0; i < sc; ++i) s = (s << 32) | fdt32_to_cpu(p[ac + i]);
    *addr = a;
    *size = s;
    // A size of 0 counts as failure, and so does a parent with no size cells. The outputs have
    // been written by then, so callers must go by the return value.
    return s != 0;
}

}  // namespace

// The pointer leads into the live clock and is good only until that clock is unregistered or the
// state is reset.
const clock_info* find_clock(const std::string& name) {
    auto it = st().clocks.find(name);
    return it == st().clocks.end() ? nullptr : &it->second->info;
}
// Compares addresses without following hw, so null, error and stale pointers simply give an empty
// name.
std::string clock_name_of(const clk_hw* hw) {
    for (auto& [name, c] : st().clocks)
        if (&c->hw == hw) return name;
    return "";
}
std::string clock_name_of_handle(const void* handle) {
    for (auto& [name, c] : st().clocks)
        if (&c->handle == handle) return name;
    return "";
}
// Only the start of a block matches; a pointer into its middle gives 0.
size_t mapped_block_size(const void* base) {
    for (auto& [addr, b] : st().blocks)
        if (b.data() == base) return b.size();
    return 0;
}
size_t live_clocks() { return st().clocks.size(); }
size_t live_clock_tables() { return st().tables.size(); }
size_t live_providers() { return st().providers.size(); }
size_t live_reset_controllers() { return st().resets.size(); }
const std::vector<std::string>& clock_violations() { return st().violations; }
const mtk_clk_rst_desc* reset_controller_of(const device* dev) {
    auto it = st().resets.find(dev);
    return it == st().resets.end() ? nullptr : it->second;
}
std::vector<std::string> fhctl_calls() { return st().fhctl; }

// Asks a node's provider the way a consumer with a single argument cell would, and puts the
// outcome into words: the clock's name, an empty string for an empty slot, "error" with the code,
// "dangling" when the pointer matches no live clock, or "no provider". The returned pointer is
// compared before it is followed, so a stale one can be reported.
std::string provider_lookup(const std::string& path, unsigned index) {
    for (auto& [node, p] : st().providers) {
        if (node->full_name != path) continue;
        of_phandle_args clkspec{};
        clkspec.np = const_cast<device_node*>(node);
        clkspec.args_count = 1;
        clkspec.args[0] = index;
        clk_hw* hw = p.get(&clkspec, p.data);
        if (IS_ERR(hw)) return "error " + std::to_string(PTR_ERR(hw));
        if (!hw) return "";
        for (auto& [name, c] : st().clocks)
            if (&c->hw == hw) return name;
        return "dangling";
    }
    return "no provider";
}

void reset_simple();

// Tables are freed by hand first, because the set holds bare pointers and replacing the state
// would lose them. Release actions queued with devres_add keep raw table and clock pointers, so
// devices have to be released before this runs.
void reset_clk() {
    reset_simple();
    for (auto* t : st().tables) std::free(const_cast<clk_hw_onecell_data*>(t));
    st() = state{};
}

}  // namespace tavro::host::clk

using namespace tavro::host;
using namespace tavro::host::clk;

extern "C" {

// Gate, mux and PLL operation sets: the stand-in keeps no register state
// behind them, so they carry no operations of their own.
const clk_ops mtk_clk_gate_ops_setclr{};
// Separate objects although they look alike: each has its own address, so a record's pointer still
// tells which set it named.
const clk_ops mtk_clk_gate_ops_no_setclr{};
const clk_ops mtk_clk_gate_ops_no_setclr_inv{};
const clk_ops mtk_clk_dummy_ops{};
const mtk_gate_regs cg_regs_dummy{.sta_ofs = 0, .clr_ofs = 0, .set_ofs = 0};
const clk_ops mtk_mux_gate_clr_set_upd_ops{};
const clk_ops mtk_mux_clr_set_upd_ops{};

// The slots follow the header in one allocation: for 10 clocks on a 64-bit host, the header plus
// 80 bytes. calloc makes every slot null, which the rest of the library reads as empty. An
// injected fault can only show as null, so its code is lost. The caller has to hand the table to
// mtk_free_clk_data.
clk_hw_onecell_data* mtk_alloc_clk_data(unsigned int clk_num) {
    if (fault_check("mtk_alloc_clk_data")) return nullptr;
    auto* t = static_cast<clk_hw_onecell_data*>(std::calloc(1, sizeof(clk_hw_onecell_data) + clk_num * sizeof(clk_hw*)));
    if (!t) return nullptr;
    // Every id check in the library relies on this bound.
    t->num = clk_num;
    st().tables.insert(t);
    return t;
}

static void free_table(clk_hw_onecell_data* t, const char* who) {
    // Erasing first tells whether the table is live before it is read. An unknown pointer, or one
    // freed earlier, is recorded and neither followed nor freed again.
    if (!st().tables.erase(t)) {
        st().violations.push_back(std::string(who) + ": not a live clock table");
        return;
    }
    if (table_published(t)) st().violations.push_back(std::string(who) + ": table freed under its provider");
    // Leftover clocks are recorded one by one but not destroyed; they stay registered under their
    // names.
    for (uint32_t i = 0; i < t->num; ++i)
        if (t->hws[i]) st().violations.push_back(std::string(who) + ": table freed with clock " + std::to_string(i));
    std::free(t);
}

// Like mtk_alloc_clk_data, but the device owns the table: its release action frees it, so the
// driver must not. A device the host does not know gets null, as there would be nothing to tie the
// release to.
clk_hw_onecell_data* mtk_devm_alloc_clk_data(device* dev, unsigned int clk_num) {
    if (fault_check("mtk_devm_alloc_clk_data")) return nullptr;
    if (!hd_of(dev)) return nullptr;
    auto* t = static_cast<clk_hw_onecell_data*>(std::calloc(1, sizeof(clk_hw_onecell_data) + clk_num * sizeof(clk_hw*)));
    if (!t) return nullptr;
    t->num = clk_num;
    st().tables.insert(t);
    // A driver without remove leaves its provider and clocks behind: the host
    // withdraws them with the device before the table goes.
    devres_add(dev, "mtk_devm_alloc_clk_data", [t] {
        // Providers go first, so that no lookup can reach the table while its clocks are removed.
        // erase returns the next entry, which keeps the walk valid.
        for (auto it = st().providers.begin(); it != st().providers.end();)
            it = it->second.data == t ? st().providers.erase(it) : std::next(it);
        // Only the described clocks belong to the table; device-tied plain
        // gates stored in it are released with their own device resource.
        for (uint32_t i = 0; i < t->num; ++i) {
            if (!t->hws[i]) continue;
            for (auto& [name, c] : st().clocks)
                if (&c->hw == t->hws[i] && c->info.table == t) {
                    // This erases the very map entry the loop stands on, so the loop has to be
                    // left at once.
                    destroy_clock(t->hws[i]);
                    break;
                }
            // Clearing the slot, also for gates that are not destroyed here, keeps free_table from
            // reporting leftover clocks.
            t->hws[i] = nullptr;
        }
        free_table(t, "device release");
    });
    return t;
}

// Null is accepted silently; other pointers have to be live tables.
void mtk_free_clk_data(clk_hw_onecell_data* clk_data) {
    if (clk_data) free_table(clk_data, "mtk_free_clk_data");
}

// A PLL without a parent name gets "clk26m". A null name is turned into an empty string, which
// create_clock refuses with -EINVAL. The clock keeps the address of its record, so the array has
// to outlive the clock.
int mtk_clk_register_plls(device* dev, const mtk_pll_data* plls, int num_plls, clk_hw_onecell_data* clk_data) {
    return register_all(dev, plls, num_plls, clk_data, "mtk_clk_register_plls", [](const mtk_pll_data& p) {
        return clock_info{.kind = clock_kind::pll, .name = p.name ? p.name : "",
                          .parents = one(p.parent_name ? p.parent_name : "clk26m"), .record = &p};
    });
}
// The answer of fault_check is dropped, since a void function has no error to return, and the
// removal goes ahead either way.
void mtk_clk_unregister_plls(const mtk_pll_data* plls, int num_plls, clk_hw_onecell_data* clk_data) {
    (void)fault_check("mtk_clk_unregister_plls");
    unregister_all(plls, num_plls, clk_data, "mtk_clk_unregister_plls");
}

int mtk_clk_register_pllfhs(device* dev, const mtk_pll_data* plls, int num_plls, mtk_pllfh_data* pllfhs, int num_fhs,
                            clk_hw_onecell_data* clk_data) {
    if (int e = fault_check("mtk_clk_register_pllfhs")) return e;
    if (num_fhs < 0 || (num_fhs && !pllfhs)) return -EINVAL;
    // Hopping entries are checked before a single clock is registered. Without a table the bound
    // is 0, so each entry fails; with no entries either, a null table is left for add_described to
    // refuse.
    for (int i = 0; i < num_fhs; ++i)
        if (pllfhs[i].data.pll_id < 0 || pllfhs[i].data.pll_id >= static_cast<int>(clk_data ? clk_data->num : 0))
            return -EINVAL;
    return register_all(dev, plls, num_plls, clk_data, nullptr, [&](const mtk_pll_data& p) {
        clock_info info{.kind = clock_kind::pll, .name = p.name ? p.name : "",
                        .parents = one(p.parent_name ? p.parent_name : "clk26m"), .record = &p};
        // The search does not stop at a hit, so of two entries for the same PLL the later one is
        // kept. A PLL without an entry is registered without hopping.
        for (int i = 0; i < num_fhs; ++i)
            if (pllfhs[i].data.pll_id == p.id) info.hopping = &pllfhs[i];
        return info;
    });
}
// The hopping arguments are not needed: the link sits in the clock's own record and goes with it.
void mtk_clk_unregister_pllfhs(const mtk_pll_data* plls, int num_plls, mtk_pllfh_data*, int,
                               clk_hw_onecell_data* clk_data) {
    unregister_all(plls, num_plls, clk_data, "mtk_clk_unregister_pllfhs");
}

// Unlike a PLL, a gate without a parent name is registered without parents. The node is ignored.
int mtk_clk_register_gates(device* dev, device_node*, const mtk_gate* clks, int num, clk_hw_onecell_data* clk_data) {
    return register_all(dev, clks, num, clk_data, "mtk_clk_register_gates", [](const mtk_gate& g) {
        return clock_info{.kind = clock_kind::gate, .name = g.name ? g.name : "", .parents = one(g.parent_name),
                          .flags = g.flags, .record = &g};
    });
}
void mtk_clk_unregister_gates(const mtk_gate* clks, int num, clk_hw_onecell_data* clk_data) {
    unregister_all(clks, num, clk_data, "mtk_clk_unregister_gates");
}

// The list of parents wins over the single parent when both are set. Composites and CPU muxes
// share this and differ only in the kind recorded.
static clock_info composite_info(const mtk_composite& c, clock_kind k) {
    return clock_info{.kind = k, .name = c.name ? c.name : "",
                      .parents = c.parent_names ? names(c.parent_names, c.num_parents) : one(c.parent),
                      .flags = c.flags, .record = &c};
}
int mtk_clk_register_composites(device* dev, const mtk_composite* mcs, int num, void* base, spinlock_t*,
                                clk_hw_onecell_data* clk_data) {
    // The base is only checked, not kept. Testing for error pointers as well catches a driver that
    // passes on a failed mapping. This comes before fault_check, so with a bad base no fault is
    // asked for.
    if (!base || IS_ERR(base)) return -EINVAL;
    return register_all(dev, mcs, num, clk_data, "mtk_clk_register_composites",
                        [](const mtk_composite& c) { return composite_info(c, clock_kind::composite); });
}
void mtk_clk_unregister_composites(const mtk_composite* mcs, int num, clk_hw_onecell_data* clk_data) {
    unregister_all(mcs, num, clk_data, "mtk_clk_unregister_composites");
}
int mtk_clk_register_cpumuxes(device* dev, device_node*, const mtk_composite* clks, int num,
                              clk_hw_onecell_data* clk_data) {
    return register_all(dev, clks, num, clk_data, "mtk_clk_register_cpumuxes",
                        [](const mtk_composite& c) { return composite_info(c, clock_kind::cpumux); });
}
void mtk_clk_unregister_cpumuxes(const mtk_composite* clks, int num, clk_hw_onecell_data* clk_data) {
    unregister_all(clks, num, clk_data, "mtk_clk_unregister_cpumuxes");
}
int mtk_clk_register_dividers(device* dev, const mtk_clk_divider* mcds, int num, void* base, spinlock_t*,
                              clk_hw_onecell_data* clk_data) {
    if (!base || IS_ERR(base)) return -EINVAL;
    return register_all(dev, mcds, num, clk_data, "mtk_clk_register_dividers", [](const mtk_clk_divider& d) {
        return clock_info{.kind = clock_kind::divider, .name = d.name ? d.name : "", .parents = one(d.parent_name),
                          .flags = d.flags, .record = &d};
    });
}
void mtk_clk_unregister_dividers(const mtk_clk_divider* mcds, int num, clk_hw_onecell_data* clk_data) {
    unregister_all(mcds, num, clk_data, "mtk_clk_unregister_dividers");
}
// Fixed clocks come without a device, so their owner is null and they last until they are
// unregistered or their device-owned table is released.
int mtk_clk_register_fixed_clks(const mtk_fixed_clk* clks, int num, clk_hw_onecell_data* clk_data) {
    return register_all(static_cast<device*>(nullptr), clks, num, clk_data, "mtk_clk_register_fixed_clks",
                        [](const mtk_fixed_clk& f) {
                            return clock_info{.kind = clock_kind::fixed, .name = f.name ? f.name : "",
                                              .parents = one(f.parent), .record = &f};
                        });
}
void mtk_clk_unregister_fixed_clks(const mtk_fixed_clk* clks, int num, clk_hw_onecell_data* clk_data) {
    unregister_all(clks, num, clk_data, "mtk_clk_unregister_fixed_clks");
}
// As with fixed clocks, the owner is null; the record's flags are carried over too.
int mtk_clk_register_factors(const mtk_fixed_factor* clks, int num, clk_hw_onecell_data* clk_data) {
    return register_all(static_cast<device*>(nullptr), clks, num, clk_data, "mtk_clk_register_factors",
                        [](const mtk_fixed_factor& f) {
                            return clock_info{.kind = clock_kind::factor, .name = f.name ? f.name : "",
                                              .parents = one(f.parent_name), .flags = f.flags, .record = &f};
                        });
}
void mtk_clk_unregister_factors(const mtk_fixed_factor* clks, int num, clk_hw_onecell_data* clk_data) {
    unregister_all(clks, num, clk_data, "mtk_clk_unregister_factors");
}
// The parents keep the order of the record, null entries included, so a position in the list is
// still the selector's index.
int mtk_clk_register_muxes(device* dev, const mtk_mux* muxes, int num, device_node*, spinlock_t*,
                           clk_hw_onecell_data* clk_data) {
    return register_all(dev, muxes, num, clk_data, "mtk_clk_register_muxes", [](const mtk_mux& m) {
        return clock_info{.kind = clock_kind::mux, .name = m.name ? m.name : "",
                          .parents = names(m.parent_names, m.num_parents), .flags = m.flags, .record = &m};
    });
}
void mtk_clk_unregister_muxes(const mtk_mux* muxes, int num, clk_hw_onecell_data* clk_data) {
    unregister_all(muxes, num, clk_data, "mtk_clk_unregister_muxes");
}

// Fills each channel's state from the controller's node: its mapped block
// when the tree has the controller, hopping left off otherwise.
void fhctl_parse_dt(const char* compatible_node, mtk_pllfh_data* pllfhs, int num_fhs) {
    st().fhctl.emplace_back(compatible_node ? compatible_node : "");
    void* base = nullptr;
    for (auto& hd : platform_devices()) {
        if (!hd->node) continue;
        for (auto& c : hd->node->compatibles)
            if (compatible_node && c == compatible_node) {
                uint64_t a = 0, s = 0;
                if (node_reg(hd->node.get(), &a, &s) && st().blocks[a].grow(s)) base = st().blocks[a].data();
            }
    }
    for (int i = 0; pllfhs && i < num_fhs; ++i) {
        pllfhs[i].state.base = base;
        pllfhs[i].state.fh_enable = base ? 1 : 0;
        pllfhs[i].state.ssc_rate = 0;
    }
}

int mtk_register_reset_controller_with_dev(device* dev, const mtk_clk_rst_desc* desc) {
    if (int e = fault_check("mtk_register_reset_controller_with_dev")) return e;
    if (!hd_of(dev) || !desc || desc->version >= MTK_RST_MAX || !desc->rst_bank_ofs || !desc->rst_bank_nr)
        return -EINVAL;
    // Every mapped line must fall inside the banks.
    for (uint32_t i = 0; desc->rst_idx_map && i < desc->rst_idx_map_nr; ++i)
        if (desc->rst_idx_map[i] / 32u >= desc->rst_bank_nr) return -EINVAL;
    // One controller per device. The release action below takes the entry out again, so the device
    // can register anew after a release.
    if (st().resets.count(dev)) return -EBUSY;
    st().resets[dev] = desc;
    devres_add(dev, "reset controller", [dev] { st().resets.erase(dev); });
    return 0;
}

// One provider per node; a second is refused and the first stays. The data pointer is stored as it
// is, so what it points at has to live until the provider is withdrawn.
int of_clk_add_hw_provider(device_node* np, of_clk_hw_get_fn get, void* data) {
    if (int e = fault_check("of_clk_add_hw_provider")) return e;
    if (!np || !get) return -EINVAL;
    if (st().providers.count(np)) return -EEXIST;
    st().providers[np] = provider{get, data};
    return 0;
}

void of_clk_del_provider(device_node* np) {
    if (!st().providers.erase(np)) st().violations.push_back("of_clk_del_provider: no provider on the node");
}

// The index is checked against the table, so with num 10 an index of 10 gives -EINVAL. An empty
// slot inside the range comes back as null, not as an error pointer, and callers have to tell the
// two apart.
clk_hw* of_clk_hw_onecell_get(of_phandle_args* clkspec, void* data) {
    auto* t = static_cast<clk_hw_onecell_data*>(data);
    if (!clkspec || clkspec->args_count < 1 || !t) return static_cast<clk_hw*>(ERR_PTR(-EINVAL));
    if (clkspec->args[0] >= t->num) return static_cast<clk_hw*>(ERR_PTR(-EINVAL));
    return t->hws[clkspec->args[0]];
}

clk_hw* __devm_clk_hw_register_gate(device* dev, device_node*, const char* name, const char* parent_name,
                                    const clk_hw*, const clk_parent_data*, unsigned long flags, void* reg,
                                    uint8_t bit_idx, uint8_t, spinlock_t*) {
    if (int e = fault_check("__devm_clk_hw_register_gate")) return static_cast<clk_hw*>(ERR_PTR(e));
    // bit_idx has to name a bit of a 32-bit register. reg is only checked for null and error
    // pointers; nothing is read from it or written to it.
    if (!hd_of(dev) || !reg || IS_ERR(reg) || bit_idx > 31) return static_cast<clk_hw*>(ERR_PTR(-EINVAL));
    clk_hw* hw = nullptr;
    // No table is set, even if the driver later stores the gate in one. That is how a table's
    // release knows to leave the gate to its own release action.
    clock_info info{.kind = clock_kind::plain_gate, .name = name ? name : "", .parents = one(parent_name),
                    .flags = flags, .owner = dev};
    if (int e = create_clock(std::move(info), &hw)) return static_cast<clk_hw*>(ERR_PTR(e));
    // name cannot be null here: a null one became an empty string, which create_clock has already
    // refused.
    devres_add(dev, std::string("gate ") + name, [hw] { destroy_clock(hw); });
    return hw;
}

// Maps the device's memory resource `index` once: a second claim of the same
// block is busy; a block that cannot be mapped (its end wraps past 2^64, or no
// address space of its size is left) is -ENOMEM, as an ioremap's failure is;
// the mapping is released with the device.
void* devm_platform_ioremap_resource(platform_device* pdev, unsigned int index) {
    if (int e = fault_check("devm_platform_ioremap_resource")) return ERR_PTR(e);
    host_device* hd = pdev ? hd_of(&pdev->dev) : nullptr;
    uint64_t a = 0, s = 0;
    if (!hd || index != 0 || !node_reg(hd->node.get(), &a, &s)) return ERR_PTR(-EINVAL);
    if (st().claimed.count(a)) return ERR_PTR(-EBUSY);
    if (s - 1 > UINT64_MAX - a || !st().blocks[a].grow(s)) return ERR_PTR(-ENOMEM);
    st().claimed.insert(a);
    auto& b = st().blocks[a];
    devres_add(&pdev->dev, "ioremap", [a] { st().claimed.erase(a); });
    return b.data();
}

// There is no room for an error code in the result, so an injected fault shows as null.
const void* of_device_get_match_data(const device* dev) {
    if (fault_check("of_device_get_match_data")) return nullptr;
    return tavro::host::match_data_of(dev);
}

}  // extern "C"

// Operation sets and the dummy gate registers are exported as data and need no cast, while
// function addresses have to be cast to fit the same pointer field.
TAVRO_HOST_EXPORTS(clk_library,
    {.name = "mtk_clk_gate_ops_setclr", .address = &mtk_clk_gate_ops_setclr, .flags = 0},
    {.name = "mtk_clk_gate_ops_no_setclr", .address = &mtk_clk_gate_ops_no_setclr, .flags = 0},
    {.name = "mtk_clk_gate_ops_no_setclr_inv", .address = &mtk_clk_gate_ops_no_setclr_inv, .flags = 0},
    {.name = "mtk_clk_dummy_ops", .address = &mtk_clk_dummy_ops, .flags = 0},
    {.name = "cg_regs_dummy", .address = &cg_regs_dummy, .flags = 0},
    {.name = "mtk_mux_gate_clr_set_upd_ops", .address = &mtk_mux_gate_clr_set_upd_ops, .flags = 0},
    {.name = "mtk_mux_clr_set_upd_ops", .address = &mtk_mux_clr_set_upd_ops, .flags = 0},
    {.name = "mtk_alloc_clk_data", .address = reinterpret_cast<const void*>(&mtk_alloc_clk_data), .flags = 0},
    {.name = "mtk_devm_alloc_clk_data", .address = reinterpret_cast<const void*>(&mtk_devm_alloc_clk_data), .flags = 0},
    {.name = "mtk_free_clk_data", .address = reinterpret_cast<const void*>(&mtk_free_clk_data), .flags = 0},
    {.name = "mtk_clk_register_plls", .address = reinterpret_cast<const void*>(&mtk_clk_register_plls), .flags = 0},
    {.name = "mtk_clk_unregister_plls", .address = reinterpret_cast<const void*>(&mtk_clk_unregister_plls), .flags = 0},
    {.name = "mtk_clk_register_pllfhs", .address = reinterpret_cast<const void*>(&mtk_clk_register_pllfhs), .flags = 0},
    {.name = "mtk_clk_unregister_pllfhs", .address = reinterpret_cast<const void*>(&mtk_clk_unregister_pllfhs), .flags = 0},
    {.name = "mtk_clk_register_gates", .address = reinterpret_cast<const void*>(&mtk_clk_register_gates), .flags = 0},
    {.name = "mtk_clk_unregister_gates", .address = reinterpret_cast<const void*>(&mtk_clk_unregister_gates), .flags = 0},
    {.name = "mtk_clk_register_composites", .address = reinterpret_cast<const void*>(&mtk_clk_register_composites), .flags = 0},
    {.name = "mtk_clk_unregister_composites", .address = reinterpret_cast<const void*>(&mtk_clk_unregister_composites), .flags = 0},
    {.name = "mtk_clk_register_cpumuxes", .address = reinterpret_cast<const void*>(&mtk_clk_register_cpumuxes), .flags = 0},
    {.name = "mtk_clk_unregister_cpumuxes", .address = reinterpret_cast<const void*>(&mtk_clk_unregister_cpumuxes), .flags = 0},
    {.name = "mtk_clk_register_dividers", .address = reinterpret_cast<const void*>(&mtk_clk_register_dividers), .flags = 0},
    {.name = "mtk_clk_unregister_dividers", .address = reinterpret_cast<const void*>(&mtk_clk_unregister_dividers), .flags = 0},
    {.name = "mtk_clk_register_fixed_clks", .address = reinterpret_cast<const void*>(&mtk_clk_register_fixed_clks), .flags = 0},
    {.name = "mtk_clk_unregister_fixed_clks", .address = reinterpret_cast<const void*>(&mtk_clk_unregister_fixed_clks), .flags = 0},
    {.name = "mtk_clk_register_factors", .address = reinterpret_cast<const void*>(&mtk_clk_register_factors), .flags = 0},
    {.name = "mtk_clk_unregister_factors", .address = reinterpret_cast<const void*>(&mtk_clk_unregister_factors), .flags = 0},
    {.name = "mtk_clk_register_muxes", .address = reinterpret_cast<const void*>(&mtk_clk_register_muxes), .flags = 0},
    {.name = "mtk_clk_unregister_muxes", .address = reinterpret_cast<const void*>(&mtk_clk_unregister_muxes), .flags = 0},
    {.name = "fhctl_parse_dt", .address = reinterpret_cast<const void*>(&fhctl_parse_dt), .flags = 0},
    {.name = "mtk_register_reset_controller_with_dev", .address = reinterpret_cast<const void*>(&mtk_register_reset_controller_with_dev), .flags = 0},
    {.name = "of_clk_add_hw_provider", .address = reinterpret_cast<const void*>(&of_clk_add_hw_provider), .flags = 0},
    {.name = "of_clk_del_provider", .address = reinterpret_cast<const void*>(&of_clk_del_provider), .flags = 0},
    {.name = "of_clk_hw_onecell_get", .address = reinterpret_cast<const void*>(&of_clk_hw_onecell_get), .flags = 0},
    {.name = "__devm_clk_hw_register_gate", .address = reinterpret_cast<const void*>(&__devm_clk_hw_register_gate), .flags = 0},
    {.name = "devm_platform_ioremap_resource", .address = reinterpret_cast<const void*>(&devm_platform_ioremap_resource), .flags = 0},
    {.name = "of_device_get_match_data", .address = reinterpret_cast<const void*>(&of_device_get_match_data), .flags = 0})
