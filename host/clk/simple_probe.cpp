// `mtk_clk_simple_probe` / `mtk_clk_simple_remove`: register a whole block
// from the `mtk_clk_desc` in the device's match data (reset controller,
// fixed clocks, factors, muxes, composites, dividers, gates, then the
// provider) and take it back in reverse. `devm_of_platform_populate` and
// `of_platform_depopulate`: the node's direct children as populated devices.
// `devm_mtk_clk_mux_notifier_register`: keeps the device's notifier record.
#include "host/clk/simple_probe.h"

#include <algorithm>
#include <map>
#include <string>

#include "host/faults.h"
#include "host/registry.h"
#include "include/tavro/clk.h"

namespace tavro::host::clk {
namespace {

// Turns one matched description into a clock table that is published as the node's provider and
// kept as driver data until remove takes it back. Register space is mapped only when composites or
// dividers are described, and several stages are skipped when their record count is zero. Notifier
// and child records live in two function-local static maps keyed by device, so a later call for
// the same device replaces its entry. Devres callbacks erase those entries when the device is
// released.
std::map<const device*, mux_notifier>& notifiers() {
    static std::map<const device*, mux_notifier> n;
    return n;
}

// The stored pointers are borrowed from the host's device list, so an entry must not be used after
// the devices it names are gone.
std::map<const device*, std::vector<const host_device*>>& children() {
    static std::map<const device*, std::vector<const host_device*>> c;
    return c;
}

// Table size: one slot past the highest id of every record of the block.
template <typename T>
void widen(unsigned& n, const T* recs, size_t count) {
    // There is no null test here, so a null list must come with a count of zero. Ids -1, 3 and 7
    // give n = 8; the negative one is skipped before the unsigned cast.
    for (size_t i = 0; i < count; ++i)
        if (recs[i].id >= 0) n = std::max(n, static_cast<unsigned>(recs[i].id) + 1);
}

// Works on path text alone, without walking the tree. The root needs its own case because its path
// already ends in the separator.
bool is_direct_child(const std::string& parent, const std::string& path) {
    if (path.size() <= parent.size() + 1 || path.compare(0, parent.size(), parent) != 0) return false;
    size_t from = parent == "/" ? 1 : parent.size() + 1;
    // Rejects a sibling that merely shares the prefix: for parent "/soc", the path "/soc10" has
    // '1' where the separator must be.
    if (parent != "/" && path[parent.size()] != '/') return false;
    // A further slash means a deeper node. With parent "/soc" the search starts at index 5, so
    // "/soc/clk" passes and "/soc/clk/gate" does not.
    return path.find('/', from) == std::string::npos;
}

}  // namespace

// Returns a copy of the list, empty for a device that was never populated or whose entry has been
// erased.
std::vector<const host_device*> populated_children(const device* parent) {
    auto it = children().find(parent);
    return it == children().end() ? std::vector<const host_device*>{} : it->second;
}
// Release callbacks still pending erase by key, so after this they find nothing to remove.
void reset_populated() {
    children().clear();
    notifiers().clear();
}

// The pointer leads into the map: it holds until the device is released or the maps are reset, and
// a new registration for the device overwrites the record in place.
const mux_notifier* mux_notifier_of(const device* dev) {
    auto it = notifiers().find(dev);
    return it == notifiers().end() ? nullptr : &it->second;
}

}  // namespace tavro::host::clk

using namespace tavro::host;
using namespace tavro::host::clk;

