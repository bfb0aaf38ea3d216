#pragma once
// Core services modules call: logging, dynamic debug, the virtual clock of
// busy-waits, memset, parameters and the hardening hooks.
#include <cstdint>

namespace tavro::host {

// Virtual time spent in busy-waits, in nanoseconds.
uint64_t virtual_clock_ns();
void virtual_clock_reset();
unsigned hardening_reports();  // stack-guard and bounds reports so far

}  // namespace tavro::host
