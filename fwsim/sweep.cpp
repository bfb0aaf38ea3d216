/*
 * Every run builds its own firmware, clears stub_state and points it at that firmware before
 * setup, so no run sees what another left behind. The first run supplies the worklist: each fault
 * point it yields becomes one later run.
 */
#include "fwsim/sweep.h"

#include <gtest/gtest.h>

#include <vector>

#include "boot/stub_state.h"

namespace fwsim {

size_t fault_sweep(const sweep_scenario& scenario) {
    const stub_state_record saved = stub_state;
    std::vector<std::pair<std::string, uint64_t>> points;
    {
        firmware fw(scenario.opts);
        stub_state = {};
        stub_state.system_table = fw.system_table();
        if (scenario.setup) scenario.setup(fw);
        const efi_status status = scenario.run();
        // Taken before check, so firmware calls that check makes are not swept.
        points = fw.fault_points();
        // The run without failures is checked too, as kind "" and n 0.
        if (scenario.check) scenario.check(fw, {"", 0}, status);
        SCOPED_TRACE("fault sweep: run without failures");
        fw.expect_clean();
    }
    for (const auto& [kind, n] : points) {
        firmware fw(scenario.opts);
        stub_state = {};
        stub_state.system_table = fw.system_table();
        if (scenario.setup) scenario.setup(fw);
        fw.fail(kind, n, scenario.injected);
        const efi_status status = scenario.run();
        SCOPED_TRACE("fault sweep: " + kind + " #" + std::to_string(n) + " failing with " +
                     status_name(scenario.injected));
        if (scenario.check) scenario.check(fw, {kind, n}, status);
        fw.expect_clean();
    }
    stub_state = saved;
    return points.size();
}

}  // namespace fwsim
