#pragma once
// The host's clock framework and MediaTek clock library as tests see them:
// the clocks registered by global name, the published providers, the live
// clock tables, register blocks mapped from device-tree "reg" properties, and
// the ordering faults the library notices (a table freed under a provider,
// clocks unregistered while a provider still points at their table).
#include <cstdint>
#include <string>
#include <vector>

#include "include/tavro/clk.h"

// A consumer's handle of a registered clock.
struct clk {
    clk_hw* hw;
};

namespace tavro::host::clk {

enum class clock_kind { pll, gate, plain_gate, composite, cpumux, divider, fixed, factor, mux };

struct clock_info {
    clock_kind kind;
    std::string name;
    std::vector<std::string> parents;  // by global name, as the record gives them
    unsigned long flags = 0;           // framework flags
    const void* record = nullptr;      // the module's description record
    const device* owner = nullptr;     // device that registered it
    const clk_hw_onecell_data* table = nullptr;
    int id = -1;
    const mtk_pllfh_data* hopping = nullptr;  // a PLL's hopping channel, if any
};

// Registered clock by global name, or null.
const clock_info* find_clock(const std::string& name);
// Global name of a registered clock by its handle, or "".
std::string clock_name_of(const clk_hw* hw);
// Global name of a registered clock by its consumer handle, or "".
std::string clock_name_of_handle(const void* handle);
// Size of a simulated register block by its mapped address, or 0.
size_t mapped_block_size(const void* base);
size_t live_clocks();
size_t live_clock_tables();
size_t live_providers();
size_t live_reset_controllers();
const std::vector<std::string>& clock_violations();
// The provider of the device-tree node at `path` answering specifier `index`:
// the clock's global name, "" for an empty entry, or "error N".
std::string provider_lookup(const std::string& path, unsigned index);
// The reset controllers registered, by device, with their descriptions.
const mtk_clk_rst_desc* reset_controller_of(const device* dev);
// Hopping tables parsed by `fhctl_parse_dt`, with the controller compatible.
std::vector<std::string> fhctl_calls();
// Mux notifiers registered through devm_mtk_clk_mux_notifier_register, by clock name.
std::vector<std::pair<std::string, const mtk_mux_nb*>> mux_notifiers();
// Children handed to a device by devm_of_platform_populate (device names).
std::vector<std::string> populated_children(const device* dev);
void reset_clk();

}  // namespace tavro::host::clk
