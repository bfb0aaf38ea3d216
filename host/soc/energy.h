#pragma once
// Operating points, the energy-model framework and the SCMI performance
// domains' power figures. The SCMI firmware itself is the tests' to supply
// (set_scmi_perf_firmware); without one no domain is available.
#include <vector>

#include "include/tavro/host.h"

namespace tavro::host::soc {

// Operating points of a device, frequencies in Hz (kept in ascending order).
void opp_add(const device* dev, unsigned long freq_hz);
// An operating-point table that has no points yet (its count is 0).
void opp_add_table(const device* dev);
void reset_opp();

struct em_perf_state {
    unsigned long frequency;  // kHz
    unsigned long power;      // microwatts
};
// A registered energy model, or null.
const std::vector<em_perf_state>* em_table_of(const device* dev);
// The power callback of the latest registration (the record itself lives
// only during the call), so tests can ask it directly.
using em_active_power_fn = int (*)(device* dev, unsigned long* power, unsigned long* freq);
em_active_power_fn em_last_active_power();
void reset_em();

// The firmware side of the SCMI performance protocol.
class scmi_perf_firmware {
public:
    virtual ~scmi_perf_firmware() = default;
    // 0 (no usable figures), 1 milliwatts, 2 microwatts.
    virtual int power_scale(int domain) = 0;
    // 0 and the power at the level the rate selects (rate rewritten to it),
    // or a negative error.
    virtual int estimate_power(int domain, unsigned long* rate_hz, unsigned long* power) = 0;
};
void set_scmi_perf_firmware(scmi_perf_firmware* fw);

}  // namespace tavro::host::soc
