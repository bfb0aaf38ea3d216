// The clock library's description-driven probe and remove: a block described
// by one mtk_clk_desc (the match data) is registered whole, in a fixed order,
// and undone in reverse on any failure; plus the mux notifier registration and
// the child-device population that the wrapping modules call.
#include <libfdt.h>

#include <algorithm>
#include <map>

#include "host/clk/clk.h"
#include "host/faults.h"
#include "host/platform.h"
#include "host/registry.h"

namespace tavro::host::clk {

namespace {

// Fills one id-indexed clock table from the matched description, publishes it as the node's
// provider and leaves it in the device's driver data, where remove finds it. Probe stops at the
// first non-zero result and enters a chain of cleanup labels whose order mirrors the registration
// order. Two more entry points record mux notifiers and child devices in a single function-local
// static state, from which the query functions return copies. Both hand devres a callback that
// drops their entries when the device's resources are released.
struct simple_state {
    std::vector<std::pair<std::string, const mtk_mux_nb*>> notifiers;
    std::map<const device*, std::vector<host_device*>> children;
};
// The state is constructed on the first call, whichever function makes it, so no static
// initialisation order matters.
simple_state& sst() {
    static simple_state s;
    return s;
}

// Table size: one past the highest id of every record of the block.
template <typename R>
void widen(unsigned& n, const R* recs, size_t num) {
    // A null list adds nothing, whatever its count. Ids 0, 4 and 2 take n from 0 to 5; a negative
    // id is skipped before the cast could turn it into a huge unsigned value.
    for (size_t i = 0; recs && i < num; ++i)
        if (recs[i].id >= 0) n = std::max(n, static_cast<unsigned>(recs[i].id) + 1);
}

// Does no reparenting: it only gives the notifier block a callable pointer that reports 0.
int mux_notifier_call(notifier_block*, unsigned long, void*) { return 0; }

}  // namespace

// Release callbacks that run after this find no entry and do nothing.
void reset_simple() { sst() = simple_state{}; }

std::vector<std::pair<std::string, const mtk_mux_nb*>> mux_notifiers() { return sst().notifiers; }

// Looks up with find rather than operator[], so asking about an unknown device returns an empty
// list and adds no entry.
std::vector<std::string> populated_children(const device* dev) {
    std::vector<std::string> out;
    auto it = sst().children.find(dev);
    if (it != sst().children.end())
        for (host_device* hd : it->second) out.push_back(hd->dev_name);
    return out;
}

}  // namespace tavro::host::clk

using namespace tavro::host;
using namespace tavro::host::clk;

