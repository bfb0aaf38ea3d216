#pragma once
// Fault sweep: run a scenario once to learn the firmware calls it makes, then
// once per call on a fresh firmware with that call failing, checking the
// outcome and the ledger after every run.
#include <cstdint>
#include <functional>
#include <string>

#include "fwsim/firmware.h"

namespace fwsim {

struct fault_point {
    std::string kind;
    uint64_t n;  // the n-th call of that kind
};

struct sweep_scenario {
    options opts;
    // Lays out the firmware (protocols, map, variables); runs on every firmware.
    std::function<void(firmware&)> setup;
    // The code under test; its status is passed to check.
    std::function<efi_status()> run;
    // Checks one failing run: the point that failed and what run returned.
    // Declare leftovers on fw here (leave_*) before the ledger is checked.
    std::function<void(firmware& fw, const fault_point& point, efi_status status)> check;
    efi_status injected = EFI_DEVICE_ERROR;
};

// Returns the number of fault points swept. stub_state is reset and pointed at
// each firmware in turn, and restored afterwards.
size_t fault_sweep(const sweep_scenario& scenario);

}  // namespace fwsim