extern "C" {

int mtk_clk_simple_probe(platform_device* pdev) {
    if (int e = fault_check("mtk_clk_simple_probe")) return e;
    if (!pdev) return -EINVAL;
    device* dev = &pdev->dev;
    device_node* node = dev->of_node;
    auto* desc = static_cast<const mtk_clk_desc*>(of_device_get_match_data(dev));
    if (!desc) return -EINVAL;

    // Stays null for a block without composites and dividers, the two stages that receive it. Such
    // a block needs no register resource to probe.
    void* base = nullptr;
    if (desc->num_composite_clks || desc->num_divider_clks) {
        base = devm_platform_ioremap_resource(pdev, 0);
        if (IS_ERR(base)) return static_cast<int>(PTR_ERR(base));
    }
    // Each call can only raise n, so their order is free. Gate ids up to 11 and fixed ids up to 3
    // give 12 slots.
    unsigned n = 0;
    widen(n, desc->clks, desc->num_clks);
    widen(n, desc->composite_clks, desc->num_composite_clks);
    widen(n, desc->divider_clks, desc->num_divider_clks);
    widen(n, desc->fixed_clks, desc->num_fixed_clks);
    widen(n, desc->factor_clks, desc->num_factor_clks);
    widen(n, desc->mux_clks, desc->num_mux_clks);
    clk_hw_onecell_data* clk_data = mtk_alloc_clk_data(n);
    if (!clk_data) return -ENOMEM;

    int r = 0;
    // Runs before any clock is registered, so a failure here has only the table to free.
    if (desc->rst_desc && (r = mtk_register_reset_controller_with_dev(dev, desc->rst_desc))) goto free_data;
    // With a count of zero the register call is never made and r keeps its 0. The jump on failure
    // goes to the stage before this one, here straight to the table.
    if (desc->num_fixed_clks &&
        (r = mtk_clk_register_fixed_clks(desc->fixed_clks, static_cast<int>(desc->num_fixed_clks), clk_data)))
        goto free_data;
    if (desc->num_factor_clks &&
        (r = mtk_clk_register_factors(desc->factor_clks, static_cast<int>(desc->num_factor_clks), clk_data)))
        goto unregister_fixed;
    if (desc->num_mux_clks &&
        (r = mtk_clk_register_muxes(dev, desc->mux_clks, static_cast<int>(desc->num_mux_clks), node,
                                    desc->clk_lock, clk_data)))
        goto unregister_factors;
    if (desc->num_composite_clks &&
        (r = mtk_clk_register_composites(dev, desc->composite_clks, static_cast<int>(desc->num_composite_clks),
                                         base, desc->clk_lock, clk_data)))
        goto unregister_muxes;
    if (desc->num_divider_clks &&
        (r = mtk_clk_register_dividers(dev, desc->divider_clks, static_cast<int>(desc->num_divider_clks), base,
                                       desc->clk_lock, clk_data)))
        goto unregister_composites;
    // Called without a count test, so a block with no gates passes a zero count through.
    if ((r = mtk_clk_register_gates(dev, node, desc->clks, static_cast<int>(desc->num_clks), clk_data)))
        goto unregister_dividers;
    if (desc->clk_notifier_func) {
        // The table must be filled by now, as the index selects one of its entries. An index
        // outside the table and an empty slot both end in -EINVAL.
        clk_hw* hw = desc->mfg_clk_idx < clk_data->num ? clk_data->hws[desc->mfg_clk_idx] : nullptr;
        if (!hw) {
            r = -EINVAL;
            goto unregister_gates;
        }
        // The stand-in's consumer handle of a described clock is its hardware handle.
        ::clk* c = hw->clk ? hw->clk : reinterpret_cast<::clk*>(hw);
        if ((r = desc->clk_notifier_func(dev, c))) goto unregister_gates;
    }
    // Comes after every step that can fail, so the error path never has a published provider to
    // withdraw.
    if ((r = of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data))) goto unregister_gates;
    // Set on success alone; remove takes a null value as nothing to undo.
    platform_set_drvdata(pdev, clk_data);
    return 0;

// Control falls from the entry label to the end. A divider failure enters at unregister_composites
// and continues through muxes, factors and fixed clocks, with r unchanged.
unregister_gates:
    mtk_clk_unregister_gates(desc->clks, static_cast<int>(desc->num_clks), clk_data);
unregister_dividers:
    // Repeats the count test used when registering, so a skipped stage is not unregistered either.
    if (desc->num_divider_clks)
        mtk_clk_unregister_dividers(desc->divider_clks, static_cast<int>(desc->num_divider_clks), clk_data);
unregister_composites:
    if (desc->num_composite_clks)
        mtk_clk_unregister_composites(desc->composite_clks, static_cast<int>(desc->num_composite_clks), clk_data);
unregister_muxes:
    mtk_clk_unregister_muxes(desc->mux_clks, static_cast<int>(desc->num_mux_clks), clk_data);
unregister_factors:
    mtk_clk_unregister_factors(desc->factor_clks, static_cast<int>(desc->num_factor_clks), clk_data);
unregister_fixed:
    mtk_clk_unregister_fixed_clks(desc->fixed_clks, static_cast<int>(desc->num_fixed_clks), clk_data);
free_data:
    // The table goes last because the unregister calls above work on it.
    mtk_free_clk_data(clk_data);
    return r;
}

