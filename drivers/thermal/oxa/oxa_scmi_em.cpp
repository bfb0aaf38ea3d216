// Energy-model registration for a consumer's device: the performance states
// are its operating points, and each state's power is asked of the SCMI
// firmware through the device's performance domain, resolved once from the
// firmware node and cached for the whole module.
#include "include/tavro/dynamic_debug.h"
#include "include/tavro/energy_model.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {

// First resolved domain; serves every later call, whatever device it is for.
int gpu_scmi_domain_id = -1;

// The asm label fixes the symbol name, and noinline keeps this a real function with its own call.
static int oxa_scmi_dev_domain_id(device* dev) asm("oxa_scmi_dev_domain_id") __attribute__((noinline));
static int oxa_scmi_get_em_power(device* dev, unsigned long* power, unsigned long* freq)
    asm("oxa_scmi_get_em_power");

// Reads the domain number from the first cell of a firmware-node reference. The position of "perf"
// in power-domain-names selects the entry of power-domains: with names "core", "perf" the match is
// 1, so entry 1 is read. With no such name, entry 0 of clocks is used.
static int oxa_scmi_dev_domain_id(device* dev) {
    fwnode_handle* node = dev_fwnode(dev);
    fwnode_reference_args args;
    memset(&args, 0, sizeof args);
    int i = fwnode_property_match_string(node, "power-domain-names", "perf");
    if (i >= 0) {
        // A named domain whose reference cannot be read is an error; the clocks fallback is only
        // for a missing name.
        if (fwnode_property_get_reference_args(node, "power-domains", "#power-domain-cells", 1,
                                               static_cast<unsigned>(i), &args)) {
            _dev_err(dev, "Failed to get domain ID from power-domains\n");
            return -EINVAL;
        }
    } else {
        dev_dbg(dev, "No 'perf' power-domain name, trying first clock\n");
        if (fwnode_property_get_reference_args(node, "clocks", "#clock-cells", 1, 0, &args)) {
            _dev_err(dev, "Failed to get domain ID from clocks\n");
            return -EINVAL;
        }
    }
    _dev_info(dev, "SCMI perf domain ID from fwnode: %llu\n", static_cast<unsigned long long>(args.args[0]));
    return static_cast<int>(static_cast<uint32_t>(args.args[0]));
}

// Power callback handed to the energy model in oxa_scmi_register_em. freq holds kHz on entry and
// is rewritten in kHz on success; a failure returns before freq is touched.
static int oxa_scmi_get_em_power(device* dev, unsigned long* power, unsigned long* freq) {
    int id = gpu_scmi_domain_id;
    if (id < 0) {
        id = oxa_scmi_dev_domain_id(dev);
        if (id < 0) {
            _dev_err(dev, "Failed to parse SCMI perf domain ID from fwnode\n");
            return id;
        }
        // Checked before the id is cached, so an unavailable domain leaves the cache at -1 and the
        // next call reads the node again.
        if (scmi_perf_domain_power_scale_by_id(id) == 0) {
            _dev_err(dev, "SCMI perf domain %d (from fwnode) is not available\n", id);
            return -ENODEV;
        }
        _dev_info(dev, "SCMI perf domain %d (from fwnode)\n", id);
        gpu_scmi_domain_id = id;
    }
    int scale = scmi_perf_domain_power_scale_by_id(id);
    if (scale == 0) {
        _dev_err(dev, "SCMI perf domain %d not available\n", id);
        return -ENODEV;
    }
    dev_dbg(dev, "SCMI: using domain %d, power scale: %s\n", id,
            scale == SCMI_POWER_MILLIWATTS   ? "mW"
            : scale == SCMI_POWER_MICROWATTS ? "uW"
                                             : "BogoWatts");
    // 800000 kHz becomes 800000000 Hz. The call below takes the address of rate, so the value
    // converted back at the end is whatever it left there.
    unsigned long rate = *freq * 1000;  // kHz to Hz
    int r = scmi_perf_domain_est_power_by_id(id, &rate, power);
    if (r) {
        _dev_err(dev, "SCMI est_power_get failed: %d\n", r);
        return r;
    }
    dev_dbg(dev, "SCMI: freq=%lu Hz, power=%lu (raw)\n", rate, *power);
    // A milliwatt reading is scaled up, 1500 mW to 1500000 uW; the other scales pass through as
    // read.
    if (scale == SCMI_POWER_MILLIWATTS) {
        *power *= 1000;
        dev_dbg(dev, "Converted mW -> uW: %lu\n", *power);
    }
    *freq = rate / 1000;  // Hz to kHz
    return 0;
}

int oxa_scmi_register_em(device* dev) {
    dev_dbg(dev, "Registering Energy Model via SCMI\n");
    int n = dev_pm_opp_get_opp_count(dev);
    // Zero operating points and a negative error code both end here as -EINVAL.
    if (n <= 0) {
        _dev_err(dev, "Failed to get OPP counts: %d\n", n);
        return -EINVAL;
    }
    dev_dbg(dev, "Found %d OPPs\n", n);
    em_data_callback cb = {.active_power = oxa_scmi_get_em_power, .get_cost = nullptr};
    int r = em_dev_register_perf_domain(dev, static_cast<unsigned>(n), &cb, nullptr, true);
    if (r) {
        _dev_err(dev, "Failed to register Energy Model: %d\n", r);
        return r;
    }
    _dev_info(dev, "Energy Model registered successfully (domain %d)\n", gpu_scmi_domain_id);
    return 0;
}

}  // extern "C"
