#pragma once
// Simulated SCMI firmware, performance protocol: domains with a power scale
// and performance levels (frequency and power in the domain's scale). A power
// estimate selects the lowest level at or above the asked rate and rewrites
// the rate to it, as the firmware reports the level it used. Knobs: a domain
// without usable figures (scale 0), one that loses them after a number of
// scale answers, and estimates that fail.
#include <map>
#include <vector>

#include "host/soc/energy.h"

namespace tavro::test {

struct perf_level {
    unsigned long freq_hz;
    unsigned long power;
};

class scmi_perf_sim : public host::soc::scmi_perf_firmware {
public:
    struct domain {
        int scale = 0;
        std::vector<perf_level> levels;
        int fail_estimates = 0;  // error every estimate returns (0: none)
        bool fail_after_rewrite = false;  // a failing estimate has rewritten the rate already
        int scale_answers = -1;  // scale answers given before it reports 0 (-1: no limit)
    };

    scmi_perf_sim() { host::soc::set_scmi_perf_firmware(this); }
    ~scmi_perf_sim() override { host::soc::set_scmi_perf_firmware(nullptr); }
    scmi_perf_sim(const scmi_perf_sim&) = delete;
    scmi_perf_sim& operator=(const scmi_perf_sim&) = delete;

    int power_scale(int id) override;
    int estimate_power(int id, unsigned long* rate_hz, unsigned long* power) override;

    std::map<int, domain> domains;
};

}  // namespace tavro::test