extern "C" {

int mtk_clk_simple_probe(platform_device* pdev) {
    if (int e = fault_check("mtk_clk_simple_probe")) return e;
    if (!pdev) return -EINVAL;
    device* dev = &pdev->dev;
    auto* d = static_cast<const mtk_clk_desc*>(of_device_get_match_data(dev));
    if (!d) return -EINVAL;
    // Mapped before the table exists, so a failure can return directly with the error number
    // carried in the pointer. Only the composite and divider stages use the address.
    void* base = devm_platform_ioremap_resource(pdev, 0);
    if (IS_ERR(base)) return static_cast<int>(PTR_ERR(base));
    // All six kinds share one table, so the size follows the highest id among them: fixed ids up
    // to 2 and gate ids up to 9 give 10 slots.
    unsigned n = 0;
    widen(n, d->fixed_clks, d->num_fixed_clks);
    widen(n, d->factor_clks, d->num_factor_clks);
    widen(n, d->mux_clks, d->num_mux_clks);
    widen(n, d->composite_clks, d->num_composite_clks);
    widen(n, d->divider_clks, d->num_divider_clks);
    widen(n, d->clks, d->num_clks);
    clk_hw_onecell_data* t = mtk_alloc_clk_data(n);
    if (!t) return -ENOMEM;
    device_node* node = dev->of_node;
    int r = mtk_clk_register_fixed_clks(d->fixed_clks, static_cast<int>(d->num_fixed_clks), t);
    // From here errors must leave through the labels. Each jump targets the stage before the one
    // that failed, so a failed register call is not followed by its own unregister call.
    if (r) goto free_data;
    r = mtk_clk_register_factors(d->factor_clks, static_cast<int>(d->num_factor_clks), t);
    if (r) goto unregister_fixed;
    r = mtk_clk_register_muxes(dev, d->mux_clks, static_cast<int>(d->num_mux_clks), node, d->clk_lock, t);
    if (r) goto unregister_factors;
    r = mtk_clk_register_composites(dev, d->composite_clks, static_cast<int>(d->num_composite_clks), base,
                                    d->clk_lock, t);
    if (r) goto unregister_muxes;
    r = mtk_clk_register_dividers(dev, d->divider_clks, static_cast<int>(d->num_divider_clks), base, d->clk_lock, t);
    if (r) goto unregister_composites;
    r = mtk_clk_register_gates(dev, node, d->clks, static_cast<int>(d->num_clks), t);
    if (r) goto unregister_dividers;
    if (d->clk_notifier_func) {
        // Needs the filled table, hence its place after the gates. An index at or past num gives a
        // null handle and -EINVAL instead of a read beyond the table.
        clk_hw* hw = d->mfg_clk_idx < t->num ? t->hws[d->mfg_clk_idx] : nullptr;
        r = hw ? d->clk_notifier_func(dev, hw->clk) : -EINVAL;
        if (r) goto unregister_gates;
    }
    if (d->rst_desc) {
        r = mtk_register_reset_controller_with_dev(dev, d->rst_desc);
        if (r) goto unregister_gates;
    }
    // Published last, so a lookup cannot reach a table that is still being filled.
    r = of_clk_add_hw_provider(node, of_clk_hw_onecell_get, t);
    if (r) goto unregister_gates;
    pdev->dev.driver_data = t;
    return 0;

// The labels fall through. A factor failure enters at unregister_fixed, takes back the fixed
// clocks and frees the table; r still holds the first error.
unregister_gates:
    mtk_clk_unregister_gates(d->clks, static_cast<int>(d->num_clks), t);
unregister_dividers:
    mtk_clk_unregister_dividers(d->divider_clks, static_cast<int>(d->num_divider_clks), t);
unregister_composites:
    mtk_clk_unregister_composites(d->composite_clks, static_cast<int>(d->num_composite_clks), t);
unregister_muxes:
    mtk_clk_unregister_muxes(d->mux_clks, static_cast<int>(d->num_mux_clks), t);
unregister_factors:
    mtk_clk_unregister_factors(d->factor_clks, static_cast<int>(d->num_factor_clks), t);
unregister_fixed:
    mtk_clk_unregister_fixed_clks(d->fixed_clks, static_cast<int>(d->num_fixed_clks), t);
free_data:
    mtk_free_clk_data(t);
    return r;
}

void mtk_clk_simple_remove(platform_device* pdev) {
    if (!pdev) return;
    device* dev = &pdev->dev;
    auto* d = static_cast<const mtk_clk_desc*>(of_device_get_match_data(dev));
    auto* t = static_cast<clk_hw_onecell_data*>(dev->driver_data);
    // A null table means there is nothing to undo, as after an earlier remove.
    if (!d || !t) return;
    // The provider goes first, so lookups stop before the entries they would return are
    // unregistered.
    of_clk_del_provider(dev->of_node);
    mtk_clk_unregister_gates(d->clks, static_cast<int>(d->num_clks), t);
    mtk_clk_unregister_dividers(d->divider_clks, static_cast<int>(d->num_divider_clks), t);
    mtk_clk_unregister_composites(d->composite_clks, static_cast<int>(d->num_composite_clks), t);
    mtk_clk_unregister_muxes(d->mux_clks, static_cast<int>(d->num_mux_clks), t);
    mtk_clk_unregister_factors(d->factor_clks, static_cast<int>(d->num_factor_clks), t);
    mtk_clk_unregister_fixed_clks(d->fixed_clks, static_cast<int>(d->num_fixed_clks), t);
    // Freed only now because every unregister call above takes the table.
    mtk_free_clk_data(t);
    dev->driver_data = nullptr;
}

// Attaches the library's notifier to a mux for the device's bound lifetime.
int devm_mtk_clk_mux_notifier_register(device* dev, const ::clk* c, mtk_mux_nb* mux_nb) {
    if (int e = fault_check("devm_mtk_clk_mux_notifier_register")) return e;
    if (!host_device_of(dev) || !c || !c->hw || !mux_nb || !mux_nb->ops) return -EINVAL;
    // Written before the name check, so a record refused for an unregistered clock already carries
    // this pointer.
    mux_nb->nb.notifier_call = mux_notifier_call;
    std::string clock_name = clock_name_of(c->hw);
    if (clock_name.empty()) return -EINVAL;
    sst().notifiers.emplace_back(clock_name, mux_nb);
    // The callback compares the record by address and never dereferences it. Every entry holding
    // that address is erased, including one under another clock name.
    devres_add(dev, "mux notifier " + clock_name, [mux_nb] {
        auto& v = sst().notifiers;
        v.erase(std::remove_if(v.begin(), v.end(), [mux_nb](const auto& e) { return e.second == mux_nb; }), v.end());
    });
    return 0;
}

// The node's child devices become the device's children, released with it.
int devm_of_platform_populate(device* dev) {
    if (int e = fault_check("devm_of_platform_populate")) return e;
    host_device* hd = host_device_of(dev);
    if (!hd || !hd->node) return -EINVAL;
    std::vector<host_device*> kids;
    // Offsets mean something only within one blob, so the fdt pointers are compared first. A
    // grandchild fails the test because its parent offset is that of the node between.
    for (auto& other : platform_devices())
        if (other->node && other->node->fdt == hd->node->fdt &&
            fdt_parent_offset(other->node->fdt, other->node->offset) == hd->node->offset) {
            other->pdev.dev.parent = dev;
            kids.push_back(other.get());
        }
    // A repeated call replaces the earlier list.
    sst().children[dev] = kids;
    // Depopulate returns early when the entry is gone, so an explicit call before release leaves
    // this one with nothing to do.
    devres_add(dev, "populated children", [dev] { of_platform_depopulate(dev); });
    return 0;
}

void of_platform_depopulate(device* dev) {
    auto it = sst().children.find(dev);
    if (it == sst().children.end()) return;
    // Parent links are cleared before the erase, since the list is what tells which devices to
    // detach.
    for (host_device* kid : it->second) kid->pdev.dev.parent = nullptr;
    sst().children.erase(it);
}

}  // extern "C"

// The name strings are not checked against the functions, so renaming an entry point means
// changing both its string and its address.
TAVRO_HOST_EXPORTS(clk_simple,
    {.name = "mtk_clk_simple_probe", .address = reinterpret_cast<const void*>(&mtk_clk_simple_probe), .flags = 0},
    {.name = "mtk_clk_simple_remove", .address = reinterpret_cast<const void*>(&mtk_clk_simple_remove), .flags = 0},
    {.name = "devm_mtk_clk_mux_notifier_register", .address = reinterpret_cast<const void*>(&devm_mtk_clk_mux_notifier_register), .flags = 0},
    {.name = "devm_of_platform_populate", .address = reinterpret_cast<const void*>(&devm_of_platform_populate), .flags = 0},
    {.name = "of_platform_depopulate", .address = reinterpret_cast<const void*>(&of_platform_depopulate), .flags = 0})
