#pragma once
// Host interface for energy-model registration: firmware-node properties,
// operating points, the energy-model framework and the SCMI performance
// domains' power figures.
#include <stddef.h>
#include <stdint.h>

#include "include/tavro/host.h"

inline constexpr unsigned NR_FWNODE_REFERENCE_ARGS = 16;

// Arguments of one phandle reference: the referred node and its cells.
struct fwnode_reference_args {
    fwnode_handle* fwnode;
    unsigned int nargs;
    uint64_t args[NR_FWNODE_REFERENCE_ARGS];
};
static_assert(sizeof(fwnode_reference_args) == 144);
static_assert(offsetof(fwnode_reference_args, nargs) == 8);
static_assert(offsetof(fwnode_reference_args, args) == 16);

// Energy-model callbacks: power (microwatts) of the state at *freq (kHz).
struct em_data_callback {
    int (*active_power)(device* dev, unsigned long* power, unsigned long* freq);
    int (*get_cost)(device* dev, unsigned long freq, unsigned long* cost);
};
static_assert(sizeof(em_data_callback) == 16);

struct cpumask;

enum scmi_power_scale {
    SCMI_POWER_BOGOWATTS = 0,
    SCMI_POWER_MILLIWATTS = 1,
    SCMI_POWER_MICROWATTS = 2,
};

inline fwnode_handle* dev_fwnode(const device* dev) { return dev->fwnode; }

extern "C" {
int fwnode_property_match_string(const fwnode_handle* fwnode, const char* propname, const char* string);
int fwnode_property_get_reference_args(const fwnode_handle* fwnode, const char* prop, const char* nargs_prop,
                                       unsigned int nargs, unsigned int index, fwnode_reference_args* args);
int dev_pm_opp_get_opp_count(device* dev);
int em_dev_register_perf_domain(device* dev, unsigned int nr_states, const em_data_callback* cb,
                                const cpumask* cpus, bool microwatts);
int scmi_perf_domain_power_scale_by_id(int domain);
int scmi_perf_domain_est_power_by_id(int domain, unsigned long* rate, unsigned long* power);
}
