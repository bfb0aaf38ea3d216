/*
 * Keeps operating points and energy models per device and answers the module's calls about them.
 * Tests fill the points with opp_add; registration then walks them in ascending order, asks the
 * driver's callback for each state's power and stores the finished model for em_table_of. Power
 * figures from the performance firmware are forwarded to the object given to
 * set_scmi_perf_firmware. Points, models and firmware are separate state: reset_opp and reset_em
 * each clear their own part, and neither detaches the firmware.
 */
#include "host/soc/energy.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>

#include "host/faults.h"
#include "host/log.h"
#include "host/platform.h"
#include "host/registry.h"
#include "include/tavro/energy_model.h"

namespace tavro::host::soc {
namespace {
// The key is the device's address alone, so entries outlive the device until reset_opp runs.
std::map<const device*, std::vector<unsigned long>>& opps() {
    static std::map<const device*, std::vector<unsigned long>> m;
    return m;
}
std::map<const device*, std::vector<em_perf_state>>& models() {
    static std::map<const device*, std::vector<em_perf_state>> m;
    return m;
}
scmi_perf_firmware* firmware = nullptr;
em_active_power_fn last_active_power = nullptr;

// Largest power the framework accepts for one state (64 W in microwatts).
constexpr unsigned long EM_MAX_POWER = 64'000'000;
}  // namespace

// Inserting at the upper bound keeps the list sorted and keeps duplicates. A repeated frequency
// counts as another point, and registration then fails on it unless the callback changes the
// frequency.
void opp_add(const device* dev, unsigned long freq_hz) {
    auto& v = opps()[dev];
    v.insert(std::upper_bound(v.begin(), v.end(), freq_hz), freq_hz);
}
// Indexing the map creates an empty entry when there is none and leaves existing points alone. The
// entry matters: the count is then 0 instead of -ENODEV.
void opp_add_table(const device* dev) { opps()[dev]; }
void reset_opp() { opps().clear(); }

// Looks up with find so that asking does not create a model. The pointer stays valid until
// reset_em, since a second registration for the device is refused and the stored table is not
// replaced.
const std::vector<em_perf_state>* em_table_of(const device* dev) {
    auto it = models().find(dev);
    return it == models().end() ? nullptr : &it->second;
}
em_active_power_fn em_last_active_power() { return last_active_power; }
void reset_em() {
    models().clear();
    last_active_power = nullptr;
}

// Only the pointer is kept, so the object must outlive its use here or be detached by passing
// null.
void set_scmi_perf_firmware(scmi_perf_firmware* fw) { firmware = fw; }

}  // namespace tavro::host::soc

using namespace tavro::host;
using namespace tavro::host::soc;

extern "C" {

static int host_dev_pm_opp_get_opp_count(device* dev) {
    if (int e = fault_check("dev_pm_opp_get_opp_count")) return e;
    auto it = opps().find(dev);
    if (!dev || it == opps().end()) return -ENODEV;
    return static_cast<int>(it->second.size());
}

// Builds the table state by state from the device's operating points,
// asking the driver's callback for each state's power; refuses the model
// with the callback's error when it fails, and with -EINVAL when it gives no
// power or breaks the ascending frequency order.
static int host_em_dev_register_perf_domain(device* dev, unsigned int nr_states, const em_data_callback* cb,
                                            const cpumask* cpus, bool microwatts) {
    (void)cpus;
    if (int e = fault_check("em_dev_register_perf_domain")) return e;
    if (!dev || !nr_states || !cb || !cb->active_power) return -EINVAL;
    // Recorded before the remaining checks, so a registration refused with -EEXIST or -EINVAL
    // further down still updates it.
    last_active_power = cb->active_power;
    if (models().count(dev)) return -EEXIST;
    auto it = opps().find(dev);
    // More points than states is accepted; the lowest nr_states points are then used.
    if (it == opps().end() || it->second.size() < nr_states) return -EINVAL;
    std::vector<em_perf_state> table;
    for (unsigned i = 0; i < nr_states; ++i) {
        // Points are in Hz and states in kHz, and the division truncates: 1,500,000,000 becomes
        // 1,500,000. Two points less than 1 kHz apart can therefore become equal and be refused by
        // the order check below.
        unsigned long freq = it->second[i] / 1000, power = 0;
        // The callback may rewrite freq as well as power, and the rewritten frequency is what gets
        // checked and stored.
        int r = cb->active_power(dev, &power, &freq);
        if (r) {  // the callback's own error goes back to the caller
            log_add(3, device_identity(dev) + ": EM: invalid perf. state: " + std::to_string(r));
            return r;
        }
        // Exactly 64,000,000 passes and 64,000,001 is refused. The limit is in microwatts, so it
        // is applied only when the caller says its figures are too.
        if (!power || (microwatts && power > EM_MAX_POWER)) {
            log_add(3, device_identity(dev) + ": EM: invalid power: " + std::to_string(power));
            return -EINVAL;
        }
        if (!table.empty() && freq <= table.back().frequency) {
            log_add(3, device_identity(dev) + ": EM: non-increasing freq: " + std::to_string(freq));
            return -EINVAL;
        }
        table.push_back({.frequency = freq, .power = power});
    }
    // The model is published only after every state has passed, so a failed registration leaves
    // nothing behind and can be tried again.
    models()[dev] = std::move(table);
    return 0;
}

// Both a reported fault and absent firmware give 0, the scale that means no usable figures,
// because the result is a scale and not an error code.
static int host_scmi_perf_domain_power_scale_by_id(int domain) {
    if (fault_check("scmi_perf_domain_power_scale_by_id")) return 0;
    return firmware ? firmware->power_scale(domain) : 0;
}

// Arguments are checked before the firmware, so null pointers give -EINVAL even when none is
// attached. The firmware writes through rate and power directly.
static int host_scmi_perf_domain_est_power_by_id(int domain, unsigned long* rate, unsigned long* power) {
    if (int e = fault_check("scmi_perf_domain_est_power_by_id")) return e;
    if (!rate || !power) return -EINVAL;
    if (!firmware) return -ENODEV;
    return firmware->estimate_power(domain, rate, power);
}

}  // extern "C"

TAVRO_HOST_EXPORTS(energy_model,
    {.name = "dev_pm_opp_get_opp_count", .address = reinterpret_cast<const void*>(&host_dev_pm_opp_get_opp_count), .flags = 0},
    {.name = "em_dev_register_perf_domain", .address = reinterpret_cast<const void*>(&host_em_dev_register_perf_domain), .flags = 0},
    {.name = "scmi_perf_domain_power_scale_by_id", .address = reinterpret_cast<const void*>(&host_scmi_perf_domain_power_scale_by_id), .flags = 0},
    {.name = "scmi_perf_domain_est_power_by_id", .address = reinterpret_cast<const void*>(&host_scmi_perf_domain_est_power_by_id), .flags = 0})
