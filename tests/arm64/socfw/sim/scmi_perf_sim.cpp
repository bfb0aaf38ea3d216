/*
 * Answers power queries from the table of domains a test fills in; an unknown id gives scale 0 or
 * -EINVAL.
 */
#include "tests/arm64/socfw/sim/scmi_perf_sim.h"

#include <cerrno>

namespace tavro::test {

int scmi_perf_sim::power_scale(int id) {
    auto it = domains.find(id);
    if (it == domains.end()) return 0;
    domain& d = it->second;
    if (d.scale_answers == 0) return 0;
    // A count of 2 gives the scale twice, then 0; a negative count is never decremented.
    if (d.scale_answers > 0) --d.scale_answers;
    return d.scale;
}

int scmi_perf_sim::estimate_power(int id, unsigned long* rate_hz, unsigned long* power) {
    auto it = domains.find(id);
    if (it == domains.end()) return -EINVAL;
    const domain& d = it->second;
    if (d.fail_estimates && !d.fail_after_rewrite) return d.fail_estimates;
    // The first match wins, so levels must be in ascending frequency order.
    for (const perf_level& l : d.levels)
        if (l.freq_hz >= *rate_hz) {
            *rate_hz = l.freq_hz;
            if (d.fail_estimates) return d.fail_estimates;
            *power = l.power;
            return 0;
        }
    return d.fail_estimates ? d.fail_estimates : -ERANGE;
}

}  // namespace tavro::test