void mtk_clk_simple_remove(platform_device* pdev) {
    if (!pdev) return;
    auto* desc = static_cast<const mtk_clk_desc*>(of_device_get_match_data(&pdev->dev));
    auto* clk_data = static_cast<clk_hw_onecell_data*>(platform_get_drvdata(pdev));
    if (!desc || !clk_data) return;
    // Withdrawn first, so no lookup can hand out a clock that is about to be unregistered.
    of_clk_del_provider(pdev->dev.of_node);
    mtk_clk_unregister_gates(desc->clks, static_cast<int>(desc->num_clks), clk_data);
    if (desc->num_divider_clks)
        mtk_clk_unregister_dividers(desc->divider_clks, static_cast<int>(desc->num_divider_clks), clk_data);
    if (desc->num_composite_clks)
        mtk_clk_unregister_composites(desc->composite_clks, static_cast<int>(desc->num_composite_clks), clk_data);
    mtk_clk_unregister_muxes(desc->mux_clks, static_cast<int>(desc->num_mux_clks), clk_data);
    mtk_clk_unregister_factors(desc->factor_clks, static_cast<int>(desc->num_factor_clks), clk_data);
    mtk_clk_unregister_fixed_clks(desc->fixed_clks, static_cast<int>(desc->num_fixed_clks), clk_data);
    mtk_free_clk_data(clk_data);
    // Clears the pointer to the freed table, which makes a second remove return at the null test.
    platform_set_drvdata(pdev, nullptr);
}

int devm_of_platform_populate(device* dev) {
    if (int e = fault_check("devm_of_platform_populate")) return e;
    if (!dev || !dev->of_node) return -EINVAL;
    const std::string parent = dev->of_node->full_name;
    std::vector<const host_device*> found;
    // Devices without a node are passed over. The result is a snapshot: a device added to the host
    // later is missing until the next populate call.
    for (const auto& hd : platform_devices())
        if (hd->node && is_direct_child(parent, hd->node->full_name)) found.push_back(hd.get());
    // An empty result is stored too, replacing any earlier list for the device.
    children()[dev] = found;
    // Tied to the device: gone when it is released, if not depopulated before.
    devres_add(dev, "of_platform_populate", [dev] { children().erase(dev); });
    return 0;
}

// Erasing an absent key does nothing, so this may run before or after the release callback.
void of_platform_depopulate(device* dev) { children().erase(dev); }

int devm_mtk_clk_mux_notifier_register(device* dev, const ::clk* clk, mtk_mux_nb* mux_nb) {
    if (int e = fault_check("devm_mtk_clk_mux_notifier_register")) return e;
    if (!dev || !clk || !mux_nb) return -EINVAL;
    const auto* hw = reinterpret_cast<const clk_hw*>(clk);
    // One record is kept per device: registering a second mux notifier for the same device
    // replaces the first.
    notifiers()[dev] = mux_notifier{.clock = hw, .record = mux_nb};
    devres_add(dev, "mux notifier", [dev] { notifiers().erase(dev); });
    return 0;
}

}  // extern "C"

// Each string must match its function's name by hand, since the compiler checks the address but
// not the text.
TAVRO_HOST_EXPORTS(clk_simple_probe,
    {.name = "mtk_clk_simple_probe", .address = reinterpret_cast<const void*>(&mtk_clk_simple_probe), .flags = 0},
    {.name = "mtk_clk_simple_remove", .address = reinterpret_cast<const void*>(&mtk_clk_simple_remove), .flags = 0},
    {.name = "devm_of_platform_populate", .address = reinterpret_cast<const void*>(&devm_of_platform_populate), .flags = 0},
    {.name = "of_platform_depopulate", .address = reinterpret_cast<const void*>(&of_platform_depopulate), .flags = 0},
    {.name = "devm_mtk_clk_mux_notifier_register", .address = reinterpret_cast<const void*>(&devm_mtk_clk_mux_notifier_register), .flags = 0})
