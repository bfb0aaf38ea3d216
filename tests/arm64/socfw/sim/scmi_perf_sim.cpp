#include "tests/arm64/socfw/sim/scmi_perf_sim.h"

#include <cerrno>

namespace tavro::test {

int scmi_perf_sim::power_scale(int id) {
    auto it = domains.find(id);
    if (it == domains.end()) return 0;
    domain& d = it->second;
    if (d.scale_answers == 0) return 0;
    if (d.scale_answers > 0) --d.scale_answers;
    return d.scale;
}

int scmi_perf_sim::estimate_power(int id, unsigned long* rate_hz, unsigned long* power) {
    estimates.push_back({.domain = id, .rate_hz = *rate_hz});
    auto it = domains.find(id);
    if (it == domains.end()) return -EINVAL;
    if (it->second.fail_estimates) return it->second.fail_estimates;
    for (const perf_level& l : it->second.levels)
        if (l.freq_hz >= *rate_hz) {
            *rate_hz = l.freq_hz;
            *power = l.power;
            return 0;
        }
    return -ERANGE;
}

}  // namespace tavro::test
