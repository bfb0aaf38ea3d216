#pragma once
// The clock library's description-driven probe and remove, and the
// population of a node's child devices, as tests see them.
#include <vector>

#include "host/platform.h"
#include "include/tavro/clk.h"

namespace tavro::host::clk {

// Child devices populated for `parent` by devm_of_platform_populate and not
// yet taken away.
std::vector<const host_device*> populated_children(const device* parent);

// The mux notifier a device registered: the clock's hardware handle and the
// module's record (ops and bypass index as the module set them).
struct mux_notifier {
    const clk_hw* clock;
    const mtk_mux_nb* record;
};
const mux_notifier* mux_notifier_of(const device* dev);
void reset_populated();

}  // namespace tavro::host::clk
